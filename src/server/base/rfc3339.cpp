/*
 * Parses and writes RFC 3339 texts by hand. parse_rfc3339 walks one position through fixed-width
 * fields and checks their ranges, then turns the local civil time into Unix seconds by subtracting
 * the offset. format_rfc3339 reverses this, using floor division so that times before 1970 land on
 * the right day. append_now_rfc3339 reuses format_rfc3339 for a cached head per thread and writes
 * only the fraction on each call. password_expiry_from chains parse, shift and format.
 */
#include "server/base/rfc3339.h"

#include <chrono>
#include <climits>
#include <string_view>

#include "common/civil_date.h"

namespace marlix::server {
namespace {

// 90 × 86'400 seconds; adding it moves the instant and keeps the offset.
constexpr int64_t kPasswordLifetimeSeconds = 7'776'000;  // 90 days

// Reads exactly `n` decimal digits at `*pos`.
bool digits(std::string_view s, size_t* pos, size_t n, unsigned* out) {
  // On any failure *pos is left unchanged; it advances only after all n digits are read.
  if (*pos + n > s.size()) return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

bool expect(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

// Rounds toward negative infinity: floor_div(-1, 86400) is -1, where plain division gives 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// `v` in decimal, zero-padded to at least `width` digits; returns the end.
char* put_digits(char* p, uint64_t v, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // Pads only up to width; a longer value is written whole, so a year past 9999 keeps all its
  // digits.
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

}  // namespace

std::optional<Rfc3339Time> parse_rfc3339(std::string_view s) {
  size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, &pos, 4, &year) || !expect(s, &pos, '-') || !digits(s, &pos, 2, &month) ||
      !expect(s, &pos, '-') || !digits(s, &pos, 2, &day))
    return std::nullopt;
  // The date and the time may be separated by 'T', 't' or a space.
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!digits(s, &pos, 2, &hour) || !expect(s, &pos, ':') || !digits(s, &pos, 2, &minute) ||
      !expect(s, &pos, ':') || !digits(s, &pos, 2, &second))
    return std::nullopt;
  // Ranges are checked only after every field is read, and the day is bounded by days_in_month for
  // that year and month.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit is worth 100'000'000 ns and each later one a tenth of that, so ".5" gives
    // 500'000'000.
    uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<uint32_t>(s[pos] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
      ++pos;
    }
    // A dot must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    unsigned oh, om;
    if (!digits(s, &pos, 2, &oh) || !expect(s, &pos, ':') || !digits(s, &pos, 2, &om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // Example: "-05:30" gives offset -19800, and the result below adds 19800 to the local seconds.
    offset = sign * static_cast<int32_t>(oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second (":60") reads as the first second of the next minute.
  int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Rfc3339Time{local - offset, nanos, offset};
}

std::string format_rfc3339(const Rfc3339Time& t) {
  // Written digit by digit: an audit line per request formats the time, and
  // three formatted prints cost more than the rest of the line.
  const int64_t local = t.unix_seconds + t.offset_seconds;
  // Example: local -1 gives days -1 and secs 86399, that is 1969-12-31T23:59:59.
  const int64_t days = floor_div(local, 86400);
  const int64_t secs = local - days * 86400;
  const auto [year, month, day] = civil_from_days(days);
  char buf[64];
  char* p = buf;
  if (year >= 0 && year <= 9999) {
    p = put_digits(p, static_cast<uint64_t>(year), 4);
  } else {
    *p++ = year < 0 ? '-' : '+';
    // The magnitude is taken in unsigned arithmetic, so negating it needs no signed overflow.
    p = put_digits(p, year < 0 ? 0 - static_cast<uint64_t>(year) : static_cast<uint64_t>(year), 4);
  }
  *p++ = '-';
  p = put_digits(p, month, 2);
  *p++ = '-';
  p = put_digits(p, day, 2);
  *p++ = 'T';
  p = put_digits(p, static_cast<uint64_t>(secs / 3600), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<uint64_t>(secs / 60 % 60), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<uint64_t>(secs % 60), 2);
  if (t.nanos != 0) {
    *p++ = '.';
    // Writes the fewest of 3, 6 or 9 digits that stay exact: 500'000'000 gives "500", 123'456'000
    // gives "123456", and 1 gives "000000001".
    if (t.nanos % 1'000'000 == 0)
      p = put_digits(p, t.nanos / 1'000'000, 3);
    else if (t.nanos % 1'000 == 0)
      p = put_digits(p, t.nanos / 1'000, 6);
    else
      p = put_digits(p, t.nanos, 9);
  }
  // The sign is '+' for a zero offset, so UTC reads "+00:00".
  const int64_t off = t.offset_seconds;
  *p++ = off < 0 ? '-' : '+';
  const uint64_t abs_off = static_cast<uint64_t>(off < 0 ? -off : off);
  p = put_digits(p, abs_off / 3600, 2);
  *p++ = ':';
  p = put_digits(p, abs_off / 60 % 60, 2);
  return std::string(buf, static_cast<size_t>(p - buf));
}

void append_now_rfc3339(std::string& out) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  int64_t secs = floor_div(ns, 1'000'000'000);
  // floor_div keeps nanos in 0 .. 999'999'999 even for a clock before 1970.
  const auto nanos = static_cast<uint32_t>(ns - secs * 1'000'000'000);
  // Each audit line takes the time: the date and time of day, which change
  // once a second, are formatted once per second and thread, and only the
  // fraction per line (as format_rfc3339 writes it).
  thread_local int64_t head_secs = INT64_MIN;
  thread_local std::string head;  // up to the seconds, without the offset
  constexpr std::string_view kUtc = "+00:00";
  if (secs != head_secs) {
    // With nanos 0 no fraction is written, so cutting the length of kUtc leaves the text up to the
    // seconds, e.g. "1970-01-01T00:00:00".
    head = format_rfc3339({secs, 0, 0});
    head.resize(head.size() - kUtc.size());
    head_secs = secs;
  }
  char buf[16];
  char* p = buf;
  if (nanos != 0) {
    *p++ = '.';
    if (nanos % 1'000'000 == 0)
      p = put_digits(p, nanos / 1'000'000, 3);
    else if (nanos % 1'000 == 0)
      p = put_digits(p, nanos / 1'000, 6);
    else
      p = put_digits(p, nanos, 9);
  }
  // Reserving once means the three appends grow out at most one time.
  out.reserve(out.size() + head.size() + static_cast<size_t>(p - buf) + kUtc.size());
  out.append(head).append(buf, static_cast<size_t>(p - buf)).append(kUtc);
}

std::string now_rfc3339() {
  std::string out;
  append_now_rfc3339(out);
  return out;
}

std::string password_expiry_from(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return {};
  t->unix_seconds += kPasswordLifetimeSeconds;
  return format_rfc3339(*t);
}

}  // namespace marlix::server
