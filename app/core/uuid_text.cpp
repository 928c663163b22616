/*
 * Writes UUIDs upper-case without braces and reads only the exact 36-character hyphenated form
 * before handing it to QUuid.
 */
#include "app/core/uuid_text.h"

namespace marlix::app {

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuidText(QStringView text) {
  // QUuid::fromString also takes braces; the stored form has none.
  if (text.size() != 36) return std::nullopt;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    // Positions 8, 13, 18 and 23 must be hyphens, every other one a hex digit of either case.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex =
        (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (hyphen ? c != u'-' : !hex) return std::nullopt;
  }
  const QUuid id = QUuid::fromString(text);
  if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
    return std::nullopt;
  return id;
}

}  // namespace marlix::app
