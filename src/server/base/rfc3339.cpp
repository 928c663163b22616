#include "server/base/rfc3339.h"

#include <chrono>
#include <cstdio>

#include "common/civil_date.h"

namespace marlix::server {
namespace {

constexpr int64_t kPasswordLifetimeSeconds = 7'776'000;  // 90 days

// Reads exactly `n` decimal digits at `*pos`.
bool digits(std::string_view s, size_t* pos, size_t n, unsigned* out) {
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

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<Rfc3339Time> parse_rfc3339(std::string_view s) {
  size_t pos = 0;
  unsigned year, month, day, hour, minute, second;
  if (!digits(s, &pos, 4, &year) || !expect(s, &pos, '-') || !digits(s, &pos, 2, &month) ||
      !expect(s, &pos, '-') || !digits(s, &pos, 2, &day))
    return std::nullopt;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!digits(s, &pos, 2, &hour) || !expect(s, &pos, ':') || !digits(s, &pos, 2, &minute) ||
      !expect(s, &pos, ':') || !digits(s, &pos, 2, &second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<uint32_t>(s[pos] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
      ++pos;
    }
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
  int64_t local = t.unix_seconds + t.offset_seconds;
  int64_t days = floor_div(local, 86400);
  int64_t secs = local - days * 86400;
  const auto [year, month, day] = civil_from_days(days);
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, (year >= 0 && year <= 9999) ? "%04lld-%02u-%02uT%02d:%02d:%02d"
                                                                     : "%+05lld-%02u-%02uT%02d:%02d:%02d",
                        static_cast<long long>(year), month, day, static_cast<int>(secs / 3600),
                        static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanos != 0) {
    if (t.nanos % 1'000'000 == 0) n = std::snprintf(buf, sizeof buf, ".%03u", t.nanos / 1'000'000);
    else if (t.nanos % 1'000 == 0) n = std::snprintf(buf, sizeof buf, ".%06u", t.nanos / 1'000);
    else n = std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
    out.append(buf, static_cast<size_t>(n));
  }
  int32_t off = t.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
  out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string now_rfc3339() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  int64_t secs = floor_div(ns, 1'000'000'000);
  return format_rfc3339({secs, static_cast<uint32_t>(ns - secs * 1'000'000'000), 0});
}

std::string password_expiry_from(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return {};
  t->unix_seconds += kPasswordLifetimeSeconds;
  return format_rfc3339(*t);
}

}  // namespace marlix::server
