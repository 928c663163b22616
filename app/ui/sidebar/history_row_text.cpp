/*
 * Builds the short texts a history row displays: the first non-blank SQL line cut by grapheme
 * count, a tooltip, a coarse relative age from an injected clock, and the run time in
 * milliseconds. No state is kept.
 */
#include "app/ui/sidebar/history_row_text.h"

#include "app/core/c_number.h"
#include "app/core/password_rules.h"

namespace marlix::app {
namespace {

bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

bool isBlank(QStringView line) {
  // An empty line never enters the loop, so it counts as blank too.
  for (QChar c : line)
    if (c != u' ' && c != u'\t') return false;
  return true;
}

constexpr qsizetype kSnippetCharacters = 60;

}  // namespace

QString historySqlSnippet(QStringView sql) {
  qsizetype start = 0;
  // Using <= means a text ending in a line break still checks its empty last line. Example: "\n
  // \nSELECT 1" gives lines "", "  " and "SELECT 1", and returns "SELECT 1".
  while (start <= sql.size()) {
    qsizetype end = start;
    while (end < sql.size() && !isLineBreak(sql[end])) ++end;
    const QStringView line = sql.mid(start, end - start);
    if (!isBlank(line)) {
      // Counted in grapheme clusters, so an accented letter or emoji is never split: 61 clusters
      // become the first 60 plus U+2026.
      const QStringList characters = graphemeClusters(line);
      if (characters.size() <= kSnippetCharacters) return line.toString();
      return characters.mid(0, kSnippetCharacters).join(QString()) + QChar(0x2026);
    }
    // Skips the break character; a CR LF pair thus yields an empty, skipped line between them.
    start = end + 1;
  }
  return QString();
}

QString historySqlSnippet(const HistoryEntry& entry) {
  const QString sql = entry.userSql();
  return historySqlSnippet(QStringView(sql));
}

QString historyToolTip(const HistoryEntry& entry) {
  QString tip = entry.userSql().left(2000);
  if (entry.database)
    tip += QStringLiteral("\n\nDatabase: ") +
           (entry.database->isEmpty() ? QStringLiteral("Default") : *entry.database);
  return tip;
}

QString historyRelativeTime(const QDateTime& timestamp, const Clock& clock) {
  // Example: 90 000 ms gives 90 seconds, past 60, so "1m ago".
  const qint64 seconds = timestamp.msecsTo(clock.now()) / 1000;  // truncates toward zero
  if (seconds < 5) return QStringLiteral("just now");
  if (seconds < 60) return QStringLiteral("%1s ago").arg(seconds);
  if (seconds < 3600) return QStringLiteral("%1m ago").arg(seconds / 60);
  if (seconds < 86400) return QStringLiteral("%1h ago").arg(seconds / 3600);
  return QStringLiteral("%1d ago").arg(seconds / 86400);
}

QString historyExecutionTime(double seconds) {
  return formatFixed(seconds * 1000, 0) + QStringLiteral("ms");
}

}  // namespace marlix::app
