// ISO 8601 internet date-times (RFC 3339), read strictly and written in one
// form.
//
// parseIso8601DateTime reads exactly "YYYY-MM-DDTHH:MM:SS", an optional
// fraction of one or more digits after ".", and a required zone: "Z" or
// "+HH:MM" / "-HH:MM". Fields must be in range (no hour 24, no second 60, no
// 30 February). Digits beyond milliseconds are cut off. Qt::ISODate would
// also take a text without a zone, as local time.
//
// formatIso8601DateTime writes the instant in UTC: "2026-03-01T12:00:00Z", or
// with milliseconds "2026-03-01T12:00:00.250Z".
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

namespace marlix::app {

std::optional<QDateTime> parseIso8601DateTime(QStringView text);

enum class IsoFraction { None, Milliseconds };

QString formatIso8601DateTime(const QDateTime& instant, IsoFraction fraction = IsoFraction::None);

}  // namespace marlix::app
