#include "app/core/c_number.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <string>

namespace marlix::app {
namespace {

// The C locale object for strtod_l, made once and kept for the process.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<double> parseCDouble(QStringView text) {
  if (text.isEmpty()) return std::nullopt;
  // Only ASCII can be part of a number in the C locale; an embedded NUL
  // would end strtod's reading early.
  std::string ascii;
  ascii.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) {
    if (c.unicode() == 0 || c.unicode() > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c.unicode()));
  }
  switch (ascii.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return std::nullopt;
    default:
      break;
  }
  const char* begin = ascii.c_str();
  char* end = nullptr;
  const double value = strtod_l(begin, &end, cLocale());
  if (end != begin + ascii.size()) return std::nullopt;
  return value;
}

QString formatFixed(double x, int digits) {
  if (std::isnan(x)) return std::signbit(x) ? QStringLiteral("-nan") : QStringLiteral("nan");
  if (std::isinf(x)) return x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
  if (digits < 0) digits = 0;
  // The largest double has 309 integer digits.
  std::string buffer(static_cast<size_t>(330 + digits), '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                    std::chars_format::fixed, digits);
  return QString::fromLatin1(buffer.data(), static_cast<qsizetype>(result.ptr - buffer.data()));
}

}  // namespace marlix::app
