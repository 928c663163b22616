// Overflow-safe integer and float helpers shared by the operators, casts and
// built-in functions. Nothing here has undefined behaviour for any input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace marlix::executor {

// Exact 64-bit arithmetic; none when the result does not fit. Inline: the
// evaluators call them once per row.
inline std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Two's-complement negation: the smallest value is its own negation.
std::int64_t wrapping_neg(std::int64_t a);

// Truncates toward zero; beyond the range gives the nearest limit, NaN gives 0.
std::int64_t saturating_float_to_int(double x);

// An optional sign then one or more ASCII digits that fit in 64 bits; nothing
// else (no white space). None otherwise.
std::optional<std::int64_t> parse_int_strict(std::string_view s);

// A decimal floating-point number (digits with optional point and exponent)
// or inf, infinity, nan in any letter case, each with an optional sign; no
// white space. None otherwise. Magnitudes beyond the range read as infinity.
std::optional<double> parse_float_strict(std::string_view s);

}  // namespace marlix::executor
