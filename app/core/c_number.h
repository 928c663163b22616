// Numbers as text, the same under every user locale. QCoreApplication sets
// the process locale from the environment, so printf and strtod would write
// and read a decimal comma under, say, de_DE; these never do.
//
// parseCDouble: the whole text read by strtod's rules in the C locale
// (optional sign; decimal digits with optional point and exponent; the
// hexadecimal "0x" form; inf, infinity and nan in any letter case). A text
// that begins with white space (strtod would skip it), has anything after the
// number, or is empty is no number.
//
// formatFixed: x with `digits` digits after the point, rounded as printf's
// "%.Nf" rounds (to the nearest, ties by the exact binary value), "inf",
// "-inf" and "nan" for the non-finite values.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace marlix::app {

std::optional<double> parseCDouble(QStringView text);

QString formatFixed(double x, int digits);

}  // namespace marlix::app
