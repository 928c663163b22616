// SELECT over small in-memory tables: tables of queries with their exact
// headers and rows in order, or their exact error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "executor/group_key.h"
#include "executor/sort.h"
#include "select_fixture.h"

namespace marlix::executor::testing {
namespace {

// One query and its expected outcome. When error is non-null the query must fail with exactly that
// message, and headers and rows go unchecked. Otherwise the column names joined with '|' must
// equal headers and the rendered rows must equal rows, in order, so each case also pins the row
// order the executor produces.
struct Case {
  const char* sql;
  const char* headers;  // "a|b"; ignored when error is set
  // Each row as render prints it, e.g. "(1, 'x')": text quoted, NULL spelled out, byte strings
  // shown by their length such as "(<2 bytes>)".
  std::vector<std::string> rows;
  const char* error = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so a failing parameter is printed as its SQL
// instead of as the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.sql; }

// Parameterized over Case. The INSTANTIATE suites below supply the values, and every case queries
// the one database returned by db().
class SelectTest : public ::testing::TestWithParam<Case> {
 protected:
  // The database every parameterized case reads, built on the first call and kept for the rest of
  // the run. All cases are SELECT statements, so no case changes what another sees;
  // open_subqueries on it is still checked after each successful one.
  static FakeDatabase& db() {
    // The lambda runs only on the first call to db(). The database it allocates is never freed, so
    // it outlives every test.
    static FakeDatabase* d = [] {
      auto* d = new FakeDatabase;
      // t mixes NULLs into dept and x so that grouping, DISTINCT, ORDER BY and aggregates meet
      // them. x sums to 62 over its five non-NULL values (10 + 20 + 5 + 20 + 7), and dept has two
      // rows each of 'a', 'b' and NULL.
      d->add_table("t", {"id", "name", "dept", "x"},
                   {{I(1), T("ann"), T("a"), I(10)},
                    {I(2), T("bob"), T("b"), I(20)},
                    {I(3), T("cid"), T("a"), N()},
                    {I(4), T("dan"), N(), I(5)},
                    {I(5), T("eve"), T("b"), I(20)},
                    {I(6), T("fay"), N(), I(7)}});
      // u repeats id 1 (values 'x' and 'w') and holds 7, which t lacks, so joins produce duplicate
      // matches and outer joins produce unmatched rows.
      d->add_table("u", {"id", "v"},
                   {{I(1), T("x")}, {I(3), T("y")}, {I(7), T("z")}, {I(1), T("w")}});
      // e has columns but no rows: aggregates, joins and name lookups over an empty input.
      d->add_table("e", {"a", "b"}, {});
      d->add_table("t2", {"id"}, {{I(1)}, {I(2)}});
      d->add_table("u2", {"id"}, {{I(1)}, {I(3)}});
      // fl holds Floats only, so integer ids can be joined against 1.0 and 3.5.
      d->add_table("fl", {"id"}, {{F(1.0)}, {F(3.5)}});
      // Names carrying a schema prefix. The Joins cases reach them both as dbo.s and as plain s.
      d->add_table("dbo.s", {"id", "w"}, {{I(1), T("s1")}, {I(2), T("s2")}});
      d->add_table("dbo.r", {"id"}, {{I(2)}});
      // m puts Floats and text among integers in one column, to see what SUM and AVG do with mixed
      // kinds per group. For g = 4 the values 5, 'a', 3 sum to 8 and average 8 / 3, so the text
      // adds nothing to the sum but still counts in the divisor.
      d->add_table("m", {"g", "v"},
                   {{I(1), I(1)},
                    {I(1), I(2)},
                    {I(2), I(1)},
                    {I(2), F(2.5)},
                    {I(3), T("x")},
                    {I(3), I(2)},
                    {I(4), I(5)},
                    {I(4), T("a")},
                    {I(4), I(3)}});
      // INT64_MAX plus 1 makes SUM(v) overflow.
      d->add_table("big", {"v"}, {{I(INT64_MAX)}, {I(1)}});
      // Two equal byte strings and one other, for DISTINCT and GROUP BY over bytes.
      d->add_table("bt", {"b"}, {{Y({1, 2})}, {Y({1, 2})}, {Y({3})}});
      // w has a tie at 20, for RANK against DENSE_RANK and for ties keeping their table order.
      d->add_table("w", {"v"}, {{I(10)}, {I(20)}, {I(20)}, {I(30)}});
      // ten holds 1 through 10, enough rows for NTILE to spread unevenly.
      std::vector<Row> ten;
      for (int i = 1; i <= 10; ++i) ten.push_back({I(i)});
      d->add_table("ten", {"n"}, ten);
      d->add_table("two", {"n"}, {{I(1)}, {I(2)}});
      // nn repeats a row that contains a NULL, so set operations must treat the two NULLs as equal
      // to drop the copy.
      d->add_table("nn", {"a", "b"}, {{I(1), N()}, {I(1), N()}, {I(2), I(3)}});
      // The first row is shorter than the column list. The ProjectionAndWhere case expects its
      // missing columns to read as NULL.
      d->add_table("short", {"a", "b", "c"}, {{I(1)}, {I(2), I(3), I(4)}});
      return d;
    }();
    return *d;
  }
};

// Runs one Case through the text path (parse, then execute) against the shared database and checks
// either the exact error or the exact result.
TEST_P(SelectTest, GivesExactResult) {
  const Case& c = GetParam();
  auto r = db().query(c.sql);
  if (c.error) {
    // The streamed message is evaluated only when the assertion fails, which is when the query
    // succeeded. So r->rows is valid there and shows what came back instead of the expected error.
    ASSERT_FALSE(r.ok()) << "rows: " << ::testing::PrintToString(render(r->rows));
    EXPECT_EQ(r.error(), c.error);
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(join_headers(r->columns), c.headers);
  EXPECT_EQ(render(r->rows), c.rows);
  // Every subquery opened while running the statement must have been closed again by the time a
  // successful query returns.
  EXPECT_EQ(db().open_subqueries, 0);
}

// Queries without FROM evaluate their select list once. Unnamed expressions are headed col0, col1
// and so on by position, while an aliased column keeps its alias. A false WHERE leaves the headers
// but no rows. A wildcard or a division by zero fails the query.
INSTANTIATE_TEST_SUITE_P(
    WithoutFrom, SelectTest,
    ::testing::Values(Case{"SELECT 1 + 1", "col0", {"(2)"}},
                      Case{"SELECT 1 AS a, 'x'", "a|col1", {"(1, 'x')"}},
                      Case{"SELECT *", "", {}, "wildcard without FROM"},
                      Case{"SELECT 1 / 0", "", {}, "division by zero"},
                      Case{"SELECT 1 WHERE 1 = 0", "col0", {}},
                      Case{"SELECT nosuch", "", {}, "column 'nosuch' not found"}));

// Unknown names fail with the same message in every clause, even over the empty table e, where no
// row is ever evaluated. A WHERE that cannot be computed (1 / 0) drops the row instead of failing.
// The same error in the select list fails the query as soon as id is 1. A text WHERE such as 'x'
// keeps every row, and comparing with NULL keeps none. With FROM, unnamed expressions are headed
// '?' and functions by their name as written. An alias hides the table name, so t.id no longer
// resolves.
INSTANTIATE_TEST_SUITE_P(
    ProjectionAndWhere, SelectTest,
    ::testing::Values(
        Case{"SELECT * FROM e", "a|b", {}}, Case{"SELECT * FROM two", "n", {"(1)", "(2)"}},
        Case{"SELECT nosuch FROM e", "", {}, "column 'nosuch' not found"},
        Case{"SELECT a FROM e WHERE nosuch = 1", "", {}, "column 'nosuch' not found"},
        Case{"SELECT a FROM e ORDER BY nosuch", "", {}, "column 'nosuch' not found"},
        Case{"SELECT * FROM nosuch", "", {}, "table 'nosuch' does not exist"},
        Case{"SELECT id FROM t WHERE 1 / 0 = 1", "id", {}},
        Case{"SELECT id FROM t WHERE x > 9", "id", {"(1)", "(2)", "(5)"}},
        Case{"SELECT id FROM t WHERE 'x'", "id", {"(1)", "(2)", "(3)", "(4)", "(5)", "(6)"}},
        Case{"SELECT id FROM t WHERE dept = NULL", "id", {}},
        Case{"SELECT id, t.name, UPPER(name), id + 1, name AS nm FROM t WHERE id = 1",
             "id|name|UPPER|?|nm",
             {"(1, 'ann', 'ANN', 2, 'ann')"}},
        Case{"SELECT upper(name) FROM t WHERE id = 1", "upper", {"('ANN')"}},
        Case{"SELECT x.id FROM t AS x WHERE x.id = 2", "id", {"(2)"}},
        Case{"SELECT t.id FROM t AS x", "", {}, "column 'id' not found"},
        Case{"SELECT 10 / (id - 1) FROM t", "", {}, "division by zero"},
        // A row stored before columns were added reads NULL for them.
        Case{"SELECT c, b + 0 FROM short", "c|?", {"(NULL, NULL)", "(4, 3)"}}));

// Ties keep table order: under x DESC, ids 2 and 5 share 20 and come out in that order with or
// without the id tiebreaker. A constant key, or one that cannot be computed (1 / 0), orders
// nothing and leaves the next key to decide. ORDER BY 2 picks the second output column, and 3 is
// out of range for a one-column list. TOP 5 with OFFSET 1 FETCH 2 over ids 1 to 6 skips 1 and
// yields 2 and 3. TOP 2 with LIMIT 5 keeps the smaller limit. DISTINCT keeps each value's first
// appearance.
INSTANTIATE_TEST_SUITE_P(
    OrderAndLimits, SelectTest,
    ::testing::Values(
        Case{"SELECT id FROM t WHERE x IS NOT NULL ORDER BY x DESC, id",
             "id",
             {"(2)", "(5)", "(1)", "(6)", "(4)"}},
        Case{"SELECT id FROM t WHERE x IS NOT NULL ORDER BY x DESC",
             "id",
             {"(2)", "(5)", "(1)", "(6)", "(4)"}},
        Case{"SELECT id FROM t WHERE x IS NOT NULL ORDER BY x",
             "id",
             {"(4)", "(6)", "(1)", "(2)", "(5)"}},
        Case{"SELECT name, id FROM t ORDER BY 2 DESC",
             "name|id",
             {"('fay', 6)", "('eve', 5)", "('dan', 4)", "('cid', 3)", "('bob', 2)", "('ann', 1)"}},
        Case{"SELECT id AS k FROM t ORDER BY k DESC",
             "k",
             {"(6)", "(5)", "(4)", "(3)", "(2)", "(1)"}},
        Case{"SELECT id AS x, x AS id FROM t WHERE id < 3 ORDER BY id DESC",
             "x|id",
             {"(2, 20)", "(1, 10)"}},
        Case{"SELECT * FROM w ORDER BY 1 DESC", "v", {"(30)", "(20)", "(20)", "(10)"}},
        Case{"SELECT id FROM t ORDER BY 3", "", {}, "ORDER BY position 3 is out of range"},
        Case{"SELECT id FROM t ORDER BY 'k', id DESC",
             "id",
             {"(6)", "(5)", "(4)", "(3)", "(2)", "(1)"}},
        Case{"SELECT id FROM t ORDER BY 1 / 0, id DESC",
             "id",
             {"(6)", "(5)", "(4)", "(3)", "(2)", "(1)"}},
        Case{"SELECT TOP 5 id FROM t ORDER BY id OFFSET 1 ROWS FETCH NEXT 2 ROWS ONLY",
             "id",
             {"(2)", "(3)"}},
        Case{"SELECT TOP 2 id FROM t LIMIT 5", "id", {"(1)", "(2)"}},
        Case{"SELECT id FROM t ORDER BY id OFFSET 10 ROWS", "id", {}},
        Case{"SELECT TOP 0 id FROM t", "id", {}},
        Case{"SELECT DISTINCT dept FROM t", "dept", {"('a')", "('b')", "(NULL)"}},
        Case{"SELECT DISTINCT b FROM bt", "b", {"(<2 bytes>)", "(<1 bytes>)"}},
        Case{"SELECT DISTINCT x FROM t ORDER BY x DESC OFFSET 1 ROWS",
             "x",
             {"(10)", "(NULL)", "(7)", "(5)"}}));

// Groups come out in order of first appearance, and a bare column such as name reads the group's
// first row. HAVING s > 20 keeps only b, whose sums are 10, 40 and 12 for a, b and NULL. With
// HAVING MIN(id) + x > 11, x = 10 gives 11, x = 20 gives 22, x = 7 gives 13 and x = 5 gives 9.
// COUNT(*) then sorts 7 (one row) before 20 (two rows). GROUP BY dept, x gives COUNT * 10 +
// MAX(id) as 11, 25, 13, 14 and 16. Every dept has two rows, so COUNT(*) - 2 is zero and that
// division fails the query. An uncomputable GROUP BY key puts all six rows in one group.
INSTANTIATE_TEST_SUITE_P(
    Grouping, SelectTest,
    ::testing::Values(
        Case{"SELECT dept, COUNT(*) AS n FROM t GROUP BY dept",
             "dept|n",
             {"('a', 2)", "('b', 2)", "(NULL, 2)"}},
        Case{"SELECT dept, name, COUNT(*) FROM t GROUP BY dept",
             "dept|name|COUNT",
             {"('a', 'ann', 2)", "('b', 'bob', 2)", "(NULL, 'dan', 2)"}},
        Case{
            "SELECT dept, SUM(x) AS s FROM t GROUP BY dept HAVING s > 20", "dept|s", {"('b', 40)"}},
        Case{"SELECT x, COUNT(*) FROM t GROUP BY x HAVING COUNT(*) > 1", "x|COUNT", {"(20, 2)"}},
        Case{"SELECT dept, COUNT(*) AS n FROM t GROUP BY dept ORDER BY MAX(id) DESC",
             "dept|n",
             {"(NULL, 2)", "('b', 2)", "('a', 2)"}},
        Case{"SELECT dept, MIN(name) FROM t GROUP BY dept ORDER BY 2 DESC",
             "dept|MIN",
             {"(NULL, 'dan')", "('b', 'bob')", "('a', 'ann')"}},
        Case{"SELECT SUM(x) + 1 FROM t", "?", {"(63)"}},
        Case{"SELECT ROUND(AVG(x), 2) AS a FROM t WHERE dept = 'b'", "a", {"(20.0)"}},
        Case{"SELECT CAST(SUM(x) AS VARCHAR(10)) FROM t", "?", {"('62')"}},
        Case{"SELECT COUNT(*), SUM(a), AVG(a), MIN(a), MAX(a), STRING_AGG(a) FROM e",
             "COUNT|SUM|AVG|MIN|MAX|STRING_AGG",
             {"(0, NULL, NULL, NULL, NULL, '')"}},
        Case{"SELECT a, COUNT(*) FROM e GROUP BY a", "a|COUNT", {}},
        Case{"SELECT COUNT(x), COUNT(1), COUNT(*), COUNT(DISTINCT x), COUNT_BIG(*) FROM t",
             "COUNT|COUNT|COUNT|COUNT|COUNT_BIG",
             {"(5, 6, 6, 4, 6)"}},
        Case{"SELECT SUM(DISTINCT x), AVG(DISTINCT x) FROM t", "SUM|AVG", {"(42, 10.5)"}},
        Case{"SELECT STRING_AGG(name, '; ') FROM t WHERE dept = 'a'",
             "STRING_AGG",
             {"('ann; cid')"}},
        Case{"SELECT STRING_AGG(name) FROM t WHERE dept = 'b'", "STRING_AGG", {"('bob,eve')"}},
        Case{
            "SELECT STRING_AGG(name, dept) FROM t WHERE dept = 'b'", "STRING_AGG", {"('bob,eve')"}},
        Case{"SELECT g, SUM(v), AVG(v), MIN(v), MAX(v) FROM m GROUP BY g",
             "g|SUM|AVG|MIN|MAX",
             {"(1, 3, 1.5, 1, 2)", "(2, 3.5, 1.75, 1, 2.5)", "(3, 2, 1.0, 'x', 2)",
              "(4, 8, 2.6666666666666665, 3, 3)"}},
        Case{"SELECT SUM(v) FROM big", "", {}, "integer overflow"},
        Case{"SELECT COUNT(*) AS n FROM bt GROUP BY b", "n", {"(2)", "(1)"}},
        Case{"SELECT * FROM t2 GROUP BY id", "id", {"(1)", "(2)"}},
        Case{"SELECT COUNT(*) FROM t HAVING COUNT(*) > 10", "COUNT", {}},
        Case{"SELECT STRING_AGG() FROM t", "", {}, "STRING_AGG requires an argument"},
        Case{"SELECT SUM(nosuch) FROM e", "", {}, "column 'nosuch' not found"},
        Case{"SELECT dept FROM t GROUP BY nosuch", "", {}, "column 'nosuch' not found"},
        Case{"SELECT COUNT(*), ROW_NUMBER() OVER (ORDER BY id) FROM t",
             "",
             {},
             "window functions cannot be used in an aggregate query"},
        Case{"SELECT COUNT(*) FROM t GROUP BY id / 0", "COUNT", {"(6)"}},
        // Groups whose rows interleave, each with running values of every
        // kind (counts, sums, MIN and MAX values, collected values).
        Case{"SELECT dept, MIN(name), COUNT(*), STRING_AGG(name, '/'), MAX(x), "
             "COUNT(DISTINCT x), SUM(x) FROM t GROUP BY dept",
             "dept|MIN|COUNT|STRING_AGG|MAX|COUNT|SUM",
             {"('a', 'ann', 2, 'ann/cid', 10, 1, 10)", "('b', 'bob', 2, 'bob/eve', 20, 1, 40)",
              "(NULL, 'dan', 2, 'dan/fay', 7, 2, 12)"}},
        Case{"SELECT x, MAX(id) AS top FROM t GROUP BY x HAVING MIN(id) + x > 11 "
             "ORDER BY COUNT(*), top DESC",
             "x|top",
             {"(7, 6)", "(20, 5)"}},
        // The select list over each group, its names resolved once for all groups.
        Case{"SELECT dept, COUNT(*) * 10 + MAX(id), UPPER(MIN(name)), x FROM t GROUP BY dept, x",
             "dept|?|UPPER|x",
             {"('a', 11, 'ANN', 10)", "('b', 25, 'BOB', 20)", "('a', 13, 'CID', NULL)",
              "(NULL, 14, 'DAN', 5)", "(NULL, 16, 'FAY', 7)"}},
        Case{"SELECT dept, SUM(x) / (COUNT(*) - 2) FROM t GROUP BY dept",
             "",
             {},
             "division by zero"}));

// Window values come out in table order unless ORDER BY asks otherwise. RANK over 10, 20, 20, 30
// skips after the tie (1, 2, 2, 4), while DENSE_RANK does not (1, 2, 2, 3). With an empty OVER
// every row ties. NTILE(4) over ten rows gives buckets of 3, 3, 2 and 2 rows, the two extra rows
// going to the first buckets. NTILE(3) over two rows gives one row per bucket, with n = 2 first
// because it sorts descending. Only the ranking functions shown are accepted, and a window result
// can be sorted through its alias.
INSTANTIATE_TEST_SUITE_P(
    Windows, SelectTest,
    ::testing::Values(
        Case{"SELECT id, ROW_NUMBER() OVER (PARTITION BY dept ORDER BY id DESC) AS rn FROM t",
             "id|rn",
             {"(1, 2)", "(2, 2)", "(3, 1)", "(4, 2)", "(5, 1)", "(6, 1)"}},
        Case{"SELECT v, RANK() OVER (ORDER BY v), DENSE_RANK() OVER (ORDER BY v) FROM w",
             "v|RANK|DENSE_RANK",
             {"(10, 1, 1)", "(20, 2, 2)", "(20, 2, 2)", "(30, 4, 3)"}},
        Case{"SELECT v, RANK() OVER (), DENSE_RANK() OVER (), ROW_NUMBER() OVER () FROM w",
             "v|RANK|DENSE_RANK|ROW_NUMBER",
             {"(10, 1, 1, 1)", "(20, 1, 1, 2)", "(20, 1, 1, 3)", "(30, 1, 1, 4)"}},
        Case{"SELECT NTILE(4) OVER (ORDER BY n) FROM ten",
             "NTILE",
             {"(1)", "(1)", "(1)", "(2)", "(2)", "(2)", "(3)", "(3)", "(4)", "(4)"}},
        Case{"SELECT NTILE(3) OVER (ORDER BY n DESC), NTILE() OVER (ORDER BY n) FROM two",
             "NTILE|NTILE",
             {"(2, 1)", "(1, 1)"}},
        Case{"SELECT NTILE(0) OVER (ORDER BY n) FROM two",
             "",
             {},
             "NTILE argument must be a positive integer"},
        Case{"SELECT LAG(v) OVER (ORDER BY v) FROM w",
             "",
             {},
             "window function 'LAG' is not supported"},
        Case{"SELECT SUM(v) OVER (PARTITION BY v) FROM w",
             "",
             {},
             "window function 'SUM' is not supported"},
        Case{"SELECT *, v + 1, ROW_NUMBER() OVER (ORDER BY v DESC) FROM w",
             "v|?|ROW_NUMBER",
             {"(10, 11, 4)", "(20, 21, 2)", "(20, 21, 3)", "(30, 31, 1)"}},
        Case{"SELECT ROW_NUMBER() OVER (ORDER BY v) * 10 AS k FROM w ORDER BY k DESC",
             "k",
             {"(40)", "(30)", "(20)", "(10)"}},
        Case{"SELECT id FROM t WHERE ROW_NUMBER() OVER (ORDER BY id) = 1",
             "",
             {},
             "window functions are not allowed in WHERE"},
        Case{"SELECT ROW_NUMBER() OVER (ORDER BY nosuch) FROM e",
             "",
             {},
             "column 'nosuch' not found"}));

// Outer joins pad the missing side with NULLs. FULL JOIN lists the left table's rows first, then
// the unmatched right rows. A JOIN with no ON is a cross product in left-then-right order. Since u
// has id 1 twice, t JOIN u yields (1, 'x') before (1, 'w'), following u's order, and RIGHT JOIN
// keeps u's order throughout. An ON that cannot be computed matches nothing. A schema-prefixed
// table answers to its full name and to its bare name. Integer 1 joins Float 1.0, and dept never
// equals v, so COUNT(*) is 0.
INSTANTIATE_TEST_SUITE_P(
    Joins, SelectTest,
    ::testing::Values(
        Case{"SELECT * FROM t2 LEFT JOIN u2 ON t2.id = u2.id", "id|id", {"(1, 1)", "(2, NULL)"}},
        Case{"SELECT * FROM t2 RIGHT JOIN u2 ON t2.id = u2.id", "id|id", {"(1, 1)", "(NULL, 3)"}},
        Case{"SELECT * FROM t2 FULL JOIN u2 ON t2.id = u2.id",
             "id|id",
             {"(1, 1)", "(2, NULL)", "(NULL, 3)"}},
        Case{"SELECT * FROM t2 JOIN u2", "id|id", {"(1, 1)", "(1, 3)", "(2, 1)", "(2, 3)"}},
        Case{"SELECT * FROM t2 CROSS JOIN u2", "id|id", {"(1, 1)", "(1, 3)", "(2, 1)", "(2, 3)"}},
        Case{"SELECT * FROM t2 LEFT JOIN e ON e.a = t2.id",
             "id|a|b",
             {"(1, NULL, NULL)", "(2, NULL, NULL)"}},
        Case{"SELECT * FROM e RIGHT JOIN t2 ON e.a = t2.id",
             "a|b|id",
             {"(NULL, NULL, 1)", "(NULL, NULL, 2)"}},
        Case{"SELECT * FROM e FULL JOIN t2 ON e.a = t2.id",
             "a|b|id",
             {"(NULL, NULL, 1)", "(NULL, NULL, 2)"}},
        Case{"SELECT * FROM t2 JOIN e ON 1 = 1", "id|a|b", {}},
        Case{"SELECT a.id, b.id FROM t2 AS a JOIN u2 AS b ON a.id = b.id", "id|id", {"(1, 1)"}},
        Case{"SELECT id FROM t2 JOIN u2 ON t2.id = u2.id", "", {}, "ambiguous column name 'id'"},
        Case{"SELECT * FROM t2 JOIN u2 ON t2.id = u2.nosuch", "", {}, "column 'nosuch' not found"},
        Case{"SELECT * FROM t2 JOIN nosuch ON 1 = 1", "", {}, "table 'nosuch' does not exist"},
        Case{"SELECT * FROM t2 JOIN u2 ON t2.id / 0 = 1", "id|id", {}},
        Case{"SELECT u2.* FROM t2 JOIN u2 ON t2.id = u2.id", "id", {"(1)"}},
        Case{"SELECT nosuch.* FROM t2", "", {}, "table 'nosuch' is not in the query"},
        Case{"SELECT dbo.s.w FROM dbo.s JOIN dbo.r ON dbo.s.id = dbo.r.id", "w", {"('s2')"}},
        Case{"SELECT s.w FROM dbo.s JOIN dbo.r ON s.id = r.id", "w", {"('s2')"}},
        Case{"SELECT s.w FROM s JOIN r ON s.id = r.id", "w", {"('s2')"}},
        Case{"SELECT t.id, u.v FROM t JOIN u ON t.id = u.id",
             "id|v",
             {"(1, 'x')", "(1, 'w')", "(3, 'y')"}},
        Case{"SELECT t.name, u.v FROM t RIGHT JOIN u ON u.id = t.id",
             "name|v",
             {"('ann', 'x')", "('cid', 'y')", "(NULL, 'z')", "('ann', 'w')"}},
        Case{"SELECT t.id, u.v FROM t LEFT JOIN u ON t.id = u.id AND u.v <> 'x' WHERE t.id < 3",
             "id|v",
             {"(1, 'w')", "(2, NULL)"}},
        Case{"SELECT t.id FROM t JOIN u ON t.id = u.id AND u.v <> 'w' JOIN t2 ON t2.id = t.id",
             "id",
             {"(1)"}},
        Case{"SELECT t2.id, fl.id FROM t2 JOIN fl ON t2.id = fl.id", "id|id", {"(1, 1.0)"}},
        Case{"SELECT t.id, u.id FROM t JOIN u ON t.x = u.id OR t.id = u.id WHERE t.id = 3",
             "id|id",
             {"(3, 3)"}},
        Case{"SELECT COUNT(*) FROM t JOIN u ON t.dept = u.v", "COUNT", {"(0)"}}));

// EXISTS sees the columns of the row it runs for, through several levels and also inside a join's
// ON. A bad name or table inside the subquery fails the whole statement. A subquery whose only row
// cannot be computed (1 / 0) drops the outer rows instead of failing. A CTE declared on the outer
// statement is visible inside its subquery.
INSTANTIATE_TEST_SUITE_P(
    Subqueries, SelectTest,
    ::testing::Values(
        Case{"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id)",
             "id",
             {"(1)", "(3)"}},
        Case{"SELECT id FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.id = t.id)",
             "id",
             {"(2)", "(4)", "(5)", "(6)"}},
        Case{"SELECT id FROM t2 WHERE EXISTS (SELECT 1 FROM u2 WHERE EXISTS "
             "(SELECT 1 FROM u WHERE u.id = t2.id AND u.id = u2.id))",
             "id",
             {"(1)"}},
        Case{"SELECT t2.id FROM t2 JOIN u2 ON EXISTS (SELECT 1 FROM u WHERE u.id = u2.id "
             "AND u.id = t2.id)",
             "id",
             {"(1)"}},
        Case{"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.nosuch)",
             "",
             {},
             "column 'nosuch' not found"},
        Case{"SELECT id FROM t WHERE EXISTS (SELECT 1 FROM nosuch)",
             "",
             {},
             "table 'nosuch' does not exist"},
        Case{"SELECT id FROM t2 WHERE EXISTS (SELECT 1 / 0)", "id", {}},
        Case{"WITH c AS (SELECT 3 AS id) SELECT id FROM t WHERE EXISTS (SELECT 1 FROM c "
             "WHERE c.id = t.id)",
             "id",
             {"(3)"}}));

// CTE names match case-insensitively and hide a table of the same name. Later CTEs read earlier
// ones, so b turns a's ids 1 and 2 into 10 and 20. A column list longer than the body's output
// pads with NULL. A CTE cannot read itself, so its own name inside its body is an unknown table. A
// CTE stays visible to both branches of a set operation.
INSTANTIATE_TEST_SUITE_P(
    CommonTableExpressions, SelectTest,
    ::testing::Values(
        Case{"WITH c AS (SELECT 1 AS x) SELECT * FROM C", "x", {"(1)"}},
        Case{"WITH t AS (SELECT 9 AS z) SELECT * FROM t", "z", {"(9)"}},
        Case{"WITH a AS (SELECT id FROM t WHERE id < 3), b AS (SELECT id * 10 AS k FROM a) "
             "SELECT * FROM b",
             "k",
             {"(10)", "(20)"}},
        Case{"WITH c(a, b) AS (SELECT 1) SELECT * FROM c", "a|b", {"(1, NULL)"}},
        Case{"WITH c AS (SELECT id FROM t2) SELECT * FROM c JOIN u2 ON c.id = u2.id",
             "id|id",
             {"(1, 1)"}},
        Case{"WITH c AS (SELECT * FROM c) SELECT * FROM c", "", {}, "table 'c' does not exist"},
        Case{"WITH c AS (SELECT 1 AS v) SELECT v FROM c UNION ALL SELECT v FROM c",
             "v",
             {"(1)", "(1)"}}));

// Set operations bind left to right. 1 UNION ALL 1 UNION 2 first makes (1, 1) and then drops the
// copy, giving 1, 2; 1 UNION 1 UNION ALL 1 gives 1 and then appends another. UNION, INTERSECT and
// EXCEPT treat NULLs as equal when matching rows. UNION keeps each distinct row at its first
// appearance: u's 1, 3, 7, then t2's 2. TOP binds to its own branch, while a trailing ORDER BY,
// OFFSET and FETCH apply to the combined rows. A mismatch in column count fails, naming both
// counts.
INSTANTIATE_TEST_SUITE_P(
    SetOperations, SelectTest,
    ::testing::Values(
        Case{"SELECT 1 AS v FROM t2 UNION SELECT 1 FROM u2", "v", {"(1)"}},
        Case{"SELECT 1 AS v FROM t2 UNION ALL SELECT 1 FROM u2", "v", {"(1)", "(1)", "(1)", "(1)"}},
        Case{"SELECT * FROM nn UNION SELECT * FROM nn", "a|b", {"(1, NULL)", "(2, 3)"}},
        Case{"SELECT * FROM nn INTERSECT SELECT * FROM nn", "a|b", {"(1, NULL)", "(2, 3)"}},
        Case{"SELECT * FROM nn EXCEPT SELECT * FROM nn", "a|b", {}},
        Case{"SELECT 1 UNION ALL SELECT 1 UNION SELECT 2", "col0", {"(1)", "(2)"}},
        Case{"SELECT 1 UNION SELECT 1 UNION ALL SELECT 1", "col0", {"(1)", "(1)"}},
        Case{"SELECT id FROM t2 UNION SELECT id FROM u2 ORDER BY id DESC",
             "id",
             {"(3)", "(2)", "(1)"}},
        Case{"SELECT id FROM t2 UNION ALL SELECT id FROM u2 ORDER BY 1 OFFSET 1 ROWS "
             "FETCH NEXT 2 ROWS ONLY",
             "id",
             {"(1)", "(2)"}},
        Case{"SELECT TOP 1 id FROM t2 UNION ALL SELECT id FROM u2", "id", {"(1)", "(1)", "(3)"}},
        Case{"SELECT id FROM t EXCEPT SELECT id FROM u", "id", {"(2)", "(4)", "(5)", "(6)"}},
        Case{"SELECT id FROM t INTERSECT SELECT id FROM u", "id", {"(1)", "(3)"}},
        Case{"SELECT id FROM u UNION SELECT id FROM t2", "id", {"(1)", "(3)", "(7)", "(2)"}},
        Case{"SELECT COUNT(*) FROM t2 UNION ALL SELECT COUNT(*) FROM u", "COUNT", {"(2)", "(4)"}},
        Case{"SELECT id FROM t2 UNION SELECT id FROM u2 ORDER BY nosuch",
             "",
             {},
             "column 'nosuch' not found"},
        Case{"SELECT id, 1 FROM t2 UNION ALL SELECT id FROM u2",
             "",
             {},
             "queries of a set operation must have the same number of columns: 2 and 1"}));

// The grammar has no scalar or IN subqueries; the evaluator does. These
// cases put a parsed SELECT in place of the column SUBQ of the outer query.
void plant(sql::Expr& e, const sql::SelectStmt& sub) {
  // Replaces a column reference named SUBQ with the parsed subquery, descending only through
  // binary operators and IN lists. A SUBQ inside a function call or any other node stays a column,
  // so the outer queries below place it only in those positions.
  if (auto* c = e.get_if<sql::Expr::Column>(); c && c->name == "SUBQ") {
    e = sql::Expr(sql::Expr::Subquery{sub});
    return;
  }
  // Both sides are visited, so SUBQ is found on either side of an operator, as in SUBQ * 5.
  if (auto* b = e.get_if<sql::Expr::Binary>()) {
    plant(*b->left, sub);
    plant(*b->right, sub);
  } else if (auto* in = e.get_if<sql::Expr::InList>()) {
    // The tested value and every list item are visited, so IN (SUBQ, 6) gets the subquery as its
    // first item.
    plant(*in->expr, sub);
    for (auto& x : in->list) plant(x, sub);
  }
}

// One planted query: outer SQL containing SUBQ, the inner SELECT to put there, and either the
// expected rows or the expected error.
struct SubqueryCase {
  const char* outer;
  const char* inner;
  std::vector<std::string> rows;
  const char* error = nullptr;
};

// These cases call exec_select directly rather than db.query, because each statement must be
// edited after parsing. Every successful case must also run its subquery once for each of t's six
// rows, whether or not the subquery reads the outer row.
TEST(SelectSubqueryTest, ScalarAndInSubqueriesSeeTheOuterRow) {
  FakeDatabase db;
  db.add_table("t", {"id", "dept", "x"},
               {{I(1), T("a"), I(10)},
                {I(2), T("b"), I(20)},
                {I(3), T("a"), N()},
                {I(4), N(), I(5)},
                {I(5), T("b"), I(20)},
                {I(6), N(), I(7)}});
  db.add_table("u", {"id"}, {{I(1)}, {I(3)}, {I(7)}, {I(1)}});
  db.add_table("e", {"id"}, {});
  // For x > SUBQ * 5, counting u's ids 1, 3, 7, 1 with u.id <= t.id gives 2 for t.id 1 and 2 and
  // gives 3 for ids 3 to 6, so the bounds are 10, 10, 15, 15, 15, 15. x = 10 fails at 10, x = 20
  // passes for ids 2 and 5, and NULL, 5 and 7 fail. A scalar subquery that has no row, or whose
  // row cannot be computed, makes the comparison false rather than failing the statement.
  const std::vector<SubqueryCase> cases = {
      {"SELECT id FROM t WHERE x = SUBQ", "SELECT MAX(x) FROM t", {"(2)", "(5)"}},
      {"SELECT id FROM t WHERE x > SUBQ * 5",
       "SELECT COUNT(*) FROM u WHERE u.id <= t.id",
       {"(2)", "(5)"}},
      {"SELECT id FROM t AS o WHERE id = SUBQ",
       "SELECT MIN(i.id) FROM t AS i WHERE i.dept = o.dept",
       {"(1)", "(2)"}},
      {"SELECT id FROM t WHERE id IN (SUBQ)", "SELECT id FROM u", {"(1)", "(3)"}},
      {"SELECT id FROM t WHERE id IN (SUBQ, 6)",
       "SELECT id FROM u WHERE u.id = t.id",
       {"(1)", "(3)", "(6)"}},
      {"SELECT id FROM t WHERE id = SUBQ", "SELECT id FROM u WHERE id > 100", {}},
      {"SELECT id FROM t WHERE id = SUBQ", "SELECT 1 / 0", {}},
      {"SELECT id FROM t WHERE id IN (SUBQ)",
       "SELECT id FROM nosuch",
       {},
       "table 'nosuch' does not exist"},
      {"SELECT id FROM t WHERE id = SUBQ",
       "SELECT id FROM u WHERE u.id = t.nosuch",
       {},
       "column 'nosuch' not found"},
      {"SELECT SUBQ FROM u", "SELECT 1", {}, "subquery requires executor context"},
      // Names fail also where no row runs the subquery.
      {"SELECT id FROM e WHERE id IN (1, SUBQ)",
       "SELECT id FROM nosuch",
       {},
       "table 'nosuch' does not exist"},
      {"SELECT id FROM e WHERE id = SUBQ + 1",
       "SELECT id FROM u WHERE u.id = e.nosuch",
       {},
       "column 'nosuch' not found"},
      // A grouped subquery whose select list, HAVING and ORDER BY read the
      // outer row: only the NULL group (ids 4 and 6) sorts first, only for
      // the last outer row does it pass.
      {"SELECT id FROM t WHERE SUBQ = 10",
       "SELECT TOP 1 MIN(i.id) + t.id FROM t AS i GROUP BY i.dept "
       "HAVING COUNT(*) + t.id > 7 ORDER BY MAX(i.id) - t.id DESC",
       {"(6)"}},
  };
  // In the grouped case each dept group has COUNT 2, so HAVING 2 + t.id > 7 passes only for t.id =
  // 6. ORDER BY MAX(i.id) - 6 DESC then puts the NULL group (max 6) first, and MIN(i.id) + t.id is
  // 4 + 6 = 10, matching the outer WHERE.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.outer) + " / " + c.inner);
    auto outer = sql::parse_batch(c.outer);
    auto inner = sql::parse_batch(c.inner);
    // Both texts must parse. Only the first statement of each batch is used.
    ASSERT_TRUE(outer.ok() && inner.ok());
    // stmt is a copy, because plain auto drops the reference, so plant edits it without touching
    // the parsed batch. sub stays a reference into inner, which lives until the end of this
    // iteration.
    auto stmt = (*outer)[0].as<sql::SelectStmt>();
    const auto& sub = (*inner)[0].as<sql::SelectStmt>();
    // SUBQ is planted in the WHERE and in each expression item of the select list. Other kinds of
    // select item are left as they are.
    if (stmt.where_clause) plant(*stmt.where_clause, sub);
    for (auto& item : stmt.items)
      if (auto* e = std::get_if<sql::SelectItem::Expr>(&item.node)) plant(e->expr, sub);
    // subqueries_run only grows on db, so this statement's runs are taken as a difference.
    const int before = db.subqueries_run;
    auto r = exec_select(db, stmt);
    // Checked whatever the outcome: a failing statement must also close every subquery it opened.
    EXPECT_EQ(db.open_subqueries, 0);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(render(r->rows), c.rows);
    EXPECT_EQ(db.subqueries_run - before, 6);  // once per row of t
  }
}

// Each of SUM, AVG, MIN and MAX called with no argument must fail with a message naming itself.
// STRING_AGG() is covered through SQL in the Grouping cases.
TEST(SelectSubqueryTest, AggregateWithoutArgument) {
  FakeDatabase db;
  db.add_table("t", {"x"}, {{I(1)}});
  for (const char* name : {"SUM", "AVG", "MIN", "MAX"}) {
    auto parsed = sql::parse_batch("SELECT SUM(x) FROM t");
    ASSERT_TRUE(parsed.ok());
    auto stmt = (*parsed)[0].as<sql::SelectStmt>();
    // items[0] must hold an expression item whose node is a function call. call binds as a
    // non-const reference, so the name and argument edits below change stmt itself.
    auto& call = std::get<sql::SelectItem::Expr>(stmt.items[0].node).expr.as<sql::Expr::Function>();
    call.name = name;
    call.args.clear();
    auto r = exec_select(db, stmt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string(name) + " requires an argument");
  }
}

// The index range path against the full read of the same rows: the same
// rows for every qualifying condition (key order through the index), the
// index read only where it is exact (a Float stored clears the hint).
TEST(SelectIndexTest, IndexPathGivesTheRowsOfTheScan) {
  // Seven rows with the key 5 twice, a NULL key and a negative key. The second set adds a Float
  // 5.0, text '7' and a Float 2.5 to the same column.
  const std::vector<Row> ints = {{I(5), T("a")}, {I(3), T("b")}, {I(9), T("d")}, {I(1), T("g")},
                                 {I(5), T("h")}, {N(), T("n")},  {I(-4), T("m")}};
  std::vector<Row> mixed_rows = ints;
  mixed_rows.push_back({F(5.0), T("f")});
  mixed_rows.push_back({T("7"), T("s")});
  mixed_rows.push_back({F(2.5), T("q")});
  const std::vector<Row>& mixed = mixed_rows;
  // Each condition appears with the column on either side, in upper case, qualified by the table,
  // as an empty BETWEEN, and at the int64 limits. The lower limit is written as a subtraction
  // because 9223372036854775808 is one past the largest int64 and cannot be negated as a literal.
  const std::vector<const char*> conditions = {"id = 5",
                                               "5 = id",
                                               "id < 4",
                                               "4 > id",
                                               "id <= 3",
                                               "id > 3",
                                               "3 < id",
                                               "id >= 5",
                                               "5 <= id",
                                               "ID = 9",
                                               "ix.id = 1",
                                               "id BETWEEN 2 AND 5",
                                               "id BETWEEN 5 AND 2",
                                               "id > 9223372036854775807",
                                               "id < -9223372036854775807 - 1",
                                               "id < 0"};
  // The same rows go into the indexed table ix and the unindexed table plain, so the two queries
  // differ only in whether the index can be used.
  for (const auto* rows : {&ints, &mixed}) {
    FakeDatabase db;
    db.add_table("ix", {"id", "v"}, *rows);
    db.add_table("plain", {"id", "v"}, *rows);
    // The hint given to add_index is true only for the all-integer rows; the mixed set gets false.
    const bool exact = rows == &ints;
    db.add_index("ix", "id", exact);
    for (const char* cond : conditions) {
      SCOPED_TRACE(cond);
      std::string c = cond;
      auto via_index = db.query("SELECT v FROM ix WHERE " + c);
      // Rewrites each ix. qualifier so the same condition reads plain. The search restarts from
      // the front each time, and it ends because plain. does not contain ix.
      for (auto p = c.find("ix."); p != std::string::npos; p = c.find("ix."))
        c.replace(p, 3, "plain.");
      auto via_scan = db.query("SELECT v FROM plain WHERE " + c);
      ASSERT_TRUE(via_index.ok()) << via_index.error();
      ASSERT_TRUE(via_scan.ok()) << via_scan.error();
      auto a = render(via_index->rows), b = render(via_scan->rows);
      // Compared as multisets: this part checks which rows come back, not their order.
      std::multiset<std::string> sa(a.begin(), a.end()), sb(b.begin(), b.end());
      EXPECT_EQ(sa, sb);
    }
    // Without the hint no condition may touch the index. With it, at least one of the conditions
    // must have read it.
    if (!exact) {
      EXPECT_EQ(db.index_reads, 0) << "a Float in the column keeps the index unused";
    } else {
      EXPECT_GT(db.index_reads, 0);
    }
  }
}

// With the index's no-Float hint the table is not read at all when a term
// of the WHERE pins the indexed column: the rows at the index's entries come
// in scan order, as the full read gives them. Without it the query runs as
// on a table without the index (the same rows in the same order, no index
// read).
TEST(SelectIndexTest, ScanOrderSkippedSlotsAndWhenThePathApplies) {
  // One query against ix: its rows in exact order, the index reads it must make when hinted, and
  // whether it must then avoid scanning the table.
  struct Probe {
    const char* sql;
    std::vector<std::string> rows;
    int index_reads;
    bool path;  // the index path answers (also when the range is empty)
  };
  // ix's ids in scan order are 5, 3, 9, 1, 5, so id >= 5 yields 'a', 'd', 'h' as the scan gives
  // them, not in key order 5, 5, 9 ('a', 'h', 'd'). An empty range such as BETWEEN 7 AND 3, or one
  // above INT64_MAX, answers with no index read and no scan. id <> 5, the Float literal 5.0 and a
  // CTE that shadows ix all fall back to scanning.
  const std::vector<Probe> probes = {
      {"SELECT v FROM ix WHERE id >= 5", {"('a')", "('d')", "('h')"}, 1, true},
      {"SELECT TOP 2 id FROM ix WHERE id > 0", {"(5)", "(3)"}, 1, true},
      {"SELECT id FROM ix WHERE id > 0 OFFSET 3 ROWS", {"(1)", "(5)"}, 1, true},
      {"SELECT DISTINCT id FROM ix WHERE id > 2", {"(5)", "(3)", "(9)"}, 1, true},
      {"SELECT id FROM ix WHERE id BETWEEN 7 AND 3", {}, 0, true},
      {"SELECT id FROM ix WHERE id > 9223372036854775807", {}, 0, true},
      {"SELECT id FROM ix WHERE id = -5", {}, 1, true},
      {"SELECT id FROM ix WHERE id <> 5", {"(3)", "(9)", "(1)"}, 0, false},
      {"SELECT id FROM ix WHERE id = 5 AND v = 'h'", {"(5)"}, 1, true},
      {"SELECT id FROM ix WHERE 5.0 = id", {"(5)", "(5)"}, 0, false},
      {"SELECT id FROM ix WHERE id IN (5)", {"(5)", "(5)"}, 1, true},
      {"SELECT COUNT(*) FROM ix WHERE id = 5", {"(2)"}, 1, true},
      {"SELECT id FROM ix WHERE id > 0 ORDER BY v", {"(5)", "(3)", "(9)", "(1)", "(5)"}, 1, true},
      {"SELECT id, ROW_NUMBER() OVER (ORDER BY v) FROM ix WHERE id = 9", {"(9, 1)"}, 1, true},
      {"SELECT id FROM ix WHERE id = 9 UNION SELECT 1", {"(9)", "(1)"}, 1, true},
      {"WITH c AS (SELECT 1 AS z) SELECT id FROM ix WHERE id = 9", {"(9)"}, 1, true},
      {"WITH ix AS (SELECT 9 AS id) SELECT id FROM ix WHERE id = 9", {"(9)"}, 0, false},
  };
  // Runs once without the hint and once with it. Counters are read as differences across each
  // query.
  for (bool hinted : {false, true}) {
    SCOPED_TRACE(hinted ? "float_free hint" : "no hint");
    FakeDatabase db;
    db.add_table("ix", {"id", "v"},
                 {{I(5), T("a")}, {I(3), T("b")}, {I(9), T("d")}, {I(1), T("g")}, {I(5), T("h")}});
    db.add_index("ix", "id", hinted);
    // bare holds the same rows with no index at all, the reference for the unhinted run.
    FakeDatabase bare;
    bare.add_table(
        "ix", {"id", "v"},
        {{I(5), T("a")}, {I(3), T("b")}, {I(9), T("d")}, {I(1), T("g")}, {I(5), T("h")}});
    for (const auto& p : probes) {
      SCOPED_TRACE(p.sql);
      const int reads_before = db.index_reads, scans_before = db.scans;
      auto r = db.query(p.sql);
      ASSERT_TRUE(r.ok()) << r.error();
      if (hinted) {
        EXPECT_EQ(render(r->rows), p.rows);
        EXPECT_EQ(db.index_reads - reads_before, p.index_reads);
        // Only probes that the index path answers must skip the table scan; the others may scan.
        if (p.path) {
          EXPECT_EQ(db.scans - scans_before, 0);
        }
      } else {
        // Without the hint, the indexed table must give the same rows in the same order as bare
        // and read no index entry.
        auto plain = bare.query(p.sql);
        ASSERT_TRUE(plain.ok()) << plain.error();
        EXPECT_EQ(render(r->rows), render(plain->rows));
        EXPECT_EQ(db.index_reads - reads_before, 0);
      }
    }
    // The WHERE's term on the FROM table finds its one row through the
    // index before the join, and that row probes the joined table's index,
    // when the hint says the index misses no row.
    const int reads_before = db.index_reads;
    // A self-join of ix. Hinted, one index read finds ix.id = 9 and one more probes b for that
    // row, two in all; unhinted, none.
    auto joined = db.query("SELECT ix.id FROM ix JOIN ix AS b ON b.id = ix.id WHERE ix.id = 9");
    ASSERT_TRUE(joined.ok()) << joined.error();
    EXPECT_EQ(render(joined->rows), (std::vector<std::string>{"(9)"}));
    EXPECT_EQ(db.index_reads - reads_before, hinted ? 2 : 0);
    // An entry whose row was deleted behind the index is passed over.
    db.delete_row("ix", 1);
    auto r = db.query("SELECT v FROM ix WHERE id < 5");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(render(r->rows), (std::vector<std::string>{"('g')"}));
  }
}

// EXISTS reads its subquery up to the first row; one that reads no column
// of the row it runs for runs once for the whole statement.
TEST(SelectSubqueryTest, ExistsReadsLittleAndRunsOnceWhenUncorrelated) {
  // o has four rows and s holds 2 and 3, with 3 twice. scans counts every table read during a
  // statement.
  FakeDatabase db;
  db.add_table("o", {"id"}, {{I(1)}, {I(2)}, {I(3)}, {I(4)}});
  db.add_table("s", {"k"}, {{I(2)}, {I(3)}, {I(3)}});
  // The uncorrelated EXISTS costs one scan of o and one of s: 2. The correlated one scans o once
  // and s once per row of o: 1 + 4 = 5. The nested one scans o, then for each of o's 4 rows scans
  // s once plus the innermost s once per row of s: 1 + 4 × (1 + 3) = 17.
  const struct {
    const char* sql;
    std::vector<std::string> rows;
    int scans;  // of both tables
  } cases[] = {
      {"SELECT id FROM o WHERE EXISTS (SELECT 1 FROM s)", {"(1)", "(2)", "(3)", "(4)"}, 2},
      {"SELECT id FROM o WHERE NOT EXISTS (SELECT 1 FROM s WHERE k > 5)",
       {"(1)", "(2)", "(3)", "(4)"},
       2},
      {"SELECT id FROM o WHERE EXISTS (SELECT 1 FROM s WHERE s.k = o.id)", {"(2)", "(3)"}, 5},
      // The middle query reads o.id only through its own subquery: it runs
      // for every row of o (and, its WHERE holding a subquery, tests every
      // row of s).
      {"SELECT id FROM o WHERE EXISTS (SELECT 1 FROM s WHERE EXISTS (SELECT 1 FROM s t "
       "WHERE t.k = o.id))",
       {"(2)", "(3)"},
       17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const int before = db.scans;
    auto r = db.query(c.sql);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(render(r->rows), c.rows);
    EXPECT_EQ(db.scans - before, c.scans);
  }
}

// Subqueries nested as deep as the grammar allows run, each seeing the
// columns of every query around it.
TEST(SelectSubqueryTest, DeeplyNestedCorrelatedSubqueries) {
  FakeDatabase db;
  // One row per table: AND evaluates both sides, so each level runs its
  // subquery once per row of the level above.
  db.add_table("t", {"id"}, {{I(1)}});
  db.add_table("t0", {"id"}, {{I(1)}, {I(2)}});
  // The chain starts from q0.id = 1 over t0's two rows. Each level adds an AND EXISTS over t,
  // whose single row matches the level above. q0's second row (id 2) fails the first comparison
  // but still runs every level.
  std::string sql = "SELECT id FROM t0 AS q0 WHERE q0.id = 1";
  const int depth = 40;
  std::string tail;
  // Level i opens a subquery on t as qi that compares qi.id with the id of the level above. The
  // closing parentheses collect in tail and are appended once at the end.
  for (int i = 1; i <= depth; ++i) {
    sql += " AND EXISTS (SELECT 1 FROM t AS q" + std::to_string(i) + " WHERE q" +
           std::to_string(i) + ".id = q" + std::to_string(i - 1) + ".id";
    tail += ")";
  }
  auto r = db.query(sql + tail);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(render(r->rows), (std::vector<std::string>{"(1)"}));
  EXPECT_EQ(db.open_subqueries, 0);
  // Two runs per level, one for each of t0's rows: 2 × 40 = 80.
  EXPECT_EQ(db.subqueries_run, 2 * depth);
}

// ORDER BY over keys that do not form an order (NULL, text against
// numbers): every row comes out exactly once, comparable neighbours that
// only ever meet each other keep their order, and the outcome is the same
// on every run.
// Thousands of groups: each group's first row (read by the select list)
// stays its own wherever the groups' rows are kept, joined source or not.
TEST(SelectGroupTest, ManyGroupsKeepTheirFirstRows) {
  FakeDatabase db;
  constexpr int kGroups = 5000;
  std::vector<Row> facts, dims;
  // 7 shares no factor with 5000, so i * 7 mod 5000 hits each group exactly three times for i
  // below 15000: at i = first, first + 5000 and first + 10000.
  for (int i = 0; i < 3 * kGroups; ++i) facts.push_back({I(i), I((i * 7) % kGroups), I(i % 10)});
  for (int g = 0; g < kGroups; ++g) dims.push_back({I(g), T("d" + std::to_string(g))});
  db.add_table("f", {"id", "g", "amount"}, facts);
  db.add_table("d", {"id", "name"}, dims);
  // The same aggregation runs on f alone and on f joined to d, where each f row meets exactly one
  // d row. Both must give the expected rows, and ORDER BY makes result row g hold group g.
  for (const char* sql :
       {"SELECT g, g * 2, MIN(id), COUNT(*), SUM(amount) FROM f GROUP BY g ORDER BY g",
        "SELECT d.id, d.id * 2, MIN(f.id), COUNT(*), SUM(f.amount) FROM f JOIN d ON f.g = d.id "
        "GROUP BY d.id, d.name ORDER BY d.id"}) {
    SCOPED_TRACE(sql);
    auto r = db.query(sql);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->rows.size(), static_cast<std::size_t>(kGroups));
    for (int g = 0; g < kGroups; ++g) {
      // Rows i with i * 7 = g (mod kGroups): the smallest is g * 7^-1 mod kGroups.
      int first = 0;
      while ((first * 7) % kGroups != g) ++first;
      // Each member i adds i % 10. Because 5000 is a multiple of 10, the three members share that
      // digit; for example, group 7 starts at i = 1 and sums 3.
      int sum = 0;
      for (int i = first; i < 3 * kGroups; i += kGroups) sum += i % 10;
      EXPECT_EQ(render(r->rows[g]), render(Row{I(g), I(2 * g), I(first), I(3), I(sum)}));
    }
  }
}

TEST(SelectOrderTest, IncomparableKeysKeepEveryRowOnce) {
  FakeDatabase db;
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) {
    // Keys of three kinds: NULL for each multiple of 5; text for multiples of 7 that are not
    // multiples of 5 (7, 14, 21, 28); otherwise the integer (i * 37) % 11, from 0 to 10.
    Value k = i % 5 == 0 ? N() : i % 7 == 0 ? T("t" + std::to_string(i)) : I((i * 37) % 11);
    rows.push_back({I(i), k});
  }
  db.add_table("mix", {"id", "k"}, rows);
  // The same query twice must give the same order.
  auto a = db.query("SELECT id FROM mix ORDER BY k DESC");
  auto b = db.query("SELECT id FROM mix ORDER BY k DESC");
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(render(a->rows), render(b->rows));
  // Compared as multisets, so each id from 0 to 39 must appear exactly once, whatever order the
  // mixed keys produce.
  std::multiset<std::string> got, want;
  for (const Row& r : a->rows) got.insert(render(r));
  for (int i = 0; i < 40; ++i) want.insert("(" + std::to_string(i) + ")");
  EXPECT_EQ(got, want);
}

// sorted_positions returns row indices in sorted order. Each bool gives one key's direction, and a
// single direction sorts on the first value of each row only.
TEST(SelectOrderTest, MergeSortIsStableAndOrdersComparableKeys) {
  std::vector<Row> keys = {{I(3), T("a")},   {I(1), T("b")}, {I(3), T("c")},
                           {F(1.0), T("d")}, {I(2), T("e")}, {I(1), T("f")}};
  // First values 3, 1, 3, 1.0, 2, 1. The three ones, 1.0 counting as equal to 1, keep input order
  // 1, 3, 5; then the 2 at position 4; then the threes at 0 and 2.
  auto asc = sorted_positions(keys, {true});
  EXPECT_EQ(asc, (std::vector<size_t>{1, 3, 5, 4, 0, 2}));
  // First key descending, text ascending among ties: the threes by 'a', 'c'; then the 2; then the
  // ones by 'b', 'd', 'f'.
  auto desc = sorted_positions(keys, {false, true});
  EXPECT_EQ(desc, (std::vector<size_t>{0, 2, 4, 1, 3, 5}));
  // First key ascending, text descending: the ones as 'f', 'd', 'b' (5, 3, 1); then position 4;
  // then the threes as 'c', 'a' (2, 0).
  auto by_text_desc = sorted_positions(keys, {true, false});
  EXPECT_EQ(by_text_desc, (std::vector<size_t>{5, 3, 1, 4, 2, 0}));
  // An empty key list yields no positions.
  EXPECT_TRUE(sorted_positions({}, {true}).empty());
}

// Integer keys are compared as integers: the same order as the general
// comparison (a stable sort, which integers allow), over rows of one to three
// keys in either direction, given as rows or side by side (a NULL among them
// sends both back to the general comparison, alike).
TEST(SelectOrderTest, IntegerKeysOrderAsTheGeneralComparison) {
  // A fixed seed stepped by shifts and xors, so the 500 rows are the same on every run.
  std::uint64_t r = 0x9e3779b97f4a7c15ULL;
  auto next = [&] {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    return r;
  };
  for (const std::vector<bool>& asc : std::vector<std::vector<bool>>{
           {true}, {false}, {true, false}, {false, true, true}, {false, false, false}}) {
    for (bool with_null : {false, true}) {
      const std::size_t width = asc.size();
      std::vector<Row> keys;
      std::vector<Value> flat;
      for (int i = 0; i < 500; ++i) {
        Row row;
        for (std::size_t k = 0; k < width; ++k) {
          const std::uint64_t n = next();
          // Each key is either small (-3 to 3) or just above INT64_MIN (INT64_MIN + 6 to INT64_MIN
          // + 12), only 14 distinct values, so ties are plentiful. With with_null set, row 250's
          // first key is NULL instead.
          row.push_back(with_null && i == 250 && k == 0 ? N()
                                                        : I(static_cast<std::int64_t>(n % 7) - 3 +
                                                            (n % 5 == 0 ? INT64_MIN + 9 : 0)));
        }
        // flat holds the same keys back to back, width values per row, for the overload that takes
        // the key count separately.
        flat.insert(flat.end(), row.begin(), row.end());
        keys.push_back(std::move(row));
      }
      // Both forms must produce identical positions, with or without the NULL.
      const std::vector<std::size_t> got = sorted_positions(keys, asc);
      EXPECT_EQ(sorted_positions(flat, width, asc), got);
      if (with_null) continue;  // no strict weak order to check against
      std::vector<std::size_t> want(keys.size());
      for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
      // The reference order: a stable sort by the general compare_sort_keys, which puts row a
      // first when it returns a negative value.
      std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
        return compare_sort_keys(keys[a], keys[b], asc) < 0;
      });
      EXPECT_EQ(got, want);
    }
  }
}

