// A name that does not exist fails a statement the same way on every path,
// whatever rows the path reads: a subquery in WHERE or ON naming a missing
// table or column, or a set operation of unequal widths, fails the statement
// also where an index finds no row to test, an EXISTS probe finds no entry,
// a filter before a join leaves no row or the table is empty. Each statement
// is run through the indexes, under ScanOnly, with the indexed column
// written `k + 0`, and over unindexed twins of the tables: all give the one
// answer, which for a name error is the full scan's error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "executor/index_lookup.h"
#include "result_text.h"
#include "sql_fixture.h"

namespace marlix::executor::testing {
namespace {

// t (k, v) and c (id, pid) with an index on k and on pid (t_i, c_i) and
// without (t_n, c_n); e (k, v) empty with and without an index; p (id, pk)
// the outer table, whose ids 3 and 4 have no child in c.
void make_tables(SqlDb& db) {
  db.exec(
      "CREATE TABLE t_i (k INT, v INT); CREATE TABLE c_i (id INT, pid INT);"
      "CREATE TABLE e_i (k INT, v INT); CREATE INDEX t_i_k ON t_i (k);"
      "CREATE INDEX c_i_pid ON c_i (pid); CREATE INDEX e_i_k ON e_i (k);"
      "CREATE TABLE t_n (k INT, v INT); CREATE TABLE c_n (id INT, pid INT);"
      "CREATE TABLE e_n (k INT, v INT)");
  for (const char* suffix : {"_i", "_n"}) {
    const std::string s = suffix;
    db.exec("INSERT INTO t" + s + " VALUES (1, 10), (2, 20), (3, 30), (NULL, 40);" +
            "INSERT INTO c" + s + " VALUES (1, 1), (2, 1), (3, 2), (4, 7)");
  }
  db.exec(
      "CREATE TABLE p (id INT, pk INT); INSERT INTO p VALUES (1, 1), (2, 2), (3, 3), (4, 4);"
      "CREATE TABLE sink (k INT, v INT)");
}

// A statement with {t}, {c}, {e}: the table (indexed or not); {k}, {pid}:
// its indexed column where a condition names it (`k + 0` in the forced-scan
// form).
std::string fill(std::string sql, bool indexed, bool forced) {
  auto put = [&](const std::string& from, const std::string& to) {
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
  };
  const std::string s = indexed ? "_i" : "_n";
  put("{t}", "t" + s);
  put("{c}", "c" + s);
  put("{e}", "e" + s);
  put("{k}", forced ? "k + 0" : "k");
  put("{pid}", forced ? "pid + 0" : "pid");
  return sql;
}

// "error: text", or the headers and rows (sorted: the paths may order
// rows differently where the statement does not).
std::string answer(SqlDb& db, const std::string& sql, bool scan) {
  std::optional<ScanOnly> forced;
  if (scan) forced.emplace();
  auto r = db.run(sql);
  if (!r.ok()) return "error: " + r.error();
  std::vector<std::string> rows = render(r->rows);
  std::sort(rows.begin(), rows.end());
  std::string out = join_headers(r->columns);
  for (const std::string& row : rows) out += " " + row;
  return out + " affected " + std::to_string(r->rows_affected);
}

// Every form of the statement gives `expected` (an error text), or when it
// is null, the same rows as the others and no error.
void expect_one_answer(SqlDb& db, const std::string& shape, const char* expected) {
  SCOPED_TRACE(shape);
  const std::string first = answer(db, fill(shape, true, false), false);
  if (expected != nullptr) {
    EXPECT_EQ(first, std::string("error: ") + expected);
  } else {
    EXPECT_NE(first.rfind("error: ", 0), 0u) << first;
  }
  for (bool indexed : {true, false})
    for (bool forced : {false, true})
      for (bool scan : {false, true}) {
        const std::string sql = fill(shape, indexed, forced);
        EXPECT_EQ(answer(db, sql, scan), first) << sql << (scan ? " (scan only)" : "");
      }
}

struct Case {
  const char* shape;
  const char* error;  // null: the statement is valid
};

// The subqueries that fail by their names, each put where no row may reach it.
const char* const kMissingTable = "SELECT 1 FROM nosuch";
const char* const kMissingColumn = "SELECT nosuch FROM {t}";
const char* const kUnequalUnion = "SELECT k FROM {t} UNION SELECT k, v FROM {t}";

std::string with(std::string shape, const std::string& sub) {
  const std::string mark = "{bad}";
  return shape.replace(shape.find(mark), mark.size(), sub);
}

TEST(NameCheckTest, SubqueryNameErrorsFailEveryPath) {
  SqlDb db;
  make_tables(db);
  // Where the subquery goes: after a key no index entry has, a key some
  // have, through an EXISTS probe whose key finds no entry, behind a filter
  // that leaves no row for the join, in an ON, over an empty table, nested
  // in a subquery over an empty table, in a common table expression, on
  // either side of a UNION, in a CASE branch no row takes, in an IN list,
  // and in INSERT ... SELECT.
  const std::vector<std::string> places = {
      "SELECT * FROM {t} WHERE {k} = 99 AND EXISTS ({bad})",
      "SELECT * FROM {t} WHERE {k} = 2 AND EXISTS ({bad})",
      "SELECT COUNT(*) FROM {t} WHERE {k} BETWEEN 50 AND 60 AND NOT EXISTS ({bad})",
      "SELECT * FROM p WHERE NOT EXISTS (SELECT 1 FROM {c} WHERE {c}.{pid} = p.id AND "
      "EXISTS ({bad}))",
      "SELECT * FROM p WHERE p.id = 4 AND EXISTS (SELECT 1 FROM {c} WHERE {c}.{pid} = p.id AND "
      "EXISTS ({bad}))",
      "SELECT p.id, {c}.id FROM p JOIN {c} ON {c}.pid = p.id + 6 WHERE p.pk = 99 AND "
      "EXISTS ({bad})",
      "SELECT * FROM {t} JOIN {c} ON {c}.{pid} = {t}.k AND EXISTS ({bad}) WHERE {t}.{k} = 99",
      "SELECT * FROM {t} LEFT JOIN {e} ON {e}.{k} = {t}.k AND EXISTS ({bad})",
      "SELECT * FROM {e} WHERE EXISTS ({bad})",
      "SELECT * FROM {e} WHERE {k} = 1 AND EXISTS ({bad})",
      "SELECT * FROM {t} WHERE EXISTS (SELECT 1 FROM {e} WHERE EXISTS ({bad}))",
      "WITH w AS (SELECT * FROM {t} WHERE {k} = 99 AND EXISTS ({bad})) SELECT * FROM w",
      "SELECT k FROM {t} WHERE {k} = 1 UNION SELECT k FROM {t} WHERE {k} = 99 AND EXISTS ({bad})",
      "SELECT * FROM {t} WHERE {k} = 99 AND CASE WHEN v > 1000 THEN EXISTS ({bad}) END",
      "SELECT * FROM {t} WHERE {k} = 99 OR NOT EXISTS ({bad})",
      "SELECT k FROM {t} WHERE {k} = 99 AND k IN (1, 2) AND EXISTS ({bad}) GROUP BY k",
      "INSERT INTO sink SELECT * FROM {t} WHERE {k} = 99 AND EXISTS ({bad})",
  };
  for (const std::string& place : places) {
    expect_one_answer(db, with(place, kMissingTable), "table 'nosuch' does not exist");
    expect_one_answer(db, with(place, kMissingColumn), "column 'nosuch' not found");
    expect_one_answer(db, with(place, kUnequalUnion),
                      "queries of a set operation must have the same number of columns: 1 and 2");
  }
  EXPECT_TRUE(db.rows("sink").empty());
}

TEST(NameCheckTest, OtherNameErrorsInSubqueries) {
  SqlDb db;
  make_tables(db);
  const std::vector<Case> cases = {
      // A correlated name that no enclosing query has.
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT 1 FROM {c} WHERE {c}.pid = {t}.nosuch)",
       "column 'nosuch' not found"},
      {"SELECT * FROM p WHERE EXISTS (SELECT 1 FROM {c} WHERE {c}.{pid} = p.id + 50 AND "
       "EXISTS (SELECT 1 FROM {t} WHERE {t}.k = q.id))",
       "column 'id' not found"},
      // An ON sees only the tables joined so far.
      {"SELECT * FROM p JOIN {c} ON {c}.pid = p.id + 50 AND EXISTS (SELECT 1 FROM {e} WHERE "
       "{e}.k = x.k) JOIN {t} AS x ON x.{k} = p.id",
       "column 'k' not found"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT id FROM p JOIN {c} ON p.id = {c}.pid)",
       "ambiguous column name 'id'"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT 1 FROM nosuch AS x JOIN {c} ON 1 = 1)",
       "table 'nosuch' does not exist"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT 1 FROM {c} JOIN nosuch ON 1 = 1)",
       "table 'nosuch' does not exist"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT pid FROM {c} GROUP BY nosuch)",
       "column 'nosuch' not found"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT pid FROM {c} GROUP BY pid "
       "HAVING nosuch > 1)",
       "column 'nosuch' not found"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT pid FROM {c} ORDER BY nosuch)",
       "column 'nosuch' not found"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT pid FROM {c} UNION SELECT k FROM {t} "
       "ORDER BY nosuch)",
       "column 'nosuch' not found"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT pid FROM {c} ORDER BY 3)",
       "ORDER BY position 3 is out of range"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT nosuch.* FROM {c})",
       "table 'nosuch' is not in the query"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT *)", "wildcard without FROM"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT 1 WHERE nosuch = 1)",
       "column 'nosuch' not found"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT 1 FROM {c} WHERE "
       "ROW_NUMBER() OVER (ORDER BY id) = 1)",
       "window functions are not allowed in WHERE"},
      // The first failure the stages meet: the WHERE's own names, then the
      // subqueries it runs, then the select list.
      {"SELECT nosuch FROM {t} WHERE {k} = 99 AND EXISTS (SELECT 1 FROM nosuch2)",
       "table 'nosuch2' does not exist"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND nosuch = 1 AND EXISTS (SELECT 1 FROM nosuch2)",
       "column 'nosuch' not found"},
      {"SELECT * FROM {t} JOIN {c} ON {c}.pid = 99 AND EXISTS (SELECT 1 FROM nosuch2) "
       "WHERE nosuch = 1",
       "table 'nosuch2' does not exist"},
      {"WITH w AS (SELECT nosuch FROM {t}) SELECT * FROM {t} WHERE {k} = 99 AND "
       "EXISTS (SELECT 1 FROM nosuch2)",
       "column 'nosuch' not found"},
      {"SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT 1 FROM nosuch2) "
       "AND EXISTS (SELECT nosuch FROM {c})",
       "table 'nosuch2' does not exist"},
      // Names come before rows: the division by zero a row of the first
      // block meets does not hide the second block's missing column.
      {"SELECT * FROM {t} WHERE {k} = 2 AND EXISTS (SELECT k / 0 FROM {t} UNION "
       "SELECT nosuch FROM {c})",
       "column 'nosuch' not found"},
      // Names of the statement's own blocks fail over empty tables too.
      {"SELECT * FROM {e} WHERE nosuch = 1", "column 'nosuch' not found"},
      {"SELECT nosuch FROM {e} WHERE {k} = 1", "column 'nosuch' not found"},
      {"SELECT k FROM {e} UNION SELECT k, v FROM {e}",
       "queries of a set operation must have the same number of columns: 1 and 2"},
  };
  for (const Case& c : cases) expect_one_answer(db, c.shape, c.error);
}

