// CHECK and foreign-key enforcement, foreign-key labels, and the integrity
// report on healthy and damaged databases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/constraints.h"
#include "executor/executor.h"
#include "sql_fixture.h"
#include "storage/page.h"

namespace marlix::executor {
namespace {

using catalog::Row;
using catalog::TableSchema;
using testing::ErrorCase;
using testing::F;
using testing::I;
using testing::N;
using testing::SqlDb;
using testing::T;

// A failing column CHECK names its column, while a table CHECK names its constraint, or 'unnamed'
// when it has none. A NULL price is rejected just as 0 is, so NULL counts as failing here. Each
// expected message ends with the check text read back from the schema, not the text typed into
// CREATE TABLE, so it matches whatever form the catalog stores.
TEST(CheckConstraintTest, ColumnAndTableChecksRejectFailingAndNullValues) {
  SqlDb db;
  db.exec(
      "CREATE TABLE t (price INT CHECK (price > 0), qty INT,"
      " CONSTRAINT qty_pos CHECK (qty > 0), CHECK (qty < 100))");
  const TableSchema s = db.schema("t");
  const std::string price_check = *s.columns[0].check_sql;
  const ErrorCase cases[] = {
      {"INSERT INTO t VALUES (NULL, 1)",
       "CHECK constraint violated on column 'price': " + price_check},
      {"INSERT INTO t VALUES (0, 1)",
       "CHECK constraint violated on column 'price': " + price_check},
      {"INSERT INTO t VALUES (1, 0)",
       "CHECK constraint 'qty_pos' violated: " + s.table_checks[0].sql},
      {"INSERT INTO t VALUES (1, 100)",
       "CHECK constraint 'unnamed' violated: " + s.table_checks[1].sql},
  };
  // Every case here must fail with exactly its message, and the emptiness check below shows that
  // no failed INSERT left a row behind.
  db.expect_errors(cases);
  EXPECT_TRUE(db.rows("t").empty());
  db.exec("INSERT INTO t VALUES (5, 5)");
  // UPDATE goes through the same column check as INSERT, and the stored row keeps its old price
  // after the refusal.
  EXPECT_EQ(db.error_of("UPDATE t SET price = -1"),
            "CHECK constraint violated on column 'price': " + price_check);
  EXPECT_EQ(db.rows("t"), (std::vector<Row>{{I(5), I(5)}}));
}

// The schema is built by hand, so it can hold check texts that CREATE TABLE would never store.
// check_row_constraints is called directly with the column headers and one row.
TEST(CheckConstraintTest, StoredTextsThatNoLongerParseFailEveryWrite) {
  TableSchema t;
  t.name = "t";
  catalog::ColumnInfo a;
  a.name = "a";
  t.columns = {a};
  std::vector<std::string> headers{"a"};

  TableSchema col_broken = t;
  col_broken.columns[0].check_sql = "(a >";
  auto r = check_row_constraints(col_broken, headers, {I(1)});
  ASSERT_FALSE(r.ok());
  // rfind(prefix, 0) == 0 is a prefix test: a column parse error names the column, then the
  // parser's own message follows.
  EXPECT_EQ(r.error().rfind("CHECK parse error on 'a': ", 0), 0u) << r.error();

  TableSchema table_broken = t;
  table_broken.table_checks = {{std::nullopt, "a >"}};
  r = check_row_constraints(table_broken, headers, {I(1)});
  ASSERT_FALSE(r.ok());
  // A table-level parse error carries no constraint name in its prefix.
  EXPECT_EQ(r.error().rfind("CHECK parse error: ", 0), 0u) << r.error();

  // Evaluation errors pass through unchanged; column checks come first.
  TableSchema both = t;
  // This column check parses but fails when evaluated. Because column checks run before table
  // checks, the unparseable table check is never reached, and the error is the bare evaluation
  // message with no CHECK prefix.
  both.columns[0].check_sql = "(1 / 0) > 0";
  both.table_checks = {{std::nullopt, "a >"}};
  r = check_row_constraints(both, headers, {I(1)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "division by zero");
}

// An unnamed key gets the label FK_pid_id. A NULL key value skips the parent lookup, and the float
// 1.0 finds parent id 1, while the text '1' does not. Child writes and parent deletes or key
// updates are each checked against the other table.
TEST(ForeignKeyTest, WritesNeedAParentRowUnlessAKeyValueIsNull) {
  SqlDb db;
  db.exec(
      "CREATE TABLE p (id INT PRIMARY KEY, code VARCHAR(5));"
      "CREATE TABLE c (pid INT, FOREIGN KEY (pid) REFERENCES p (id));"
      "INSERT INTO p VALUES (1, 'a'), (2, 'b')");
  db.exec("INSERT INTO c VALUES (NULL); INSERT INTO c VALUES (1); INSERT INTO c VALUES (1.0)");
  const ErrorCase cases[] = {
      {"INSERT INTO c VALUES (3)", "FOREIGN KEY constraint 'FK_pid_id' violated on 'c'"},
      {"INSERT INTO c VALUES ('1')", "FOREIGN KEY constraint 'FK_pid_id' violated on 'c'"},
      {"UPDATE c SET pid = 9 WHERE pid = 1", "FOREIGN KEY constraint 'FK_pid_id' violated on 'c'"},
      {"DELETE FROM p WHERE id = 1",
       "FOREIGN KEY constraint 'FK_pid_id' prevents deleting referenced row from 'p'"},
      {"UPDATE p SET id = 5 WHERE id = 1",
       "FOREIGN KEY constraint 'FK_pid_id' prevents updating referenced row in 'p'"},
  };
  db.expect_errors(cases);
  // Unreferenced parents and unreferenced columns change freely.
  db.exec("UPDATE p SET code = 'z' WHERE id = 1; DELETE FROM p WHERE id = 2");
  EXPECT_EQ(db.rows("p"), (std::vector<Row>{{I(1), T("z")}}));
  // The child stores 1.0 as a float; matching the parent did not convert it.
  EXPECT_EQ(db.rows("c"), (std::vector<Row>{{N()}, {I(1)}, {F(1.0)}}));
}

// ON DELETE CASCADE is accepted by CREATE TABLE but does not delete children: the parent delete is
// refused as if no action were declared.
TEST(ForeignKeyTest, ReferentialActionsAreNotCarriedOut) {
  SqlDb db;
  db.exec(
      "CREATE TABLE p (id INT PRIMARY KEY);"
      "CREATE TABLE c (pid INT, CONSTRAINT fk FOREIGN KEY (pid) REFERENCES p (id) ON DELETE "
      "CASCADE);"
      "INSERT INTO p VALUES (1), (2), (3); INSERT INTO c VALUES (2)");
  // The DELETE works through p in order: id 1 goes, then id 2 is referenced and stops the
  // statement before id 3 is reached.
  EXPECT_EQ(db.error_of("DELETE FROM p"),
            "FOREIGN KEY constraint 'fk' prevents deleting referenced row from 'p'");
  // The row before the referenced one stays deleted in the failed statement's
  // transaction (nothing was rolled back here).
  EXPECT_EQ(db.rows("p"), (std::vector<Row>{{I(2)}, {I(3)}}));
  // The child row is untouched, confirming no cascade ran.
  EXPECT_EQ(db.rows("c"), (std::vector<Row>{{I(2)}}));
}

// The catalog is restored with a child whose key points at a table that was never created, a state
// CREATE TABLE would not produce.
TEST(ForeignKeyTest, MissingParentTableFailsOnlyNonNullWrites) {
  SqlDb db;
  TableSchema child;
  child.name = "c";
  catalog::ColumnInfo col;
  col.name = "pid";
  child.columns = {col};
  // An unnamed key from c(pid) to gone(id), with both referential actions left unset.
  child.foreign_keys = {{std::nullopt, {"pid"}, "gone", {"id"}, std::nullopt, std::nullopt}};
  db.catalog->restore({child});
  // A NULL key skips the parent lookup, so the missing table only shows on a non-null write.
  db.exec("INSERT INTO c VALUES (NULL)");
  EXPECT_EQ(db.error_of("INSERT INTO c VALUES (1)"),
            "referenced table 'gone' does not exist for foreign key on 'c'");
}

// Without a name, the label is FK_ followed by the local columns, then the referenced columns, all
// joined by underscores; the referenced table is not part of it. Here columns a, b referencing x,
// y give FK_a_b_x_y. A set name is used as it is.
TEST(ForeignKeyTest, Labels) {
  catalog::ForeignKeyInfo fk;
  fk.columns = {"a", "b"};
  fk.ref_columns = {"x", "y"};
  fk.ref_table = "p";
  EXPECT_EQ(fk_label(fk), "FK_a_b_x_y");
  fk.name = "named";
  EXPECT_EQ(fk_label(fk), "named");
}

// ---------------------------------------------------------------------------
// Integrity report

std::vector<std::vector<std::string>> report_text(SqlDb& db) {
  // The report is a three-column text result set that affects no rows. This helper turns every
  // cell to a string and fails the test if any cell is not text.
  const ResultSet r = check_integrity(db.executor());
  EXPECT_EQ(r.columns, (std::vector<std::string>{"scope", "status", "detail"}));
  EXPECT_EQ(r.rows_affected, 0u);
  std::vector<std::vector<std::string>> out;
  for (const auto& row : r.rows) {
    std::vector<std::string> cells;
    for (const auto& v : row) {
      EXPECT_EQ(v.kind(), catalog::ValueKind::Text);
      cells.push_back(v.to_string());
    }
    out.push_back(cells);
  }
  return out;
}

using Report = std::vector<std::vector<std::string>>;

TEST(IntegrityTest, EmptyAndHealthyDatabases) {
  SqlDb db;
  // Even with no tables the report has one summary row.
  EXPECT_EQ(report_text(db), (Report{{"database", "OK", "0 tables checked, 0 issues"}}));
  db.exec(
      "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(5)); CREATE INDEX ia ON a (id);"
      "CREATE TABLE b (aid INT, FOREIGN KEY (aid) REFERENCES a (id));"
      "INSERT INTO a VALUES (1, 'x'), (2, 'y'), (3, 'z'); INSERT INTO b VALUES (1)");
  // The summary row comes first, then one row per table in catalog order. A healthy table reports
  // its column and row counts, and the word "columns" is not adjusted for a count of 1.
  EXPECT_EQ(report_text(db), (Report{{"database", "OK", "2 tables checked, 0 issues"},
                                     {"a", "OK", "2 columns, 3 rows"},
                                     {"b", "OK", "1 columns, 1 rows"}}));
}

// The catalog is restored with faults that DDL would refuse. The expected list shows the order of
// the checks within a table: columns, primary key, indexes, foreign keys. The 10 issues are 9 from
// Bad and 1 from empty, and the sound table still gets its own OK row.
TEST(IntegrityTest, DefinitionProblemsAreListedInOrder) {
  SqlDb db;
  auto col = [](const std::string& n) {
    catalog::ColumnInfo c;
    c.name = n;
    return c;
  };
  TableSchema bad;
  bad.name = "Bad";
  // A name of one space counts as empty, and "A" is reported as a duplicate of "a", so names are
  // compared without regard to case and the later one is named.
  bad.columns = {col("a"), col(" "), col("A")};
  bad.primary_key = {"pk"};
  // The first index only reports its empty name; the second gives two issues, a missing column and
  // kNoPage as its root.
  bad.indexes = {{"", "a", 3, false}, {"ix", "zz", storage::kNoPage, false}};
  // An unnamed key shows as '<unnamed>' here rather than its FK_ label. A missing referenced
  // column is named as table.column.
  bad.foreign_keys = {{"f1", {"q"}, "nowhere", {"id"}, std::nullopt, std::nullopt},
                      {std::nullopt, {"a"}, "ok", {"nope"}, std::nullopt, std::nullopt}};
  TableSchema empty;
  empty.name = "empty";
  TableSchema ok;
  ok.name = "ok";
  ok.columns = {col("id")};
  db.catalog->restore({bad, empty, ok});
  EXPECT_EQ(report_text(db),
            (Report{{"database", "FAIL", "3 tables checked, 10 issues"},
                    {"Bad", "FAIL", "table has a column with an empty name"},
                    {"Bad", "FAIL", "duplicate column 'A'"},
                    {"Bad", "FAIL", "primary key column 'pk' does not exist"},
                    {"Bad", "FAIL", "index has an empty name"},
                    {"Bad", "FAIL", "index 'ix' references missing column 'zz'"},
                    {"Bad", "FAIL", "index 'ix' has an invalid root page"},
                    {"Bad", "FAIL", "foreign key 'f1' references missing local column 'q'"},
                    {"Bad", "FAIL", "foreign key 'f1' references missing table 'nowhere'"},
                    {"Bad", "FAIL", "foreign key '<unnamed>' references missing column 'ok.nope'"},
                    {"empty", "FAIL", "table has no columns"},
                    {"ok", "OK", "1 columns, 0 rows"}}));
}

// Corrupting a stored row makes the table scan fail, and the report gives that failure as the
// table's one issue instead of aborting.
TEST(IntegrityTest, DamagedPageIsReportedAsAFailedScan) {
  SqlDb db;
  db.exec("CREATE TABLE t (a INT, b VARCHAR(20)); INSERT INTO t VALUES (1, 'hello'), (2, 'x')");
  const storage::PageId page = *db.schema("t").first_page_id;
  auto frame = db.pool->fetch(page);
  ASSERT_TRUE(frame.ok());
  // Overwrite the first row's bytes with a value tag that does not exist.
  db.pool->write_page(*frame, [](storage::PageBytes b) {
    // The 16-bit value read just past the page header is used as the first row's byte offset
    // within the page.
    const uint16_t offset = storage::load_u16(b.data() + storage::kHeaderSize);
    // The byte two past that offset is overwritten with 0xEE, which is meant to be an unknown
    // value tag.
    b[offset + 2] = 0xEE;
  });
  // The frame is unpinned as dirty, so the check_integrity scan that follows sees the changed
  // bytes.
  db.pool->unpin(*frame, true);
  const Report report = report_text(db);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0],
            (std::vector<std::string>{"database", "FAIL", "1 tables checked, 1 issues"}));
  EXPECT_EQ(report[1][0], "t");
  EXPECT_EQ(report[1][1], "FAIL");
  EXPECT_EQ(report[1][2].rfind("table scan failed: ", 0), 0u) << report[1][2];
}

}  // namespace
}  // namespace marlix::executor
