// Completion words, the word before the caret and the schema names.
#include <gtest/gtest.h>

#include "app/ui/workspace/sql_completion.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// The result is the matching identifiers and completion words merged, matched on prefix without
// regard to case, stripped of exact duplicates and sorted by Unicode scalar value. That is why
// "OR" < "ORDER" < "Orders" < "orders", and uppercase keywords come before lowercase forms. An
// empty word offers nothing.
TEST(SqlCompletion, PrefixIgnoresCaseDuplicatesGoAndScalarOrderHolds) {
  struct Case {
    QString word;
    QStringList identifiers;
    QStringList expected;
  };
  const QString fullwidth = QString::fromUtf16(u"a\uFF41");
  // U+1D400 is a surrogate pair whose first unit is below U+FF41, so sorting by UTF-16 units would
  // put it first.
  const QString astral = QString::fromUtf16(u"a\U0001D400");
  const Case cases[] = {
      {"sel", {"selected", "orders"}, {"SELECT", "selected"}},
      {"SEL", {"selected"}, {"SELECT", "selected"}},
      {"", {"selected"}, {}},
      {"zz", {"orders"}, {}},
      // Exact duplicates go; forms that differ in case stay, upper first.
      {"or", {"orders", "Orders", "orders", "OR"}, {"OR", "ORDER", "Orders", "orders"}},
      // U+1D400 sorts after U+FF41 although its first UTF-16 unit is smaller.
      {"a",
       {astral, fullwidth},
       {"ADD", "ALL", "ALTER", "AND", "AS", "ASC", "AVG", fullwidth, astral}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sqlCompletions(c.word, c.identifiers), c.expected) << c.word.toStdString();
  // The word list is not alphabetical in itself, running from SELECT to NUMERIC, so any ordering
  // must come from sqlCompletions.
  EXPECT_EQ(completionWords().size(), 90);
  EXPECT_EQ(completionWords().first(), "SELECT");
  EXPECT_EQ(completionWords().last(), "NUMERIC");
}

// The word start is found by walking back from the caret over word characters. Spaces, '.' and '('
// stop the walk, and text after the caret is ignored. A combining accent stays with its word. A
// surrogate pair counts as one letter, so the start is 1, not inside the pair. A caret past the
// end is treated as the end.
TEST(SqlCompletion, WordBeforeTheCaret) {
  struct Case {
    QString text;
    qsizetype caret;
    qsizetype start;
  };
  const Case cases[] = {
      {"select sel", 10, 7},
      {"select sel", 9, 7},
      {"a_b1", 4, 0},
      {"x.y", 3, 2},
      {"select ", 7, 7},
      {"", 0, 0},
      {QString::fromUtf16(u"x cafe\u0301"), 7, 2},
      {QString::fromUtf16(u"(\U0001D400b"), 4, 1},
      {"abc", 99, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(completionWordStart(c.text, c.caret), c.start)
        << c.text.toStdString() << " at " << c.caret;
}

// Builds a database from table names and column names only; every other field of the objects is
// left default.
DatabaseObject database(const QString& name, QList<std::pair<QString, QStringList>> tables) {
  DatabaseObject db;
  db.name = name;
  for (const auto& [tableName, columns] : tables) {
    TableObject table;
    table.name = tableName;
    for (const QString& column : columns) {
      ColumnObject c;
      c.name = column;
      table.columns.append(c);
    }
    db.tables.append(table);
  }
  return db;
}

// Only connected profiles contribute. Each table's name is followed by its columns in order.
// Database names are left out, a table with no columns is still listed and repeats across
// databases are kept.
TEST(SqlCompletion, SchemaNamesOfConnectedProfilesOnly) {
  const QList<ProfileSchema> profiles = {
      {false, {database("offline", {{"hidden", {"gone"}}})}},
      {true,
       {database("sales", {{"orders", {"id", "total"}}, {"empty", {}}}),
        database("archive", {{"orders", {"id"}}})}},
      {true, {}},
      {true, {database("hr", {{"staff", {"name"}}})}},
  };
  EXPECT_EQ(schemaIdentifiers(profiles),
            QStringList({"orders", "id", "total", "empty", "orders", "id", "staff", "name"}));
  EXPECT_EQ(schemaIdentifiers({}), QStringList());
}

}  // namespace
}  // namespace marlix::app