// UPDATE and DELETE look their names up before reading a row, in the order
// a row would meet them (WHERE, then each SET column and its value), whether
// or not a row is read or passes the WHERE.
TEST(NameCheckTest, WritesFailByTheirNamesWhateverTheRows) {
  SqlDb db;
  make_tables(db);
  const std::vector<Case> cases = {
      {"UPDATE {t} SET v = 1 WHERE {k} = 99 AND nosuch = 1", "column 'nosuch' not found"},
      {"UPDATE {t} SET v = 1 WHERE {k} = 2 AND nosuch = 1", "column 'nosuch' not found"},
      {"UPDATE {e} SET v = 1 WHERE nosuch = 1", "column 'nosuch' not found"},
      {"UPDATE {e} SET nosuch = 1", "column 'nosuch' not found"},
      {"UPDATE {t} SET nosuch = 1 WHERE {k} = 99", "column 'nosuch' not found"},
      {"UPDATE {t} SET v = nosuch + 1 WHERE {k} = 99", "column 'nosuch' not found"},
      {"UPDATE {t} SET v = CASE WHEN v > 1000 THEN nosuch END WHERE {k} = 2",
       "column 'nosuch' not found"},
      {"UPDATE {t} SET v = 1 WHERE {k} IN (99, 98) OR {t}.nosuch IS NULL",
       "column 'nosuch' not found"},
      {"DELETE FROM {t} WHERE {k} = 99 AND nosuch = 1", "column 'nosuch' not found"},
      {"DELETE FROM {e} WHERE {k} = 1 AND nosuch LIKE 'a%'", "column 'nosuch' not found"},
      {"DELETE FROM {t} WHERE {k} = 99 AND COALESCE(NULL, nosuch) = 1",
       "column 'nosuch' not found"},
      // The order a row meets them in.
      {"UPDATE {t} SET nosuch = 1 WHERE {k} = 99 AND nosuch2 = 1", "column 'nosuch2' not found"},
      {"UPDATE {t} SET v = nosuch, nosuch2 = 1 WHERE {k} = 99", "column 'nosuch' not found"},
      {"UPDATE {t} SET nosuch2 = nosuch WHERE {k} = 99", "column 'nosuch2' not found"},
      // Valid names stay valid: a qualifier names the table whatever it says,
      // and a function that never reads its arguments reads no name.
      {"UPDATE {t} SET v = v WHERE x.{k} = 2", nullptr},
      {"UPDATE {t} SET v = v WHERE {t}.{k} = 99", nullptr},
      {"DELETE FROM {t} WHERE {k} = 99 AND x.v = 1", nullptr},
      {"DELETE FROM {e} WHERE {k} = 1 AND v = 2", nullptr},
  };
  for (const Case& c : cases) expect_one_answer(db, c.shape, c.error);
}

