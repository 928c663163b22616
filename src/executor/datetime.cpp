// Dates are proleptic Gregorian; the day count uses the civil-from-days
// algorithm, so no time zone or C library calendar state is involved.
#include "executor/datetime.h"

#include <ctime>

namespace marlix::executor {
namespace {

std::string format_tm(const std::tm& tm) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// Reads 1 to `max_digits` ASCII digits at `pos`.
bool read_number(std::string_view s, std::size_t& pos, std::size_t max_digits,
                 std::int64_t& out) {
  std::size_t n = 0;
  std::int64_t v = 0;
  while (pos < s.size() && n < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  out = v;
  return n > 0;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t days_in_month(std::int64_t y, std::int64_t m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string current_local_datetime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return format_tm(tm);
}

std::string current_utc_datetime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return format_tm(tm);
}

std::optional<std::int64_t> parse_datetime_seconds(std::string_view s) {
  std::size_t pos = 0;
  bool neg = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    neg = s[pos] == '-';
    ++pos;
  }
  std::int64_t year, month, day, hour = 0, minute = 0, second = 0;
  // Six digits of year keep every later computation far from overflow.
  if (!read_number(s, pos, 6, year)) return std::nullopt;
  if (neg) year = -year;
  if (!expect(s, pos, '-') || !read_number(s, pos, 2, month)) return std::nullopt;
  if (!expect(s, pos, '-') || !read_number(s, pos, 2, day)) return std::nullopt;
  if (pos < s.size()) {
    if (!expect(s, pos, ' ') || !read_number(s, pos, 2, hour) ||
        !expect(s, pos, ':') || !read_number(s, pos, 2, minute) ||
        !expect(s, pos, ':') || !read_number(s, pos, 2, second) || pos != s.size()) {
      return std::nullopt;
    }
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace marlix::executor