// same_group decides whether two values fall into one group. Any pair it calls the same must also
// get the same group_hash.
TEST(GroupKeyTest, SameGroupRules) {
  struct Pair {
    Value a, b;
    bool same;
  };
  // NULL groups with NULL but not with 0. Integer 2 and Float 2.0 group together, as do -0.0 and
  // 0. Text is case-sensitive and bytes compare by content. true is not 1, text '1' is not integer
  // 1, and NaN does not group even with itself.
  std::vector<Pair> pairs = {
      {N(), N(), true},         {N(), I(0), false},      {I(2), F(2.0), true},
      {F(-0.0), I(0), true},    {T("a"), T("a"), true},  {T("a"), T("A"), false},
      {Y({1}), Y({1}), true},   {Y({1}), Y({2}), false}, {Y({}), T(""), false},
      {B(true), B(true), true}, {B(true), I(1), false},  {F(NAN), F(NAN), false},
      {T("1"), I(1), false},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(same_group(p.a, p.b), p.same) << render(p.a) << " vs " << render(p.b);
    if (p.same) {
      EXPECT_EQ(group_hash(p.a), group_hash(p.b)) << render(p.a);
    }
  }
  // (1, NULL) and (1.0, NULL) are duplicates, and the first is kept. (1) differs from (1, NULL) by
  // length, and (1, 2) differs in its second value.
  EXPECT_EQ(render(dedup_rows({{I(1), N()}, {F(1.0), N()}, {I(1)}, {I(1), I(2)}})),
            (std::vector<std::string>{"(1, NULL)", "(1)", "(1, 2)"}));
  // Repeated NULLs collapse, and 1.0 falls into the earlier 1, so first appearances are kept.
  EXPECT_EQ(render(Row(dedup_values({N(), I(1), N(), F(1.0), T("x")}))), "(NULL, 1, 'x')");
}

}  // namespace
}  // namespace marlix::executor::testing
