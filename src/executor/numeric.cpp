// Integer helpers use the compiler's overflow builtins; float conversions test
// the range before converting, since an out-of-range conversion is undefined.
#include "executor/numeric.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace marlix::executor {

std::int64_t wrapping_neg(std::int64_t a) {
  return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a));
}

std::int64_t saturating_float_to_int(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exactly representable; every double below it in magnitude that
  // is >= -2^63 converts without overflow after truncation.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (x >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (x < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::optional<std::int64_t> parse_int_strict(std::string_view s) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  std::uint64_t mag = 0;
  constexpr std::uint64_t kLimit = 9223372036854775808ull;  // |INT64_MIN|
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
    if (mag > (kLimit - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  if (neg) return static_cast<std::int64_t>(0 - mag);
  if (mag > kLimit - 1) return std::nullopt;
  return static_cast<std::int64_t>(mag);
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_float_strict(std::string_view s) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  const std::string_view body = s.substr(i);
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(body, "nan")) {
    return neg ? -std::numeric_limits<double>::quiet_NaN()
               : std::numeric_limits<double>::quiet_NaN();
  }
  // digits [ '.' digits ] | '.' digits, then an optional exponent.
  std::size_t j = 0, int_digits = 0, frac_digits = 0;
  while (j < body.size() && is_digit(body[j])) ++j, ++int_digits;
  if (j < body.size() && body[j] == '.') {
    ++j;
    while (j < body.size() && is_digit(body[j])) ++j, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < body.size() && is_digit(body[j])) ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (j != body.size()) return std::nullopt;
  // The text is now plain decimal, which strtod reads the same in every
  // locale that uses '.' as the decimal point (the process never changes it).
  const std::string copy(body);
  const double mag = std::strtod(copy.c_str(), nullptr);  // HUGE_VAL on overflow
  return neg ? -mag : mag;
}

}  // namespace marlix::executor
