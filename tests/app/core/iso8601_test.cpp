// The strict ISO 8601 reader against instants computed with Python's
// datetime, the forms it refuses, and the writer's one form.
#include "app/core/iso8601.h"

#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include <QTimeZone>

namespace marlix::app {
namespace {

TEST(Iso8601, ReadsAsPythonDatetimeDoes) {
  // Milliseconds since the epoch from datetime.fromisoformat (microseconds cut to milliseconds).
  struct Case {
    const char* text;
    qint64 msSinceEpoch;
  };
  const Case cases[] = {
      {"2026-03-01T12:00:00Z", 1772366400000LL},
      {"2026-03-01T12:00:00.5Z", 1772366400500LL},
      {"2026-03-01T12:00:00.123456Z", 1772366400123LL},
      {"2024-02-29T23:59:59+05:30", 1709231399000LL},
      {"1999-12-31T23:30:00-01:00", 946686600000LL},
      {"2026-01-01T00:30:00+01:00", 1767223800000LL},
      {"1970-01-01T00:00:00Z", 0LL},
      {"2000-01-01T00:00:00.999+00:00", 946684800999LL},
      {"9999-12-31T23:59:59Z", 253402300799000LL},
      {"0001-01-01T00:00:00Z", -62135596800000LL},
      {"2026-07-04T08:15:30.05-07:00", 1783178130050LL},
      {"2026-03-01T00:00:00+23:59", 1772236860000LL},
  };
  for (const Case& c : cases) {
    auto parsed = parseIso8601DateTime(QString::fromLatin1(c.text));
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.msSinceEpoch) << c.text;
    EXPECT_EQ(parsed->timeSpec(), Qt::UTC) << c.text;
  }
}

TEST(Iso8601, RefusesEverythingElse) {
  const char* refused[] = {
      "",
      "2026-03-01T12:00:00",   // no zone (Qt::ISODate would take it as local time)
      "2026-03-01",            // date only
      "2026-03-01 12:00:00Z",  // space for the T
      "2026-03-01t12:00:00z",
      "2026-03-01T12:00Z",         // no seconds
      "2026-03-01T12:00:00.Z",     // empty fraction
      "2026-03-01T12:00:00,5Z",    // comma fraction
      "2026-03-01T12:00:00+0100",  // offset without colon
      "2026-03-01T12:00:00+01",
      "2026-03-01T12:00:00+24:00",
      "2026-03-01T12:00:00+01:60",
      "20260301T120000Z",  // basic format
      "2026-3-01T12:00:00Z",
      "+2026-03-01T12:00:00Z",
      "2026-02-30T00:00:00Z",
      "2025-02-29T00:00:00Z",
      "2026-13-01T00:00:00Z",
      "2026-00-10T00:00:00Z",
      "2026-03-01T24:00:00Z",
      "2026-03-01T12:60:00Z",
      "2026-03-01T12:00:60Z",  // leap second
      " 2026-03-01T12:00:00Z",
      "2026-03-01T12:00:00Z ",
      "2026-03-01T12:00:00ZZ",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parseIso8601DateTime(QString::fromLatin1(text)).has_value()) << text;
  }
  EXPECT_FALSE(parseIso8601DateTime(QString::fromUtf8("\u0662\u0660\u0662\u0666-03-01T12:00:00Z"))
                   .has_value());
}

TEST(Iso8601, WritesUtcWithZ) {
  const QDateTime instant = QDateTime::fromMSecsSinceEpoch(1709231399250LL, Qt::UTC);
  EXPECT_EQ(formatIso8601DateTime(instant), QStringLiteral("2024-02-29T18:29:59Z"));
  EXPECT_EQ(formatIso8601DateTime(instant, IsoFraction::Milliseconds),
            QStringLiteral("2024-02-29T18:29:59.250Z"));
  const QDateTime offset = QDateTime(QDate(2026, 1, 1), QTime(0, 30), QTimeZone(3600));
  EXPECT_EQ(formatIso8601DateTime(offset), QStringLiteral("2025-12-31T23:30:00Z"));
  // What it writes, it reads back.
  EXPECT_EQ(parseIso8601DateTime(formatIso8601DateTime(instant, IsoFraction::Milliseconds)),
            instant);
}

}  // namespace
}  // namespace marlix::app
