// The history row's texts.
#include <gtest/gtest.h>

#include "app/ui/sidebar/history_row_text.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

TEST(HistoryRowText, SnippetIsTheFirstLineWithTextCutAtSixtyCharacters) {
  // Exactly sixty characters is the longest snippet that comes back unchanged; one more character
  // gets the cut.
  const QString sixty(60, u'x');
  const QString accented = QString::fromUtf16(u"e\u0301").repeated(61);  // 61 characters, 122 units
  struct Case {
    QString sql;
    QString snippet;
  };
  // Blank lines before the first line with text are skipped, but that line keeps its own leading
  // spaces and tabs; "\r\n", U+0085, U+2028, U+2029, "\v" and "\f" all end a line. The cut counts
  // characters, not UTF-16 units: 61 "e" plus combining-accent pairs (122 units) become 60 pairs
  // and "…", while 120 units (60 characters) stay whole.
  const Case cases[] = {
      {"\n\n    SELECT 1\nFROM t", "    SELECT 1"},
      {" \t \r\n\tSELECT 2", "\tSELECT 2"},
      {"SELECT 3\r\nFROM t", "SELECT 3"},
      {QString::fromUtf16(u"\u0085 \u2028\u2029\v\fSELECT 4\u2028x"), "SELECT 4"},
      {sixty, sixty},
      {sixty + "y", sixty + QChar(0x2026)},
      {accented, QString::fromUtf16(u"e\u0301").repeated(60) + QChar(0x2026)},
      {accented.left(120), accented.left(120)},
      {"", ""},
      {" \t\n  \r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(historySqlSnippet(c.sql), c.snippet) << c.sql.toStdString();
}

TEST(HistoryRowText, AnEntrysSnippetSkipsOnlyTheDatabaseLineTheApplicationAdded) {
  struct Case {
    QString sql;
    qsizetype contextLength;
    QString snippet;
  };
  // The added line is 12 characters long, so each entry below with this prefix has contextLength
  // 12.
  const QString added = QStringLiteral("USE [a]]b];\n");
  const Case cases[] = {
      {added + "SELECT 1", added.size(), "SELECT 1"},
      {added + "\n  SELECT 2\nFROM t", added.size(), "  SELECT 2"},
      // The user's own USE line is what they wrote first.
      {"USE [sales];\nSELECT 3", 0, "USE [sales];"},
      {"use other; select 4", 0, "use other; select 4"},
      // A length past the text shows nothing rather than reading beyond it.
      {"SELECT 5", 99, ""},
  };
  // The entry's snippet drops the first contextLength characters and then takes the first line
  // with text. In the second case that leaves "\n  SELECT 2\nFROM t", which gives "  SELECT 2".
  for (const Case& c : cases) {
    HistoryEntry entry;
    entry.sql = c.sql;
    entry.contextLength = c.contextLength;
    EXPECT_EQ(historySqlSnippet(entry), c.snippet) << c.sql.toStdString();
  }
}

TEST(HistoryRowText, RelativeTimeInWholeUnitsFromTheClock) {
  FakeClock clock;
  const QDateTime now = clock.now();
  struct Case {
    qint64 ms;
    const char* text;
  };
  // Each unit is whole and rounded down: under 5000 ms, and any time in the future, reads "just
  // now". 172,800,000 ms × 5 = 864,000,000 ms, which is 10 days.
  const Case cases[] = {
      {4'999, "just now"},          {5'000, "5s ago"},
      {59'999, "59s ago"},          {60'000, "1m ago"},
      {3'599'000, "59m ago"},       {3'600'000, "1h ago"},
      {86'399'000, "23h ago"},      {86'400'000, "1d ago"},
      {-3'000, "just now"},         {-10'000'000, "just now"},
      {172'800'000 * 5, "10d ago"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(historyRelativeTime(now.addMSecs(-c.ms), clock), QString::fromLatin1(c.text)) << c.ms;
}

TEST(HistoryRowText, ExecutionTimeInWholeMilliseconds) {
  // Seconds in, whole milliseconds out: 0.0123 s is 12.3 ms and shows "12ms", and 0.0004 s shows
  // "0ms".
  EXPECT_EQ(historyExecutionTime(0.0123), "12ms");
  EXPECT_EQ(historyExecutionTime(0.0004), "0ms");
  EXPECT_EQ(historyExecutionTime(1.5), "1500ms");
}

}  // namespace
}  // namespace marlix::app
