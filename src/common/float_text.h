// The text form of binary floating-point values: the shortest decimal that
// reads back as the same value, written positionally (never an exponent, no
// fractional part when whole). Every path that shows a float as text goes
// through here, so a value reads the same in a cell, a cast and a parameter.
#pragma once

#include <string>

namespace marlix {

// A finite value as d1.d2...dn x 10^exponent: the shortest digit string that
// reads back as the same value (no trailing zeros; "0" for zero).
struct ShortestDecimal {
  bool negative = false;  // the sign bit, so negative zero keeps it
  std::string digits;
  int exponent = 0;
};

ShortestDecimal shortest_decimal(double finite);
ShortestDecimal shortest_decimal(float finite);

// The digits written out in full: zeros appended for a large exponent, "0."
// and zeros in front for a small one; "-" first when negative ("-0" too).
std::string positional_text(const ShortestDecimal& d);

// positional_text of the shortest digits; NaN gives "NaN", the infinities
// "inf" and "-inf".
std::string float_text(double v);
std::string float_text(float v);

}  // namespace marlix