// Subqueries outside WHERE and ON are not run for a row (the select list,
// HAVING and ORDER BY evaluate without a subquery runner, and IS NULL, LIKE,
// BETWEEN, CAST and function arguments neither), so their names are never
// looked up: every path still gives the one answer.
TEST(NameCheckTest, SubqueriesNeverRunKeepTheirAnswers) {
  SqlDb db;
  make_tables(db);
  const std::vector<Case> cases = {
      {"SELECT EXISTS (SELECT 1 FROM nosuch) FROM {t} WHERE {k} = 1", "unknown function 'EXISTS'"},
      {"SELECT EXISTS (SELECT 1 FROM nosuch) FROM {t} WHERE {k} = 99", nullptr},
      {"SELECT k FROM {t} WHERE {k} = 1 GROUP BY k HAVING EXISTS (SELECT 1 FROM nosuch)", nullptr},
      {"SELECT k FROM {t} WHERE {k} < 3 ORDER BY CASE WHEN EXISTS (SELECT 1 FROM nosuch) "
       "THEN 1 END",
       nullptr},
      {"SELECT * FROM {t} WHERE {k} = 1 AND EXISTS (SELECT 1 FROM nosuch) IS NULL", nullptr},
      {"SELECT * FROM {t} WHERE {k} = 1 OR COALESCE(EXISTS (SELECT 1 FROM nosuch), 0) = 1",
       nullptr},
  };
  for (const Case& c : cases) expect_one_answer(db, c.shape, c.error);
}

