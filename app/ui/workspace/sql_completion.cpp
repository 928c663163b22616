/*
 * Pure helpers behind editor completion. They find where the word before the caret begins, match
 * that prefix against the fixed SQL words and the schema names, and collect those names from
 * connected profiles. Word boundaries are judged by Unicode category on whole code points, so a
 * surrogate pair or a combining mark never splits a word. Matching ignores case, removing
 * duplicates respects it, and the result is sorted by code point.
 */
#include "app/ui/workspace/sql_completion.h"

#include <QChar>

#include <algorithm>
#include <utility>
#include <vector>

namespace marlix::app {
namespace {

// Letters, decimal digits, combining marks and underscore form words. Spaces, punctuation and the
// other number categories end them.
bool isWordScalar(char32_t c) {
  if (c == U'_') return true;
  switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    // A combining mark belongs to the letter before it (e + U+0301 is one
    // letter to the reader).
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
      return true;
    default:
      return false;
  }
}

}  // namespace

const QStringList& completionWords() {
  static const QStringList words = {
      "SELECT",   "FROM",      "WHERE",    "INSERT",  "INTO",       "VALUES",  "UPDATE",   "SET",
      "DELETE",   "CREATE",    "TABLE",    "DROP",    "ALTER",      "ADD",     "COLUMN",   "INDEX",
      "UNIQUE",   "PRIMARY",   "KEY",      "FOREIGN", "REFERENCES", "NOT",     "NULL",     "IS",
      "IN",       "LIKE",      "BETWEEN",  "AND",     "OR",         "ORDER",   "BY",       "GROUP",
      "HAVING",   "LIMIT",     "OFFSET",   "TOP",     "DISTINCT",   "AS",      "ON",       "JOIN",
      "LEFT",     "RIGHT",     "INNER",    "OUTER",   "FULL",       "CROSS",   "UNION",    "ALL",
      "EXISTS",   "CASE",      "WHEN",     "THEN",    "ELSE",       "END",     "BEGIN",    "COMMIT",
      "ROLLBACK", "WITH",      "ASC",      "DESC",    "TRUNCATE",   "COUNT",   "SUM",      "AVG",
      "MIN",      "MAX",       "COALESCE", "NULLIF",  "ISNULL",     "UPPER",   "LOWER",    "LEN",
      "TRIM",     "SUBSTRING", "REPLACE",  "CAST",    "CONVERT",    "GETDATE", "NOW",      "INT",
      "BIGINT",   "VARCHAR",   "NVARCHAR", "TEXT",    "FLOAT",      "BIT",     "DATETIME", "DATE",
      "DECIMAL",  "NUMERIC",
  };
  return words;
}

qsizetype completionWordStart(QStringView text, qsizetype caret) {
  // Clamping makes an out-of-range caret work: -3 acts as 0, and a caret past the end acts as the
  // text's end.
  qsizetype start = std::clamp<qsizetype>(caret, 0, text.size());
  while (start > 0) {
    qsizetype before = start - 1;
    char32_t c = text[before].unicode();
    // Walking backwards, a low surrogate is joined with the high surrogate before it, so the
    // category is read from the whole code point. A lone low surrogate is tested on its own.
    if (QChar::isLowSurrogate(c) && before > 0 &&
        QChar::isHighSurrogate(text[before - 1].unicode())) {
      --before;
      c = QChar::surrogateToUcs4(text[before], text[before + 1]);
    }
    if (!isWordScalar(c)) break;
    // start moves back one or two UTF-16 units at a time, so it never lands inside a pair. For
    // "x.ab1" with the caret at 5, the result is 2.
    start = before;
  }
  return start;
}

QStringList sqlCompletions(QStringView partialWord, const QStringList& identifiers) {
  // An empty word gives no suggestions rather than every word.
  if (partialWord.isEmpty()) return {};
  const QString prefix = partialWord.toString().toLower();
  QStringList matches;
  // Exact duplicates, such as a column name found in two tables, collapse to one entry, but "Name"
  // and "NAME" both stay.
  for (const QStringList* list : {&completionWords(), &identifiers})
    for (const QString& candidate : *list)
      if (candidate.toLower().startsWith(prefix)) matches.append(candidate);
  matches.removeDuplicates();
  // Sorted by scalar values: compare the UTF-32 forms (a lone surrogate
  // stands as its own unit value, so distinct strings never compare equal).
  std::vector<std::pair<std::u32string, QString>> keyed;
  keyed.reserve(std::size_t(matches.size()));
  for (const QString& m : std::as_const(matches)) {
    std::u32string key;
    key.reserve(std::size_t(m.size()));
    for (qsizetype i = 0; i < m.size(); ++i) {
      const char16_t u = m[i].unicode();
      if (QChar::isHighSurrogate(u) && i + 1 < m.size() &&
          QChar::isLowSurrogate(m[i + 1].unicode())) {
        key.push_back(QChar::surrogateToUcs4(m[i], m[i + 1]));
        ++i;
      } else {
        key.push_back(u);
      }
    }
    keyed.emplace_back(std::move(key), m);
  }
  // std::sort is not stable, but the keys of distinct strings always differ, so the order does not
  // depend on stability.
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList sorted;
  sorted.reserve(qsizetype(keyed.size()));
  for (auto& [key, word] : keyed) sorted.append(std::move(word));
  return sorted;
}

QStringList schemaIdentifiers(const QList<ProfileSchema>& profiles) {
  QStringList names;
  for (const ProfileSchema& profile : profiles) {
    // A disconnected profile contributes nothing, even if it still holds database lists.
    if (!profile.isConnected) continue;
    for (const DatabaseObject& database : profile.databases)
      for (const TableObject& table : database.tables) {
        names.append(table.name);
        for (const ColumnObject& column : table.columns) names.append(column.name);
      }
  }
  return names;
}

}  // namespace marlix::app
