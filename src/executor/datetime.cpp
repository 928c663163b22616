// Dates are proleptic Gregorian; the day count uses the civil-from-days
// algorithm, so no time zone or C library calendar state is involved.
#include "executor/datetime.h"

#include <ctime>

#include "common/civil_date.h"

namespace marlix::executor {
namespace {

// Gives the text strftime wrote; one that does not fit the 64 bytes makes strftime return 0, and
// so an empty string.
std::string format_tm(const std::tm& tm) {
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// Reads 1 to `max_digits` ASCII digits at `pos`.
bool read_number(std::string_view s, std::size_t& pos, std::size_t max_digits, std::int64_t& out) {
  // Stops at the first non-digit or after max_digits digits and leaves pos there, so six digits
  // keep the value below 1000000; fails only when no digit was read.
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

// Consumes one expected character; on a mismatch pos stays where it was.
bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string current_local_datetime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The reentrant form fills the caller's tm rather than a shared static one.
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
  // An optional sign before the year; it applies to the year alone.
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
  // A bare date keeps hour, minute and second at zero (midnight); anything after it must be the
  // whole time part.
  if (pos < s.size()) {
    if (!expect(s, pos, ' ') || !read_number(s, pos, 2, hour) || !expect(s, pos, ':') ||
        !read_number(s, pos, 2, minute) || !expect(s, pos, ':') ||
        !read_number(s, pos, 2, second) || pos != s.size()) {
      return std::nullopt;
    }
  }
  // The day is checked against that month in that year, so "2023-02-29" is refused and
  // "2024-02-29" accepted.
  if (month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, static_cast<unsigned>(month))) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // For "1970-01-02 00:00:01": 1 day * 86400 + 1 = 86401.
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

}  // namespace marlix::executor
