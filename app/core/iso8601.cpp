/*
 * Parses RFC 3339 date-times by walking one cursor through the text with two helpers that each
 * consume a fixed piece or fail, then builds the instant in UTC; formats any instant back in UTC
 * with an optional millisecond fraction.
 */
#include "app/core/iso8601.h"

namespace marlix::app {
namespace {

// Reads `count` ASCII digits at `pos`, advancing it.
std::optional<int> digits(QStringView text, qsizetype& pos, int count) {
  // A text too short for the field fails before any character is read.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char16_t c = text[pos + i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  pos += count;
  return value;
}

// Consumes the one given character at pos, or leaves pos alone and fails.
bool expect(QStringView text, qsizetype& pos, char16_t c) {
  if (pos >= text.size() || text[pos].unicode() != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<QDateTime> parseIso8601DateTime(QStringView text) {
  qsizetype pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, u'-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, u'-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || !expect(text, pos, u'T')) return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, u':')) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, u':')) return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;

  int millisecond = 0;
  if (expect(text, pos, u'.')) {
    int count = 0;
    // Only the first three fraction digits count; further ones are read and dropped, so ".1234567"
    // gives 123 ms.
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
      if (count < 3) millisecond = millisecond * 10 + (text[pos].unicode() - u'0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // Pads a short fraction: ".5" reads as 5, then 50, then 500 ms.
    for (int i = count; i < 3; ++i) millisecond *= 10;
  }

  int offsetSeconds = 0;
  if (expect(text, pos, u'Z')) {
    // UTC
  } else if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
    const int sign = text[pos] == u'-' ? -1 : 1;
    ++pos;
    const auto offsetHours = digits(text, pos, 2);
    if (!offsetHours || !expect(text, pos, u':')) return std::nullopt;
    const auto offsetMinutes = digits(text, pos, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    // "-05:30" gives -(5*3600 + 30*60) = -19800 seconds.
    offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
  } else {
    return std::nullopt;  // the zone is required
  }
  // Anything after the zone fails the whole text.
  if (pos != text.size()) return std::nullopt;

  const QDate date(*year, *month, *day);
  // QDate checks the day against the month and leap years, so 2025-02-29 fails here.
  if (!date.isValid() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // The time still carries the offset; subtracting it next turns 10:00:00+02:00 into 08:00:00 UTC.
  const QTime time(*hour, *minute, *second, millisecond);
  // The wall time at the given offset, then the same instant in UTC.
  const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
  if (!utc.isValid()) return std::nullopt;
  return utc;
}

QString formatIso8601DateTime(const QDateTime& instant, IsoFraction fraction) {
  const QDateTime utc = instant.toUTC();
  const QDate d = utc.date();
  const QTime t = utc.time();
  QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", d.year(), d.month(), d.day(),
                                   t.hour(), t.minute(), t.second());
  if (fraction == IsoFraction::Milliseconds) text += QString::asprintf(".%03d", t.msec());
  text += QLatin1Char('Z');
  return text;
}

}  // namespace marlix::app
