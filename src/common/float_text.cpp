// std::to_chars in its shortest scientific form gives the digits and the
// exponent; the fixed form is not used, since for large whole values it
// writes every digit of the exact binary value instead of the shortest ones.
#include "common/float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace marlix {
namespace {

template <class F>
ShortestDecimal shortest(F value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // "-d.ddde+XX"
  ShortestDecimal out;
  out.negative = std::signbit(value);
  const size_t e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c >= '0' && c <= '9') out.digits.push_back(c);
  std::string_view exp = sci.substr(e + 1);
  const bool negative_exp = exp.front() == '-';
  if (exp.front() == '+' || exp.front() == '-') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
  if (negative_exp) out.exponent = -out.exponent;
  return out;
}

template <class F>
std::string text_of(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return positional_text(shortest_decimal(v));
}

}  // namespace

ShortestDecimal shortest_decimal(double finite) { return shortest(finite); }
ShortestDecimal shortest_decimal(float finite) { return shortest(finite); }

std::string positional_text(const ShortestDecimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  const long n = static_cast<long>(d.digits.size());
  const long point = static_cast<long>(d.exponent) + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.").append(static_cast<size_t>(-point), '0').append(d.digits);
  } else if (point >= n) {
    out.append(d.digits).append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(point)).push_back('.');
    out.append(d.digits, static_cast<size_t>(point));
  }
  return out;
}

std::string float_text(double v) { return text_of(v); }
std::string float_text(float v) { return text_of(v); }

}  // namespace marlix
