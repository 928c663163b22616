/*
 * Turns a connection's cached schema and the server's row replies into the text of a SQL backup
 * script. The script starts with a comment header and CREATE DATABASE/USE, then each table's
 * definition, then its INSERT lines. The row request and insertLines share one layout: each reply
 * row holds the column cells in table order, then one IS NULL indicator per column, so a table of
 * n columns gives rows of 2n cells. Each cell is written according to its column's declared type
 * class. A cell that fits no typed literal falls back to quoted text, and only binary data fails
 * outright.
 */
#include "app/state/backup_script.h"

#include "app/core/c_number.h"
#include "app/core/iso8601.h"
#include "app/core/strict_int.h"
#include "app/state/sql_quoting.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <limits>

namespace marlix::app {

namespace {

// The literal families a declared column type maps to; any type that classify does not recognize
// counts as text.
enum class TypeClass { text, integer, decimal, boolean, binary };

TypeClass classify(const QString& dataType) {
  // Only the word before any '(' counts, trimmed and upper-cased, so 'decimal(10, 2)' is DECIMAL
  // and 'varchar(50)' falls through to text.
  const QString word = dataType.section(QLatin1Char('('), 0, 0).trimmed().toUpper();
  static const QStringList integers = {"TINYINT", "SMALLINT", "INT", "INTEGER", "BIGINT"};
  static const QStringList decimals = {"FLOAT",   "DOUBLE", "REAL",      "NUMERIC",
                                       "DECIMAL", "MONEY",  "SMALLMONEY"};
  static const QStringList booleans = {"BIT", "BOOLEAN", "BOOL"};
  static const QStringList binaries = {"BINARY", "VARBINARY", "IMAGE"};
  // The four lists share no word, so the order of these checks does not change the result.
  if (integers.contains(word)) return TypeClass::integer;
  if (decimals.contains(word)) return TypeClass::decimal;
  if (booleans.contains(word)) return TypeClass::boolean;
  if (binaries.contains(word)) return TypeClass::binary;
  return TypeClass::text;
}

// The server reads no exponent: a number is digits with an optional point.
// A plain decimal text keeps its digits (NUMERIC may hold more than a
// double); any other number goes through the double's shortest fixed form.
std::optional<QString> decimalLiteral(const QString& cell) {
  // Matches '-12.50' or '7', but not '1e5', '.5' or '5.'; those go through the double path below.
  static const QRegularExpression plain(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
  QString text;
  if (plain.match(cell).hasMatch()) {
    text = cell;
  } else {
    // A cell that does not parse as a double gives nullopt, which valueLiteral turns into quoted
    // text rather than an error.
    const std::optional<double> value = parseCDouble(cell);
    if (!value) return std::nullopt;
    // NaN and the infinities have no digit form, so they are written as casts from text.
    if (std::isnan(*value)) return QStringLiteral("CAST('NaN' AS FLOAT)");
    if (std::isinf(*value))
      return *value > 0 ? QStringLiteral("CAST('inf' AS FLOAT)")
                        : QStringLiteral("CAST('-inf' AS FLOAT)");
    // Fixed notation of the largest double is about 309 digits, and of the smallest subnormal
    // about 326 characters, so 400 bytes holds any finite value. If the conversion still fails,
    // the result is nullopt.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, *value, std::chars_format::fixed);
    if (result.ec != std::errc()) return std::nullopt;
    text = QString::fromLatin1(buffer, result.ptr - buffer);
  }
  // Adds a point so that the literal reads as a decimal: '42' becomes '42.0', and '1e5' becomes
  // '100000.0'.
  if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
  return text;
}

// Used both for integer columns and for numeric cells of boolean columns.
QString integerLiteral(qint64 value) {
  // No literal spells the smallest value: its digits alone overflow.
  if (value == std::numeric_limits<qint64>::min())
    return QStringLiteral("(-9223372036854775807 - 1)");
  // Every other value, negatives included, is written as its plain decimal digits.
  return QString::number(value);
}

// A column's type as the CREATE TABLE writes it. Earlier servers listed the
// unlimited length as 0 ("VARCHAR(0)"), which reads back as the same type
// but tells a reader of the script nothing: it is written MAX.
QString columnTypeSQL(const QString& dataType) {
  // Matches 'nvarchar( 0 )' in any case. The captured name keeps the server's spelling, so it
  // becomes 'nvarchar(MAX)'.
  static const QRegularExpression zeroLength(
      QStringLiteral("^(N?VARCHAR|N?CHAR|VARBINARY|BINARY)\\(\\s*0\\s*\\)$"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = zeroLength.match(dataType.trimmed());
  // Any other type, such as 'VARCHAR(10)', is returned unchanged. The trimming above only affects
  // the match.
  return m.hasMatch() ? m.captured(1) + QStringLiteral("(MAX)") : dataType;
}

// C0 controls, DEL, C1 controls and the Unicode line and paragraph separators: characters that
// could end or split a '--' comment line.
bool isCommentBreaking(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString BackupScript::commentSafe(const QString& name) {
  QString out;
  for (char32_t c : name.toUcs4()) {
    if (isCommentBreaking(c))
      out += QStringLiteral("\\u") +
             QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    else
      out += QString::fromUcs4(&c, 1);
  }
  return out;
}

// The name passes through commentSafe in the comment line and through bracketedName in the
// statements. The empty strings become blank lines once the caller joins everything with newlines.
QStringList BackupScript::headerLines(const QString& database, const QDateTime& created) {
  return {
      QStringLiteral("-- MarlixSQL development database export"),
      QStringLiteral("-- Format: ") + kFormatTag,
      QStringLiteral("-- Database: ") + commentSafe(database),
      QStringLiteral("-- Created: ") + formatIso8601DateTime(created),
      QStringLiteral("-- This backup contains table definitions and row INSERT statements."),
      QString(),
      QStringLiteral("CREATE DATABASE ") + bracketedName(database) + QLatin1Char(';'),
      QStringLiteral("USE ") + bracketedName(database) + QLatin1Char(';'),
      QString(),
  };
}

// Failures are checked before any text is built, so a column-listing error is reported in
// preference to "no columns".
Result<QString> BackupScript::createTableSQL(const TableObject& table) {
  if (table.columnsError)
    return err(QStringLiteral("the columns of table %1 could not be listed: %2")
                   .arg(table.name, *table.columnsError));
  if (table.columns.isEmpty())
    return err(QStringLiteral("table %1 has no columns").arg(table.name));
  // The keys are collected first because their form depends on the count: a single key is marked
  // inline, while two or more become a table-level constraint.
  QStringList keys;
  for (const ColumnObject& c : table.columns)
    if (c.isPrimaryKey) keys << bracketedName(c.name);
  QStringList definitions;
  for (const ColumnObject& c : table.columns) {
    QString d = QStringLiteral("    ") + bracketedName(c.name) + QLatin1Char(' ') +
                columnTypeSQL(c.dataType);
    if (!c.isNullable) d += QStringLiteral(" NOT NULL");
    // A lone non-nullable key a gives '[a] INT NOT NULL PRIMARY KEY'. Keys a and b get no inline
    // mark; instead a final line 'PRIMARY KEY ([a], [b])' is added.
    if (c.isPrimaryKey && keys.size() == 1) d += QStringLiteral(" PRIMARY KEY");
    definitions << d;
  }
  if (keys.size() >= 2)
    definitions << QStringLiteral("    PRIMARY KEY (") + keys.join(QStringLiteral(", ")) +
                       QLatin1Char(')');
  // Joining with ",\n" puts no comma after the last definition.
  return QStringLiteral("CREATE TABLE ") + bracketedName(table.name) + QStringLiteral(" (\n") +
         definitions.join(QStringLiteral(",\n")) + QStringLiteral("\n);");
}

// All value columns come first and all indicators after, both in table.columns order. insertLines
// pairs cell i with indicator n+i on the strength of this order.
QString BackupScript::selectAllRowsSQL(const QString& database, const TableObject& table) {
  QStringList names, indicators;
  for (const ColumnObject& c : table.columns) {
    names << bracketedName(c.name);
    indicators << QLatin1Char('(') + bracketedName(c.name) + QStringLiteral(" IS NULL)");
  }
  return QStringLiteral("USE ") + bracketedName(database) + QStringLiteral(";\nSELECT ") +
         (names + indicators).join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
         bracketedName(table.name);
}

// The indicator takes precedence over the cell text, which is what keeps an empty string distinct
// from NULL.
Result<QString> BackupScript::valueLiteral(const QString& cell, bool isNull,
                                           const QString& dataType) {
  if (isNull) return QStringLiteral("NULL");
  switch (classify(dataType)) {
    case TypeClass::binary:
      // Only non-NULL binary cells reach here, since NULLs returned above. One such cell fails the
      // whole script.
      return err(QStringLiteral("binary values cannot be written to a SQL backup"));
    case TypeClass::integer:
      // A cell that does not parse strictly as an integer falls through to quoted text rather than
      // failing.
      if (auto value = parseStrictInt64(cell)) return integerLiteral(*value);
      break;
    case TypeClass::decimal:
      if (auto literal = decimalLiteral(cell)) return *literal;
      break;
    case TypeClass::boolean:
      // Booleans: 'true' or 'false' in any case become TRUE or FALSE, an integer cell such as '1'
      // stays a number, and anything else is quoted.
      if (cell.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("TRUE");
      if (cell.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("FALSE");
      if (auto value = parseStrictInt64(cell)) return integerLiteral(*value);
      break;
    case TypeClass::text:
      break;
  }
  // Text columns, and every typed cell that produced no literal, end here.
  return quotedText(cell);
}

// The first bad row or cell returns an error, and no partial list of lines is returned.
Result<QStringList> BackupScript::insertLines(const TableObject& table, const ResultRows& rows) {
  const qsizetype n = table.columns.size();
  QStringList names;
  for (const ColumnObject& c : table.columns) names << bracketedName(c.name);
  // The column list and statement head are built once and shared by every row.
  const QString head = QStringLiteral("INSERT INTO ") + bracketedName(table.name) +
                       QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
                       QStringLiteral(") VALUES (");
  QStringList lines;
  for (const QStringList& row : rows) {
    // Each row must hold n cells plus n indicators; a 3-column table needs 6 cells per row.
    if (row.size() != 2 * n)
      return err(QStringLiteral("table %1: the server sent %2 cells for %3 columns")
                     .arg(table.name)
                     .arg(row.size())
                     .arg(n));
    QStringList values;
    for (qsizetype i = 0; i < n; ++i) {
      const ColumnObject& column = table.columns[i];
      // A cell counts as NULL only when its indicator text is exactly 'true'.
      auto literal = valueLiteral(row[i], row[n + i] == QLatin1String("true"), column.dataType);
      if (!literal)
        return err(QStringLiteral("table %1, column %2: %3")
                       .arg(table.name, column.name, literal.error()));
      values << *literal;
    }
    // One INSERT line per row, so an empty reply gives no lines.
    lines << head + values.join(QStringLiteral(", ")) + QStringLiteral(");");
  }
  return lines;
}

}  // namespace marlix::app
