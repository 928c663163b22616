/*
 * Checks float_text against a table: the shortest digits that give the value back, written
 * positionally with no exponent however large or small, with NaN, inf and signed zero spelled out,
 * and a float given its own shortest digits.
 */
#include "common/float_text.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace marlix {
namespace {

TEST(FloatText, ShortestDigitsWrittenPositionally) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {3.0, "3"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e23, "1" + std::string(23, '0')},
      {1.5e-7, "0.00000015"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(FloatText, SinglePrecisionTakesItsOwnShortestDigits) {
  EXPECT_EQ(float_text(0.1f), "0.1");  // not the digits of the widened double
  // The largest float keeps its eight significant digits and pads with zeros instead of taking an
  // exponent.
  EXPECT_EQ(float_text(3.4028235e38f), "340282350000000000000000000000000000000");
  EXPECT_EQ(float_text(std::nanf("")), "NaN");
}

}  // namespace
}  // namespace marlix
