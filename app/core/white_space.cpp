#include "app/core/white_space.h"

namespace marlix::app {

bool isUnicodeWhiteSpace(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

QString trimWhiteSpace(QStringView text) {
  // Every White_Space character is in the Basic Multilingual Plane, so a
  // UTF-16 unit of a surrogate pair never matches.
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isUnicodeWhiteSpace(text[begin].unicode())) ++begin;
  while (end > begin && isUnicodeWhiteSpace(text[end - 1].unicode())) --end;
  return text.mid(begin, end - begin).toString();
}

}  // namespace marlix::app