// Valid names stay valid: correlated names one and two levels out, aliases,
// common table expressions seen from subqueries, ORDER BY aliases and
// positions, grouped subqueries and set operations inside subqueries.
TEST(NameCheckTest, ValidNamesStayValid) {
  SqlDb db;
  make_tables(db);
  const std::vector<const char*> valid = {
      "SELECT * FROM {t} AS o WHERE EXISTS (SELECT 1 FROM {c} AS i WHERE i.{pid} = o.k)",
      "SELECT * FROM {t} WHERE {k} = 99 AND EXISTS (SELECT 1 FROM {c} WHERE {c}.{pid} = {t}.k)",
      "SELECT * FROM p WHERE NOT EXISTS (SELECT 1 FROM {c} WHERE {c}.{pid} = p.id AND "
      "EXISTS (SELECT 1 FROM {t} WHERE {t}.k = p.pk AND {t}.v > {c}.id))",
      "SELECT * FROM p WHERE EXISTS (SELECT 1 FROM {c} WHERE {c}.{pid} = p.id AND "
      "EXISTS (SELECT 1 FROM {t} WHERE {t}.{k} = pk))",
      "WITH w AS (SELECT k AS kk FROM {t}) SELECT * FROM p WHERE EXISTS "
      "(SELECT 1 FROM w WHERE w.kk = p.id)",
      "WITH w (a, b) AS (SELECT k, v FROM {t}) SELECT * FROM p WHERE EXISTS "
      "(SELECT b FROM w WHERE a = p.id ORDER BY b)",
      "WITH w AS (SELECT pid FROM {c} WHERE {pid} > 1) SELECT * FROM p WHERE EXISTS "
      "(SELECT 1 FROM w WHERE w.pid = p.id) AND EXISTS (SELECT 1 FROM {t} WHERE EXISTS "
      "(SELECT 1 FROM w AS w2 WHERE w2.pid = {t}.k AND w2.pid = p.pk))",
      "SELECT * FROM p WHERE EXISTS (SELECT pid AS x FROM {c} WHERE {c}.{pid} = p.id ORDER BY x)",
      "SELECT * FROM p WHERE EXISTS (SELECT pid, COUNT(*) AS n FROM {c} WHERE {pid} = p.id "
      "GROUP BY pid HAVING COUNT(*) > 1 ORDER BY n, 1)",
      "SELECT * FROM p WHERE EXISTS (SELECT pid FROM {c} WHERE {pid} = p.id UNION "
      "SELECT k FROM {t} WHERE {k} = p.pk ORDER BY 1)",
      "SELECT * FROM p JOIN {c} ON EXISTS (SELECT 1 FROM {t} WHERE {t}.{k} = {c}.pid AND "
      "{t}.k = p.id)",
      "SELECT * FROM p WHERE EXISTS (SELECT 1 FROM {c} JOIN {t} ON {t}.{k} = {c}.pid "
      "WHERE {c}.id = p.id AND EXISTS (SELECT 1 WHERE p.pk = {t}.k))",
      "SELECT * FROM {t} WHERE {k} IN (1, 99) AND EXISTS (SELECT 1 FROM {e} AS {t} WHERE k = v)",
      "SELECT * FROM p WHERE id IN (1, 3) AND CASE WHEN pk > 1 THEN "
      "EXISTS (SELECT 1 FROM {c} WHERE {pid} = p.id) ELSE NOT EXISTS (SELECT 1 FROM {e}) END",
      "SELECT * FROM p AS x WHERE EXISTS (SELECT 1 FROM p WHERE p.id = x.pk AND x.id = 2)",
  };
  for (const char* shape : valid) expect_one_answer(db, shape, nullptr);
}

}  // namespace
}  // namespace marlix::executor::testing
