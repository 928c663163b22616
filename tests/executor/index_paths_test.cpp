// UPDATE, DELETE, foreign-key checks and joins through indexes give exactly
// what the same statements give reading whole tables (ScanOnly): the same
// rows in the same order, the same counts and the same first error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "executor/access/key_pins.h"
#include "executor/access/table_read.h"
#include "executor/executor_database.h"
#include "executor/index_lookup.h"
#include "executor/keyed_read.h"
#include "sql/parser.h"
#include "sql_fixture.h"
#include "storage/btree.h"

namespace marlix::executor::testing {
namespace {

using catalog::Row;

// What a statement did: its error or count, then every row of `table` in
// storage order.
struct Outcome {
  std::string error;
  uint64_t affected = 0;
  std::vector<Row> rows;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "error '" << o.error << "', " << o.affected << " affected, rows:";
  for (const Row& r : o.rows) {
    *os << " (";
    for (const auto& v : r) *os << v.to_string() << ",";
    *os << ")";
  }
}

Outcome run_statement(SqlDb& db, const std::string& sql, const std::string& table, bool scan) {
  Outcome out;
  std::optional<ScanOnly> forced;
  if (scan) forced.emplace();
  auto r = db.run(sql);
  forced.reset();
  if (r.ok())
    out.affected = r->rows_affected;
  else
    out.error = r.error();
  out.rows = db.rows(table);
  return out;
}

const std::string kLong(1500, 'x');

// t over several pages: duplicate keys, NULL, a text and negative keys in the
// indexed column id, an index on k too, and long rows between them.
void make_table(SqlDb& db) {
  db.exec(
      "CREATE TABLE t (id INT, k INT, v INT, s VARCHAR(4000));"
      "CREATE INDEX t_id ON t (id);");
  const std::string l = "'" + kLong + "'";
  db.exec(
      "INSERT INTO t VALUES (1, 10, 100, 'a'), (2, 20, 200, 'b'), (3, 30, 0, 'c'),"
      "(NULL, 40, 400, 'e'), (5, 51, 501, 'g'), (9, 90, 900, " +
      l + "), (8, 80, 800, " + l +
      "), (2, 21, 201, 'd'), (-3, 60, 600, 'h'), (7, 70, 700, 'i'), (6, 66, 660, " + l +
      "), (4, 44, 440, " + l + "), (2, 22, 202, 'j'), ('5', 52, 502, 'k')");
  // k is indexed only now: its tree is built from the rows, not kept up.
  db.exec("CREATE INDEX t_k ON t (k)");
}

// Whether the keyed read would be used for the statement's WHERE now.
bool keyed(SqlDb& db, const std::string& sql) {
  auto stmts = sql::parse_batch(sql);
  EXPECT_TRUE(stmts.ok()) << sql;
  if (!stmts.ok() || stmts->empty()) return false;
  const std::optional<sql::Expr>* where = nullptr;
  if (const auto* u = stmts->front().get_if<sql::UpdateStmt>()) where = &u->where_clause;
  if (const auto* d = stmts->front().get_if<sql::DeleteStmt>()) where = &d->where_clause;
  if (where == nullptr || !*where) return false;
  const catalog::TableSchema t = db.schema("t");
  return plan_keyed_read(t, t.column_names(), **where).has_value();
}

TEST(KeyedWriteTest, UpdateAndDeleteGiveWhatTheScanGives) {
  struct Case {
    std::string setup;  // run first on both databases
    std::string sql;
    bool keyed;  // whether the index is used
  };
  const std::vector<Case> cases = {
      // Equality, with duplicate keys, in scan order across pages.
      {"", "UPDATE t SET v = v + 1 WHERE id = 2", true},
      {"", "DELETE FROM t WHERE id = 2", true},
      {"", "DELETE FROM t WHERE 2 = id", true},
      {"", "UPDATE t SET v = 0 WHERE id = -3", true},
      {"", "DELETE FROM t WHERE id = 99", true},
      // IN lists and ranges, either way round.
      {"", "UPDATE t SET v = 0 WHERE id IN (9, 1, 3, 5, 99, 1)", true},
      {"", "DELETE FROM t WHERE id IN (7, -3)", true},
      {"", "UPDATE t SET v = 1 WHERE id BETWEEN 2 AND 5", true},
      {"", "DELETE FROM t WHERE id BETWEEN 5 AND 2", true},
      {"", "UPDATE t SET v = 1 WHERE id > 2", true},
      {"", "UPDATE t SET v = 1 WHERE id < 3", true},
      {"", "UPDATE t SET v = 1 WHERE 2 <= id", true},
      {"", "DELETE FROM t WHERE id >= -3", true},
      {"", "DELETE FROM t WHERE id > 9223372036854775807", true},
      {"", "DELETE FROM t WHERE id < -9223372036854775807", true},
      // Under AND with other conditions, other indexes among them.
      {"", "UPDATE t SET v = 9 WHERE id = 2 AND v > 200", true},
      {"", "UPDATE t SET v = 9 WHERE v > 0 AND id = 2 AND s <> 'x' AND k IS NOT NULL", true},
      {"", "DELETE FROM t WHERE id = 2 AND k = 21", true},
      {"", "DELETE FROM t WHERE id >= 2 AND id <= 6 AND NOT (v = 0 OR s = 'g')", true},
      {"", "UPDATE t SET v = 2 WHERE id IN (1, 2, 3) AND id > 1", true},
      {"", "UPDATE t SET v = 2 WHERE id IN (1, 2) AND id IN (3)", true},
      {"", "UPDATE t SET v = 2 WHERE k BETWEEN 20 AND 52 AND v IN (200, 201, 501)", true},
      // Keys written as expressions of literals, evaluated once.
      {"", "UPDATE t SET v = v + 1 WHERE id = 1 + 1", true},
      {"", "DELETE FROM t WHERE id BETWEEN 3 - 1 AND CAST('5' AS INT)", true},
      {"", "UPDATE t SET v = 1 WHERE id IN (ABS(-2), LEN('abcde'), -(3))", true},
      {"", "UPDATE t SET v = 1 WHERE id = NULL + 1 OR id = 2", false},
      {"", "UPDATE t SET v = 1 WHERE id = NULL + 1", true},
      {"", "UPDATE t SET v = 1 WHERE id = CASE WHEN 1 = 1 THEN 5 END AND v > 0", true},
      // A key that fails or is no Int: the whole read, where the WHERE meets it.
      {"", "UPDATE t SET v = 1 WHERE id = 1 / 0", false},
      {"", "DELETE FROM t WHERE v = 99999 AND id = 1 / 0", false},
      {"", "UPDATE t SET v = 1 WHERE id = 9223372036854775807 + 1", false},
      {"", "UPDATE t SET v = 1 WHERE id > CAST('x' AS INT)", false},
      {"", "UPDATE t SET v = 1 WHERE id = 4 * 0.5", false},
      {"", "UPDATE t SET v = 1 WHERE id = 2 + 0.5", false},
      {"", "UPDATE t SET v = 1 WHERE id = '2' || ''", false},
      {"", "UPDATE t SET v = 1 WHERE id = v + 0", false},
      // Rows moved by a longer text are visited once; keys changed in place.
      {"", "UPDATE t SET s = s || '" + std::string(200, 'y') + "' WHERE id >= 1", true},
      {"", "UPDATE t SET id = id + 1 WHERE id BETWEEN 1 AND 8", true},
      {"", "UPDATE t SET id = 2, s = s || '" + kLong + "' WHERE id IN (2, 3)", true},
      // The first error, after the rows before it were changed.
      {"", "UPDATE t SET v = 1000 / (v - 201) WHERE id = 2", true},
      {"", "UPDATE t SET v = 1000 / (v - 202) WHERE id >= 2", true},
      {"", "UPDATE t SET nosuch = 1 WHERE id = 2", true},
      {"", "UPDATE t SET v = 1 WHERE id = 99 AND nosuch = 1", false},
      // Conditions the index cannot answer, or that may fail on other rows.
      {"", "UPDATE t SET v = 1 WHERE id = 2 AND 10 / v > 0", false},
      {"", "DELETE FROM t WHERE id = 2 AND s LIKE 'b%'", false},
      {"", "UPDATE t SET v = 1 WHERE id = 2.0", false},
      {"", "UPDATE t SET v = 1 WHERE id = '5'", false},
      {"", "UPDATE t SET v = 1 WHERE id = NULL", true},
      {"", "DELETE FROM t WHERE id IS NULL", false},
      {"", "DELETE FROM t WHERE id = 2 OR v = 0", false},
      {"", "DELETE FROM t WHERE id <> 2", false},
      {"", "DELETE FROM t WHERE NOT id = 2", false},
      {"", "UPDATE t SET v = 1 WHERE v = 200", false},
      {"", "UPDATE t SET v = 1 WHERE id IN (2, NULL)", true},
      // A Float in the column: the tree cannot find it, so no index.
      {"INSERT INTO t VALUES (2.0, 23, 203, 'f')", "UPDATE t SET v = 5 WHERE id = 2", false},
      {"UPDATE t SET id = 3.0 WHERE k = 20", "DELETE FROM t WHERE id BETWEEN 1 AND 3", false},
      // The index's column dropped, dropped and added again, or altered: the
      // index goes with the column.
      {"ALTER TABLE t DROP COLUMN id", "UPDATE t SET v = 1 WHERE id = 2", false},
      {"ALTER TABLE t DROP COLUMN id; ALTER TABLE t ADD id INT;"
       "UPDATE t SET id = 2 WHERE k IN (10, 44, 90)",
       "UPDATE t SET v = 3 WHERE id = 2", false},
      {"ALTER TABLE t ALTER COLUMN id BIGINT", "DELETE FROM t WHERE id IN (2, 5)", false},
      {"DROP INDEX t_id ON t", "DELETE FROM t WHERE id = 2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup + " / " + c.sql);
    SqlDb by_index, by_scan;
    make_table(by_index);
    make_table(by_scan);
    if (!c.setup.empty()) {
      by_index.exec(c.setup);
      by_scan.exec(c.setup);
    }
    EXPECT_EQ(keyed(by_index, c.sql), c.keyed);
    const Outcome scanned = run_statement(by_scan, c.sql, "t", true);
    const Outcome indexed = run_statement(by_index, c.sql, "t", false);
    EXPECT_EQ(indexed, scanned);
    // The indexes stayed in step: a later keyed statement agrees as well.
    if (!by_scan.schema("t").col_index("id")) continue;
    const std::string next = "UPDATE t SET v = -v WHERE id BETWEEN 0 AND 10 AND v <> 0";
    EXPECT_EQ(run_statement(by_index, next, "t", false), run_statement(by_scan, next, "t", true));
  }
}

// Replaces the tree of every index of `table` with an empty one, so that a
// statement that reads through an index finds nothing.
void empty_index_trees(SqlDb& db, const std::string& table) {
  for (const auto& idx : db.catalog->get_indexes(table)) {
    auto tree = storage::BTree::create(db.pool);
    ASSERT_TRUE(tree.ok());
    db.catalog->update_index_root(table, idx.name, tree->root_page_id());
  }
}

TEST(KeyedWriteTest, TheIndexIsReadWhereItApplies) {
  SqlDb db;
  db.exec(
      "CREATE TABLE p (id INT, n INT); CREATE INDEX p_id ON p (id);"
      "INSERT INTO p VALUES (1, 1), (2, 2), (3, 3);"
      "CREATE TABLE c (pid INT REFERENCES p (id)); CREATE INDEX c_pid ON c (pid);"
      "INSERT INTO c VALUES (1); CREATE TABLE d (pid INT); INSERT INTO d VALUES (1)");
  empty_index_trees(db, "p");
  empty_index_trees(db, "c");
  // Through the (now empty) trees nothing is found...
  for (const char* join : {"SELECT COUNT(*) FROM c JOIN p ON c.pid = p.id",
                           "SELECT COUNT(*) FROM p JOIN d ON d.pid = p.id"}) {
    SCOPED_TRACE(join);
    EXPECT_EQ(db.run(join)->rows, (std::vector<Row>{{I(0)}}));
    ScanOnly scan;
    EXPECT_EQ(db.run(join)->rows, (std::vector<Row>{{I(1)}}));
  }
  EXPECT_EQ(db.run("UPDATE p SET n = 0 WHERE id = 2")->rows_affected, 0u);
  EXPECT_EQ(db.error_of("INSERT INTO c VALUES (2)"),
            "FOREIGN KEY constraint 'FK_pid_id' violated on 'c'");
  EXPECT_EQ(db.run("DELETE FROM p WHERE id = 1")->rows_affected, 0u);
  EXPECT_EQ(db.run("UPDATE p SET n = 5 WHERE id = 4 - 1")->rows_affected, 0u);
  EXPECT_EQ(db.run("DELETE FROM p WHERE n = 1")->rows_affected, 1u);
  // ...while the full reads find the rows.
  ScanOnly scan;
  EXPECT_EQ(db.run("UPDATE p SET n = 0 WHERE id = 2")->rows_affected, 1u);
  EXPECT_EQ(db.run("INSERT INTO c VALUES (2)")->rows_affected, 1u);
  EXPECT_EQ(db.error_of("DELETE FROM p WHERE n = 0"),
            "FOREIGN KEY constraint 'FK_pid_id' prevents deleting referenced row from 'p'");
  EXPECT_EQ(db.run("SELECT COUNT(*) FROM c JOIN p ON c.pid = p.id")->rows,
            (std::vector<Row>{{I(1)}}));
}

TEST(ForeignKeyIndexTest, AnswersAndMessagesAreTheScansWithOrWithoutIndexes) {
  // Each statement in turn, on one database; every outcome compared.
  const std::vector<std::string> script = {
      "INSERT INTO c VALUES (1, 1), (2, 2), (3, NULL)",
      "INSERT INTO c VALUES (4, 9)",
      "INSERT INTO c VALUES (5, 1.0)",
      "INSERT INTO c VALUES (6, '1')",
      "INSERT INTO c VALUES (7, 2), (8, 4)",
      "UPDATE c SET pid = 3 WHERE id = 1",
      "UPDATE c SET pid = 8 WHERE id = 2",
      "DELETE FROM p WHERE id = 4",
      "DELETE FROM p WHERE id = 1",
      "DELETE FROM p WHERE id = 2",
      "UPDATE p SET id = 20 WHERE id = 2",
      "UPDATE p SET id = 40, x = 'z' WHERE id = 4",
      "UPDATE p SET x = 'same key' WHERE id = 3",
      "UPDATE p SET id = 30 WHERE id = 3",
      "INSERT INTO p VALUES (5.0, 'f')",
      "INSERT INTO c VALUES (9, 5)",
      "DELETE FROM c WHERE id = 5",
      "DELETE FROM p WHERE id = 1",
      "UPDATE c SET pid = NULL",
      "DELETE FROM p",
  };
  for (const std::string index_on : {"", "p", "c", "pc"}) {
    SCOPED_TRACE("indexes on: " + index_on);
    SqlDb by_index, by_scan;
    for (SqlDb* db : {&by_index, &by_scan}) {
      db->exec(
          "CREATE TABLE p (id INT, x VARCHAR(20)); INSERT INTO p VALUES (1, 'a'), (2, 'b'),"
          "(3, 'c'), (4, 'd');"
          "CREATE TABLE c (id INT, pid INT REFERENCES p (id))");
      if (index_on.find('p') != std::string::npos) db->exec("CREATE INDEX p_id ON p (id)");
      if (index_on.find('c') != std::string::npos) db->exec("CREATE INDEX c_pid ON c (pid)");
    }
    for (const std::string& sql : script) {
      SCOPED_TRACE(sql);
      const Outcome scanned = run_statement(by_scan, sql, "c", true);
      const Outcome indexed = run_statement(by_index, sql, "c", false);
      EXPECT_EQ(indexed, scanned);
      EXPECT_EQ(by_index.rows("p"), by_scan.rows("p"));
    }
  }
  // The messages themselves, once.
  SqlDb db;
  db.exec(
      "CREATE TABLE p (id INT); CREATE INDEX p_id ON p (id); INSERT INTO p VALUES (1), (2);"
      "CREATE TABLE c (pid INT, CONSTRAINT fk_c FOREIGN KEY (pid) REFERENCES p (id));"
      "CREATE INDEX c_pid ON c (pid); INSERT INTO c VALUES (1), (1.0)");
  const ErrorCase errors[] = {
      {"INSERT INTO c VALUES (3)", "FOREIGN KEY constraint 'fk_c' violated on 'c'"},
      {"INSERT INTO c VALUES ('2')", "FOREIGN KEY constraint 'fk_c' violated on 'c'"},
      {"DELETE FROM p WHERE id = 1",
       "FOREIGN KEY constraint 'fk_c' prevents deleting referenced row from 'p'"},
      {"UPDATE p SET id = 5 WHERE id = 1",
       "FOREIGN KEY constraint 'fk_c' prevents updating referenced row in 'p'"},
  };
  db.expect_errors(errors);
  EXPECT_EQ(db.run("DELETE FROM p WHERE id = 2")->rows_affected, 1u);
}

// Long runs of equal keys: t.k holds runs of 1, 2 and 1,000 rows, e.k one
// key in every row, c.pid 1,000 children of one parent. Each statement in
// turn, through the indexes and reading whole tables: the same rows, counts
// and first errors, and afterwards every key's rows found alike both ways,
// equal keys in storage order.
TEST(RepeatedKeyIndexTest, RunsOfEqualKeysGiveWhatTheScanGives) {
  auto make = [](SqlDb& db) {
    db.exec(
        "CREATE TABLE t (id INT, k INT, v INT, s VARCHAR(400)); CREATE INDEX t_k ON t (k);"
        "CREATE TABLE e (id INT, k INT, v INT); CREATE INDEX e_k ON e (k);"
        "CREATE TABLE p (id INT); INSERT INTO p VALUES (1), (2), (3);"
        "CREATE TABLE c (id INT, pid INT REFERENCES p (id)); CREATE INDEX c_pid ON c (pid)");
    std::string t_rows, e_rows, c_rows;
    for (int i = 0; i < 1003; ++i) {
      const int k = i == 500 ? 1 : (i == 3 || i == 900) ? 2 : 3;
      const std::string sep = i ? ", " : "";
      t_rows += sep + "(" + std::to_string(i) + ", " + std::to_string(k) + ", " +
                std::to_string(i) + ", '" + std::string(static_cast<size_t>(i % 40), 's') + "')";
      e_rows += sep + "(" + std::to_string(i) + ", 7, " + std::to_string(i) + ")";
      c_rows += sep + "(" + std::to_string(i) + ", " + std::to_string(k == 3 ? 1 : k) + ")";
    }
    db.exec("INSERT INTO t VALUES " + t_rows);
    db.exec("INSERT INTO e VALUES " + e_rows);
    db.exec("INSERT INTO c VALUES " + c_rows);
  };
  struct Step {
    std::string table;  // whose rows are compared
    std::string sql;
  };
  const std::vector<Step> script = {
      {"t", "UPDATE t SET v = v + 1 WHERE k = 3"},
      {"t", "DELETE FROM t WHERE k = 3 AND id BETWEEN 400 AND 600"},
      {"t", "UPDATE t SET k = 2 WHERE k = 3 AND id % 10 = 0"},
      {"t", "UPDATE t SET s = s || '" + std::string(300, 'y') + "' WHERE k = 3 AND id < 200"},
      {"t", "UPDATE t SET k = 3 WHERE k = 2 AND id < 100"},
      {"t", "UPDATE t SET v = 10 / (id - 701) WHERE k = 3"},
      {"t", "DELETE FROM t WHERE k = 1"},
      {"t", "UPDATE t SET k = 1 WHERE k = 2"},
      {"t", "INSERT INTO t SELECT id + 2000, k, v, s FROM t WHERE k = 3 AND id < 50"},
      {"e", "UPDATE e SET v = v + 1 WHERE k = 7"},
      {"e", "DELETE FROM e WHERE k = 7 AND id % 3 = 1"},
      {"e", "UPDATE e SET k = 8 WHERE k = 7 AND id > 700"},
      {"e", "UPDATE e SET v = 1 / (id - 900) WHERE k = 8"},
      {"e", "DELETE FROM e WHERE k = 7"},
      {"c", "DELETE FROM p WHERE id = 1"},
      {"c", "DELETE FROM c WHERE pid = 1 AND id BETWEEN 100 AND 899"},
      {"c", "UPDATE c SET pid = 2 WHERE pid = 1 AND id < 50"},
      {"c", "UPDATE c SET pid = 9 WHERE pid = 1"},
      {"c", "DELETE FROM c WHERE pid = 1"},
      {"c", "DELETE FROM p WHERE id = 1"},
      {"c", "DELETE FROM p WHERE id = 2"},
  };
  SqlDb by_index(64), by_scan(64);  // fewer frames than pages
  make(by_index);
  make(by_scan);
  for (const Step& step : script) {
    SCOPED_TRACE(step.sql);
    const Outcome scanned = run_statement(by_scan, step.sql, step.table, true);
    const Outcome indexed = run_statement(by_index, step.sql, step.table, false);
    EXPECT_EQ(indexed, scanned);
    EXPECT_EQ(by_index.rows("p"), by_scan.rows("p"));
    for (const char* table : {"t", "e"}) {
      for (int key = 0; key <= 9; ++key) {
        for (const char* what : {"id, v", "COUNT(*)"}) {
          const std::string select = std::string("SELECT ") + what + " FROM " + table +
                                     " WHERE k = " + std::to_string(key);
          auto indexed_rows = by_index.run(select);
          std::optional<ScanOnly> scan(std::in_place);
          auto scanned_rows = by_scan.run(select);
          scan.reset();
          ASSERT_TRUE(indexed_rows.ok() && scanned_rows.ok()) << select;
          ASSERT_EQ(indexed_rows->rows, scanned_rows->rows) << select;
        }
      }
    }
  }
}

// Runs `sql` on both databases, the second reading whole tables, and
// expects the same headers and rows in the same order, or the same error;
// gives the error.
std::string expect_same_answers(SqlDb& by_index, SqlDb& by_scan, const std::string& sql) {
  SCOPED_TRACE(sql);
  auto indexed = by_index.run(sql);
  std::optional<ScanOnly> scan(std::in_place);
  auto scanned = by_scan.run(sql);
  scan.reset();
  EXPECT_EQ(indexed.ok(), scanned.ok()) << (indexed.ok() ? scanned.error() : indexed.error());
  if (!indexed.ok() || !scanned.ok()) {
    if (!indexed.ok() && !scanned.ok()) {
      EXPECT_EQ(indexed.error(), scanned.error());
    }
    return indexed.ok() ? std::string(scanned.error()) : std::string(indexed.error());
  }
  EXPECT_EQ(indexed->columns, scanned->columns);
  EXPECT_EQ(indexed->rows, scanned->rows);
  return {};
}

TEST(IndexJoinTest, JoinsThroughAnIndexGiveTheRowsOfFullReads) {
  auto make = [](SqlDb& db) {
    db.exec(
        "CREATE TABLE p (id INT, name VARCHAR(20)); CREATE INDEX p_id ON p (id);"
        "CREATE TABLE s (pid INT, tag VARCHAR(10));"
        "CREATE TABLE q (pid INT, w INT); CREATE INDEX q_pid ON q (pid);"
        "CREATE TABLE s2 (pid INT, tag VARCHAR(10))");
    std::string rows;
    for (int i = 1; i <= 120; ++i)
      rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(i % 30) + ", 'n" +
              std::to_string(i) + "')";
    db.exec("INSERT INTO p VALUES " + rows);
    db.exec(
        "INSERT INTO s VALUES (3, 'a'), (NULL, 'b'), (7, 'c'), (3, 'd'), (99, 'e'), (0, 'f'),"
        "('7', 'g'), (-1, 'h'), (12, 'i')");
    db.exec("INSERT INTO q VALUES (3, 1), (7, 2), (3, 3), (12, 4)");
    db.exec(
        "INSERT INTO s2 VALUES (3, 'a'), (NULL, 'b'), (7, 'c'), (3, 'd'), (99, 'e'), (0, 'f'),"
        "(-1, 'h'), (29, 'i')");
  };
  const std::vector<std::string> queries = {
      "SELECT * FROM s JOIN p ON s.pid = p.id",
      "SELECT * FROM s JOIN p ON p.id = s.pid",
      "SELECT s.tag, p.name FROM s LEFT JOIN p ON s.pid = p.id",
      "SELECT * FROM s JOIN p ON s.pid = p.id AND p.name <> 'n3'",
      "SELECT * FROM s LEFT JOIN p ON s.pid = p.id AND p.name LIKE 'n1%'",
      "SELECT COUNT(*) FROM s JOIN p ON s.pid = p.id",
      "SELECT p.name, COUNT(*) FROM s JOIN p ON s.pid = p.id GROUP BY p.name",
      "SELECT * FROM s JOIN p ON s.pid = p.id JOIN q ON q.pid = p.id",
      "SELECT * FROM s JOIN p ON s.pid = p.id WHERE p.id > 3 ORDER BY p.name DESC",
      // Each row of p probes q; p's rows outnumber the probes a small q
      // is worth, so q is read whole part way through.
      "SELECT * FROM p JOIN q ON q.pid = p.id",
      "SELECT * FROM p a JOIN p b ON a.id = b.id",
      // Grouped by the probed table's columns, its rows first probed, then
      // read whole: each group gathers the rows of both phases.
      "SELECT q.pid, q.w, COUNT(*), SUM(p.id) FROM p JOIN q ON q.pid = p.id GROUP BY q.pid, q.w",
      "SELECT b.id, b.name, COUNT(*), MIN(a.name) FROM p a JOIN p b ON a.id = b.id "
      "GROUP BY b.id, b.name ORDER BY b.id",
      // A Float key: the index cannot answer it, the table is read after all.
      "WITH x AS (SELECT 3.0 AS k) SELECT * FROM x JOIN p ON x.k = p.id",
      // The indexed table first: only its rows that can join are read (s2
      // holds Ints and NULL; s holds a text, so p is read whole).
      "SELECT * FROM p JOIN s2 ON s2.pid = p.id",
      "SELECT * FROM p JOIN s ON s.pid = p.id",
      "SELECT p.name, s2.tag FROM p JOIN s2 ON p.id = s2.pid AND s2.tag <> 'a' WHERE p.id < 20",
      "SELECT COUNT(*), SUM(p.id) FROM p JOIN s2 ON s2.pid = p.id LEFT JOIN q ON q.pid = s2.pid",
      "SELECT p.id, COUNT(*) FROM p JOIN s2 ON s2.pid = p.id GROUP BY p.id",
      "SELECT * FROM p LEFT JOIN s2 ON s2.pid = p.id",
      "SELECT * FROM s RIGHT JOIN p ON s.pid = p.id",
      "SELECT * FROM s FULL JOIN p ON s.pid = p.id",
  };
  SqlDb by_index, by_scan;
  make(by_index);
  make(by_scan);
  for (const std::string& sql : queries) expect_same_answers(by_index, by_scan, sql);
  // A Float key part way through the left rows.
  for (SqlDb* db : {&by_index, &by_scan}) db->exec("INSERT INTO s VALUES (7.0, 'j'), (3, 'k')");
  const std::string sql = "SELECT s.tag, p.name FROM s JOIN p ON s.pid = p.id";
  auto indexed = by_index.run(sql);
  ScanOnly scan;
  auto scanned = by_scan.run(sql);
  ASSERT_TRUE(indexed.ok() && scanned.ok());
  EXPECT_EQ(indexed->rows, scanned->rows);
}

// Every shape of SELECT that finds its rows through an index (aggregates,
// least and greatest values read from the tree's ends, ORDER BY with TOP
// read in key order, WHERE terms applied before a join, correlated EXISTS)
// gives exactly the rows, in the same order, that reading whole tables
// gives, and the same first error.
TEST(IndexSelectTest, EveryShapeGivesWhatTheScanGives) {
  auto make = [](SqlDb& db) {
    db.exec(
        "CREATE TABLE t (id INT, pid INT, flag INT, u INT, v INT);"
        "CREATE INDEX t_pid ON t (pid); CREATE INDEX t_flag ON t (flag); CREATE INDEX t_u ON t (u);"
        "CREATE TABLE p (id INT, name VARCHAR(20)); CREATE INDEX p_id ON p (id);"
        "CREATE TABLE n (k INT, v INT); CREATE INDEX n_k ON n (k)");
    for (int chunk = 0; chunk < 6; ++chunk) {
      std::string rows;
      for (int i = chunk * 500; i < (chunk + 1) * 500; ++i)
        rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " +
                std::to_string(i % 50) + ", " + std::to_string(i % 2) + ", " +
                std::to_string((i * 7) % 3001) + ", " + std::to_string(i) + ")";
      db.exec("INSERT INTO t VALUES " + rows);
    }
    std::string parents;
    for (int i = 1; i <= 70; ++i)
      parents += std::string(parents.empty() ? "" : ", ") + "(" + std::to_string(i % 60) + ", 'n" +
                 std::to_string(i) + "')";
    db.exec("INSERT INTO p VALUES " + parents + ", (NULL, 'none')");
    db.exec("INSERT INTO n VALUES (5, 1), (NULL, 2), (-4, 3), (9, 4), (5, 5), (NULL, 6)");
  };
  const std::vector<std::string> queries = {
      "SELECT COUNT(*) FROM t WHERE pid = 7",
      "SELECT COUNT(*) FROM t WHERE u = 700",
      "SELECT COUNT(*), SUM(v), AVG(v), MIN(v), MAX(v) FROM t WHERE u BETWEEN 100 AND 400",
      "SELECT COUNT(*) FROM t WHERE pid IN (3, 4, 99) AND v > 100",
      "SELECT pid, COUNT(*), SUM(u) FROM t WHERE pid IN (1, 2, 3) GROUP BY pid",
      "SELECT DISTINCT pid FROM t WHERE u < 200",
      "SELECT * FROM t WHERE pid = 3 AND u > 1000",
      "SELECT * FROM t WHERE flag = 1 AND v < 40",
      "SELECT COUNT(*) FROM t WHERE pid BETWEEN 0 AND 39",
      "SELECT MIN(u), MAX(u) FROM t",
      "SELECT MAX(u) AS top FROM t WHERE u < 1500",
      "SELECT MIN(pid) FROM t WHERE flag = 0",
      "SELECT MAX(pid) FROM t WHERE v > 2990",
      "SELECT MIN(u) FROM t WHERE v < 0",
      "SELECT MIN(k), MAX(k) FROM n",
      "SELECT TOP 10 id, v FROM t WHERE pid = 3 ORDER BY id",
      "SELECT TOP 10 id, v FROM t WHERE pid = 3 ORDER BY id DESC",
      "SELECT TOP 5 * FROM t ORDER BY u",
      "SELECT TOP 5 * FROM t ORDER BY u DESC",
      "SELECT TOP 7 id, pid FROM t ORDER BY pid DESC",
      "SELECT TOP 7 id, pid, v FROM t ORDER BY pid, v DESC",
      "SELECT TOP 5 id, u FROM t WHERE v > 1000 ORDER BY u DESC",
      "SELECT id, u FROM t ORDER BY u OFFSET 3 ROWS FETCH NEXT 4 ROWS ONLY",
      "SELECT TOP 3 * FROM n ORDER BY k",
      "SELECT TOP 3 * FROM n ORDER BY k DESC",
      "SELECT TOP 5 1 / (v - 3) FROM t ORDER BY u",
      "SELECT TOP 3 id FROM t",
      "SELECT TOP 3 id FROM t WHERE flag = 1",
      "SELECT TOP 0 id FROM t ORDER BY u",
      "SELECT COUNT(*) FROM p JOIN t ON t.pid = p.id WHERE p.id = 5",
      "SELECT p.name, t.v FROM p JOIN t ON t.pid = p.id WHERE p.id = 5 AND t.v > 100",
      "SELECT p.name, t.v FROM p LEFT JOIN t ON t.pid = p.id WHERE p.id = 55",
      "SELECT p.name, t.v FROM p LEFT JOIN t ON t.pid = p.id AND t.v < 50 WHERE p.id < 3",
      "SELECT p.name FROM p FULL JOIN t ON t.pid = p.id WHERE p.id = 2",
      "SELECT p.id FROM p WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)",
      "SELECT p.id FROM p WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)",
      "SELECT p.id FROM p WHERE p.id = 20 AND EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)",
      "SELECT p.id FROM p WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = p.id AND t.v > 2990)",
      "SELECT p.id FROM p WHERE EXISTS (SELECT 1 FROM t WHERE t.u = 5)",
      "SELECT COUNT(*) FROM t WHERE pid = 'x'",
      "SELECT COUNT(*) FROM t WHERE pid = NULL",
      "SELECT COUNT(*) FROM t WHERE pid > 2.5",
  };
  SqlDb by_index, by_scan;
  make(by_index);
  make(by_scan);
  auto compare = [&](const std::string& sql) {
    // Only the division fails, and it must fail both ways.
    const std::string error = expect_same_answers(by_index, by_scan, sql);
    if (!error.empty()) {
      EXPECT_NE(sql.find("1 / (v - 3)"), std::string::npos) << error;
    }
  };
  for (const std::string& sql : queries) compare(sql);
  // Rows moved by UPDATE, a text among the keys, then the same again.
  for (SqlDb* db : {&by_index, &by_scan})
    db->exec(
        "UPDATE t SET u = u + 5000 WHERE id % 7 = 0; DELETE FROM t WHERE id % 11 = 0;"
        "INSERT INTO n VALUES ('7', 7)");
  for (const std::string& sql : queries) compare(sql);
}

// A whole-table read filters its rows a page at a time, worked out on Ints
// where it can: over many pages, with NULL, Floats (whole and not), texts
// and Ints at the range's edge in the compared column, it gives what the
// same filter gives evaluated node by node (a LIKE beside it keeps the
// whole filter off the Int form), and an output that fails on one row in
// the middle of a page fails the same, unless a TOP ends the read before.
TEST(ForcedScanTest, IntFiltersGiveTheRowsAndErrorsOfTheNodes) {
  SqlDb db;
  db.exec("CREATE TABLE w (id INT, a INT, b INT, s VARCHAR(40)); CREATE INDEX w_a ON w (a)");
  for (int chunk = 0; chunk < 6; ++chunk) {
    std::string rows;
    for (int i = chunk * 500; i < (chunk + 1) * 500; ++i) {
      std::string a = std::to_string(i % 1000);
      if (i % 37 == 0) a = "NULL";
      if (i % 53 == 0) a = std::to_string(i % 1000) + ".0";
      if (i % 59 == 0) a = "2.5";
      if (i % 71 == 0) a = "'12'";
      if (i % 97 == 0) a = "9223372036854775807";
      if (i % 101 == 0) a = "-9223372036854775807 - 1";
      rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " + a + ", " +
              std::to_string(i % 7 - 3) + ", 'row " + std::to_string(i) + "')";
    }
    db.exec("INSERT INTO w VALUES " + rows);
  }
  const std::vector<std::string> filters = {
      "a + 0 = 12",
      "a + 0 < 10",
      "a + 1 > 998",
      "a - b BETWEEN 100 AND 110",
      "a + 0 NOT BETWEEN 2 AND 997",
      "-a = -500 OR b * a = 3",
      "NOT (a + 0 <> 250) AND b = 1",
      "a * 2 >= 1990",
      "a + 0 = 500 + 1",
      "a = 2.5 OR a + 0 = 3",
      "a = '12'",
  };
  for (const std::string& f : filters) {
    for (const std::string& select : {std::string("SELECT id, a, b FROM w WHERE "),
                                      std::string("SELECT COUNT(*) FROM w WHERE "),
                                      std::string("SELECT TOP 3 id FROM w WHERE ")}) {
      const std::string sql = select + f;
      SCOPED_TRACE(sql);
      auto ints = db.run(sql);
      auto nodes = db.run(select + "(" + f + ") AND s LIKE 'row%'");
      ASSERT_TRUE(ints.ok()) << ints.error();
      ASSERT_TRUE(nodes.ok()) << nodes.error();
      EXPECT_EQ(ints->rows, nodes->rows);
    }
  }
  // a is 500 on the rows with id 500, 1500 and 2500: the division fails there.
  for (const char* sql : {"SELECT id, 10 / (a - 500) FROM w WHERE a + 0 >= 0",
                          "SELECT id, 10 / (a - 500) FROM w WHERE (a + 0 >= 0) AND s LIKE 'r%'"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(db.error_of(sql), "division by zero");
  }
  auto top = db.run("SELECT TOP 400 id, 10 / (a - 500) FROM w WHERE a + 0 >= 0");
  ASSERT_TRUE(top.ok()) << top.error();
  EXPECT_EQ(top->rows.size(), 400u);
}

// With the trees emptied behind the catalog's back, what each shape finds
// shows that it read the index: nothing.
TEST(IndexSelectTest, EveryShapeReadsTheIndex) {
  SqlDb db;
  db.exec(
      "CREATE TABLE t (id INT, pid INT, u INT); CREATE INDEX t_pid ON t (pid);"
      "CREATE INDEX t_u ON t (u); INSERT INTO t VALUES (1, 1, 10), (2, 1, 20), (3, 2, 30);"
      "CREATE TABLE p (id INT); CREATE INDEX p_id ON p (id); INSERT INTO p VALUES (1), (2)");
  empty_index_trees(db, "t");
  empty_index_trees(db, "p");
  const Row null_row{catalog::Value::Null()};
  const struct {
    const char* sql;
    std::vector<Row> by_index, by_scan;
  } cases[] = {
      {"SELECT COUNT(*) FROM t WHERE pid = 1", {{I(0)}}, {{I(2)}}},
      {"SELECT SUM(u) FROM t WHERE u BETWEEN 10 AND 20", {null_row}, {{I(30)}}},
      {"SELECT MIN(u), MAX(u) FROM t",
       {{catalog::Value::Null(), catalog::Value::Null()}},
       {{I(10), I(30)}}},
      {"SELECT TOP 1 id FROM t ORDER BY u DESC", {}, {{I(3)}}},
      {"SELECT COUNT(*) FROM p JOIN t ON t.pid = p.id WHERE p.id = 1", {{I(0)}}, {{I(2)}}},
      {"SELECT id FROM p WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = p.id)", {}, {{I(1)}, {I(2)}}},
      // Keys written as expressions are keys too.
      {"SELECT COUNT(*) FROM t WHERE pid = 0 + 1", {{I(0)}}, {{I(2)}}},
      {"SELECT SUM(u) FROM t WHERE u BETWEEN 10 AND 10 + CAST('10' AS INT)", {null_row}, {{I(30)}}},
      {"SELECT COUNT(*) FROM p JOIN t ON t.pid = p.id + 0 WHERE p.id = 1", {{I(0)}}, {{I(2)}}},
      {"SELECT COUNT(*) FROM p LEFT JOIN t ON t.u = p.id * 10 WHERE p.id + 0 = 1",
       {{I(1)}},
       {{I(1)}}},
      {"SELECT COUNT(t.id) FROM p LEFT JOIN t ON t.u = p.id * 10", {{I(0)}}, {{I(2)}}},
      {"SELECT id FROM p WHERE EXISTS (SELECT 1 FROM t WHERE t.pid = p.id - 1 + 1)",
       {},
       {{I(1)}, {I(2)}}},
      {"SELECT id FROM p WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.u = p.id * 10)",
       {{I(1)}, {I(2)}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto indexed = db.run(c.sql);
    ASSERT_TRUE(indexed.ok()) << indexed.error();
    EXPECT_EQ(indexed->rows, c.by_index);
    ScanOnly scan;
    auto scanned = db.run(c.sql);
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    EXPECT_EQ(scanned->rows, c.by_scan);
  }
}

// A correlated EXISTS whose index range is literals alone keeps the rows it
// read for the first outer row; each later outer row must still compare
// every kept row as the WHERE does: a Float equal to a whole number, a
// text, NULL in the other compared column, against its forced-scan twin.
TEST(KeptRowsTest, ComparedAsTheScanCompares) {
  const char* const kAmounts[] = {"10.0, 20.5, 15 * 2.0", "10, 30, NULL", "'10', 30.0, 20.5"};
  const char* const kQueries[] = {
      "SELECT o.id FROM orders o WHERE EXISTS (SELECT 1 FROM pay p WHERE {r} = 1 AND "
      "p.amount = o.region)",
      "SELECT o.id FROM orders o WHERE NOT EXISTS (SELECT 1 FROM pay p WHERE {r} = 1 AND "
      "p.amount = o.region)",
      "SELECT o.id FROM orders o WHERE EXISTS (SELECT 1 FROM pay p WHERE {r} IN (1, 2) AND "
      "p.amount = o.region)",
      "SELECT o.id FROM orders o WHERE EXISTS (SELECT 1 FROM pay p WHERE {r} = 1 AND "
      "p.amount IN (o.region, -1))",
      "SELECT o.id FROM orders o WHERE EXISTS (SELECT 1 FROM pay p WHERE {r} = 1 AND "
      "o.region = p.amount AND p.amount > 0)",
  };
  for (const char* amounts : kAmounts) {
    SqlDb db;
    std::string values;
    for (std::string_view rest = amounts; !rest.empty();) {
      const std::size_t comma = rest.find(", ");
      values += std::string(values.empty() ? "" : ", ") + "(1, " +
                std::string(rest.substr(0, comma)) + ")";
      rest = comma == std::string_view::npos ? "" : rest.substr(comma + 2);
    }
    db.exec(
        "CREATE TABLE orders (id INT, region INT); CREATE TABLE pay (region INT, amount FLOAT);"
        "CREATE INDEX ipr ON pay (region);"
        "INSERT INTO orders VALUES (1, 10), (2, 20), (3, 30), (4, NULL);"
        "INSERT INTO pay VALUES " +
        values + ", (2, 20)");
    for (std::string sql : kQueries) {
      std::string twin = sql;
      sql.replace(sql.find("{r}"), 3, "p.region");
      twin.replace(twin.find("{r}"), 3, "p.region + 0");
      SCOPED_TRACE(std::string(amounts) + ": " + sql);
      auto keyed = db.run(sql), scanned = db.run(twin);
      ASSERT_TRUE(keyed.ok()) << keyed.error();
      ASSERT_TRUE(scanned.ok()) << scanned.error();
      EXPECT_EQ(keyed->rows, scanned->rows);
    }
  }
}

// A tree's count of a range is exact and its estimate near it: exact where
// both ends fall in one leaf or in neighbours; entry_after lands where a read
// of the range would.
TEST(IndexEstimateTest, CountsAndEstimatesOfRanges) {
  SqlDb db;
  auto tree = storage::BTree::create(db.pool);
  ASSERT_TRUE(tree.ok()) << tree.error();
  // Keys 0..59 in runs of 400 (several leaves each), then 20,000 unique keys.
  for (int i = 0; i < 24000; ++i)
    ASSERT_TRUE(tree->insert(i / 400, static_cast<storage::PageId>(100 + i % 97),
                             static_cast<storage::SlotId>(i))
                    .ok());
  for (int i = 0; i < 20000; ++i)
    ASSERT_TRUE(tree->insert(1000 + i * 7 % 20000, 5, static_cast<storage::SlotId>(i)).ok());
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::int64_t, std::int64_t> ranges[] = {
      {5, 5},       {0, 0},       {59, 59},      {60, 999},     {1000, 1000},
      {1000, 1009}, {1500, 1600}, {2000, 12000}, {kMin, 100},   {30, kMax},
      {kMin, kMax}, {7, 3},       {-50, -1},     {20999, kMax}, {21000, kMax}};
  for (const auto& [low, high] : ranges) {
    SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
    auto all = tree->range_scan(low, high);
    auto count = tree->count_range(low, high);
    auto estimate = tree->estimate_range(low, high);
    ASSERT_TRUE(all.ok() && count.ok() && estimate.ok());
    const std::uint64_t exact = all->size();
    EXPECT_EQ(*count, exact);
    const double off = std::abs(static_cast<double>(*estimate) - static_cast<double>(exact));
    if (exact < 100) {
      EXPECT_EQ(*estimate, exact);  // within two neighbouring leaves at most
    }
    EXPECT_LE(off, std::max<double>(exact / 4.0, 600.0)) << "estimated " << *estimate;
    for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, exact / 2, exact, exact + 3}) {
      auto at = tree->entry_after(storage::first_of_key(low), high, n);
      ASSERT_TRUE(at.ok());
      if (n < exact) {
        ASSERT_TRUE(at->has_value()) << n;
        EXPECT_EQ(**at, (*all)[n]) << n;
      } else {
        EXPECT_FALSE(at->has_value()) << n;
      }
    }
  }
}

// Of two pinned indexes the one whose ranges hold fewer entries is read,
// however many keys each range spans.
TEST(IndexEstimateTest, TheChooserTakesTheIndexWithFewerEntries) {
  SqlDb db;
  db.exec(
      "CREATE TABLE t (id INT, pid INT, u INT); CREATE INDEX t_pid ON t (pid);"
      "CREATE INDEX t_u ON t (u)");
  for (int start = 0; start < 6000; start += 1000) {
    std::string values;
    for (int i = start; i < start + 1000; ++i)
      values += (i > start ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 10) +
                ", " + std::to_string(i * 7 % 6000) + ")";
    db.exec("INSERT INTO t VALUES " + values);
  }
  const catalog::TableSchema t = db.schema("t");
  const Executor ex = db.executor();
  const ExecutorDatabase reads(ex);
  const EntryCount entries = entry_estimate(reads);
  const struct {
    const char* where;
    const char* column;  // the index read
  } cases[] = {
      {"pid = 3 AND u < 40", "u"},    // 600 entries against 40 over an open lower bound
      {"pid = 3 AND u > 40", "pid"},  // 600 against 5,959
      {"u BETWEEN 0 AND 5999 AND pid IN (1, 2)", "pid"},
      {"pid BETWEEN 0 AND 9 AND u IN (5, 6, 7)", "u"},
      {"pid = 3 AND u >= 5990", "u"},
      {"pid = 99 AND u < 3000", "pid"},  // no entry at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto parsed = sql::parse_batch(std::string("SELECT 1 FROM t WHERE ") + c.where);
    ASSERT_TRUE(parsed.ok());
    const auto& where = *parsed->front().get_if<sql::SelectStmt>()->where_clause;
    const ColumnOf column_of = [&](const sql::Expr& e) -> std::optional<std::size_t> {
      const auto* col = e.get_if<sql::Expr::Column>();
      return col ? t.col_index(col->name) : std::nullopt;
    };
    const IsKnown is_known = [](const sql::Expr& e) { return int_literal(e).has_value(); };
    const ValueOf value_of = [](const sql::Expr& e) -> Result<catalog::Value> {
      return catalog::Value::Int(*int_literal(e));
    };
    auto chosen = choose_index(t, pins_of(where, column_of, is_known), value_of, &entries);
    ASSERT_TRUE(chosen.ok() && chosen->has_value());
    EXPECT_EQ((*chosen)->index->column, c.column);
  }
}

// One column's pins together: an equality to one key narrows the bounds the
// way a one-key list does, with other lists, bounds, NULL and a value that
// cannot be a key.
TEST(KeyRangesTest, OneColumnsPinsTogether) {
  const struct {
    const char* where;
    std::optional<std::vector<KeyRange>> ranges;  // none: the index is not used
  } cases[] = {
      {"id = 5", std::vector<KeyRange>{{5, 5}}},
      {"id = -5", std::vector<KeyRange>{{-5, -5}}},
      {"id IN (5)", std::vector<KeyRange>{{5, 5}}},
      {"id = 5 AND id IN (3, 5, 7)", std::vector<KeyRange>{{5, 5}}},
      {"id IN (7, 3, 3) AND id = 3", std::vector<KeyRange>{{3, 3}}},
      {"id = 4 AND id IN (3, 5, 7)", std::vector<KeyRange>{}},
      {"id = 5 AND id > 5", std::vector<KeyRange>{}},
      {"id < 5 AND id = 5", std::vector<KeyRange>{}},
      {"id = 5 AND id >= 5 AND id <= 9", std::vector<KeyRange>{{5, 5}}},
      {"id = 5 AND id = 6", std::vector<KeyRange>{}},
      {"id = 5 AND id = 5", std::vector<KeyRange>{{5, 5}}},
      {"id = NULL", std::vector<KeyRange>{}},
      {"id = NULL AND id IN (1, 2)", std::vector<KeyRange>{}},
      {"id IN (1, NULL)", std::vector<KeyRange>{{1, 1}}},
      {"id IN (2, 9) AND id BETWEEN 1 AND 8", std::vector<KeyRange>{{2, 2}}},
      {"id > 2 AND id < 6", std::vector<KeyRange>{{3, 5}}},
      {"id = 'x'", std::nullopt},
      {"id = 5 AND id = 'x'", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto parsed = sql::parse_batch(std::string("SELECT 1 FROM t WHERE ") + c.where);
    ASSERT_TRUE(parsed.ok());
    const auto& where = *parsed->front().get_if<sql::SelectStmt>()->where_clause;
    const ColumnOf column_of = [](const sql::Expr& e) -> std::optional<std::size_t> {
      return e.get_if<sql::Expr::Column>() ? std::optional<std::size_t>(0) : std::nullopt;
    };
    const IsKnown is_known = [](const sql::Expr& e) {
      return int_literal(e).has_value() || e.get_if<sql::Expr::Literal>() != nullptr;
    };
    const ValueOf value_of = [](const sql::Expr& e) -> Result<catalog::Value> {
      if (auto i = int_literal(e)) return catalog::Value::Int(*i);
      const auto& v = e.get_if<sql::Expr::Literal>()->value;
      if (std::holds_alternative<sql::Expr::Null>(v)) return catalog::Value::Null();
      return catalog::Value::Text("not a key");
    };
    const std::vector<KeyPin> pins = pins_of(where, column_of, is_known);
    std::vector<const KeyPin*> of_column;
    for (const KeyPin& p : pins) of_column.push_back(&p);
    auto ranges = key_ranges(of_column, value_of);
    ASSERT_TRUE(ranges.ok());
    ASSERT_EQ(ranges->has_value(), c.ranges.has_value());
    if (!c.ranges) continue;
    ASSERT_EQ((*ranges)->size(), c.ranges->size());
    for (std::size_t i = 0; i < c.ranges->size(); ++i) {
      EXPECT_EQ((**ranges)[i].low, (*c.ranges)[i].low) << i;
      EXPECT_EQ((**ranges)[i].high, (*c.ranges)[i].high) << i;
    }
  }
}

}  // namespace
}  // namespace marlix::executor::testing
