/*
 * Parses a signed 64-bit integer strictly, accumulating digits as a negative value and negating at
 * the end.
 */
#include "app/core/strict_int.h"

#include <limits>

namespace marlix::app {

std::optional<qint64> parseStrictInt64(QStringView text) {
  qsizetype i = 0;
  bool negative = false;
  if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches the minimum.
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    // A value below (kMin + digit) / 10 would pass kMin after times ten minus the digit; with
    // digit 8 the bound reaches exactly kMin.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // kMin has no positive counterpart, so "9223372036854775808" fails without a minus.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace marlix::app
