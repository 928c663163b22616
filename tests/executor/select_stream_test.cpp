// Streamed query blocks against the same queries run in stages: every query
// of the table gives the same headers and rows in the same order, or the same
// error, both ways. The tables hold what the hash join and the running
// aggregates must treat exactly as the evaluator does: NULL, NaN and byte
// keys, Int and Float keys that compare equal, texts that differ only in case
// or a trailing space, duplicate keys on both sides, sums that overflow or
// mix Int and Float. A few joins also pin their rows outright.
#include <gtest/gtest.h>

#include <cmath>

#include "select_fixture.h"

namespace marlix::executor::testing {
namespace {

const FakeDatabase& db() {
  static const FakeDatabase* d = [] {
    auto* d = new FakeDatabase;
    const double nan = std::nan("");
    d->add_table("a", {"k", "v"},
                 {{I(1), T("a1")},
                  {I(1), T("a2")},
                  {N(), T("a3")},
                  {F(2.0), T("a4")},
                  {T("x"), T("a5")},
                  {T("X"), T("a6")},
                  {F(nan), T("a7")},
                  {Y({1}), T("a8")}});
    d->add_table("b", {"k", "w"},
                 {{I(1), T("b1")},
                  {N(), T("b2")},
                  {I(2), T("b3")},
                  {T("x"), T("b4")},
                  {I(1), T("b5")},
                  {T("x "), T("b6")},
                  {F(nan), T("b7")},
                  {Y({1}), T("b8")}});
    d->add_table("c", {"k", "z"}, {{I(2), T("c1")}, {N(), T("c2")}, {I(1), T("c3")}});
    d->add_table("m", {"g", "v"},
                 {{I(1), I(5)},
                  {I(2), F(1.5)},
                  {I(1), N()},
                  {N(), I(3)},
                  {I(2), I(2)},
                  {I(1), I(5)},
                  {T("t"), T("s")},
                  {N(), N()},
                  {I(3), I(-4)},
                  {F(1.0), I(7)}});
    d->add_table("big", {"v"}, {{I(INT64_MAX)}, {I(1)}, {F(0.5)}});
    d->add_table("over", {"v"}, {{I(INT64_MAX)}, {I(1)}, {I(-5)}});
    d->add_table("e", {"k"}, {});
    // Enough keys to fill and wrap the hash table's probing: Int and Float
    // keys that compare equal, many duplicates and a few NULLs.
    std::vector<catalog::Row> h1, h2;
    for (int i = 0; i < 300; ++i)
      h1.push_back({i % 50 == 7 ? N() : i % 2 ? F(i % 37) : I(i % 37), I(i)});
    for (int i = 0; i < 200; ++i)
      h2.push_back({i % 40 == 3 ? N() : i % 3 ? I((i * 7) % 41) : F((i * 7) % 41), I(1000 + i)});
    d->add_table("h1", {"k", "v"}, h1);
    d->add_table("h2", {"k", "w"}, h2);
    // Int keys (hashed as integers when every key of the hashed side is an
    // Int or NULL) against probes of every kind: 2^53 and 2^53 + 1 are one
    // double, so a Float 2^53 equals both.
    const int64_t p53 = int64_t{1} << 53;
    d->add_table("ia", {"k", "v"},
                 {{I(3), T("a1")},
                  {I(3), T("a2")},
                  {N(), T("a3")},
                  {I(INT64_MIN), T("a4")},
                  {I(INT64_MAX), T("a5")},
                  {I(p53), T("a6")},
                  {I(p53 + 1), T("a7")},
                  {F(static_cast<double>(p53)), T("a8")},
                  {F(3.0), T("a9")},
                  {F(nan), T("a10")},
                  {T("3"), T("a11")},
                  {B(true), T("a12")},
                  {Y({3}), T("a13")},
                  {I(-7), T("a14")},
                  {I(0), T("a15")},
                  {F(-0.0), T("a16")},
                  {}});
    d->add_table("ib", {"k", "w"},
                 {{I(3), T("b1")},
                  {N(), T("b2")},
                  {I(p53 + 1), T("b3")},
                  {I(INT64_MAX), T("b4")},
                  {I(3), T("b5")},
                  {I(p53), T("b6")},
                  {I(INT64_MIN), T("b7")},
                  {I(0), T("b8")},
                  {I(-7), T("b9")},
                  {},
                  {I(42), T("b11")}});
    // One key that is not an Int: the whole side is hashed by value.
    d->add_table("ic", {"k", "w"},
                 {{I(3), T("c1")},
                  {F(0.0), T("c2")},
                  {I(p53), T("c3")},
                  {N(), T("c4")},
                  {I(-7), T("c5")},
                  {F(3.5), T("c6")},
                  {I(3), T("c7")}});
    d->add_table("inull", {"k", "w"}, {{N(), T("n1")}, {N(), T("n2")}});
    // Enough Int keys, duplicated and far apart, to fill and wrap the probing.
    std::vector<catalog::Row> w1, w2;
    for (int i = 0; i < 400; ++i)
      w1.push_back(
          {i % 9 == 4 ? N() : I((i * 31) % 97 - 40 + (i % 5 == 0 ? int64_t{i} << 40 : 0)), I(i)});
    for (int i = 0; i < 300; ++i)
      w2.push_back({i % 11 == 0 ? N() : I((i * 17) % 89 - 30 + (i % 7 == 0 ? int64_t{i} << 40 : 0)),
                    I(1000 + i)});
    d->add_table("iw", {"k", "v"}, w1);
    d->add_table("iw2", {"k", "w"}, w2);
    // Keys close together (ids): an array of chains indexed by the key.
    std::vector<catalog::Row> dense;
    for (int i = 0; i < 300; ++i)
      dense.push_back({i % 10 == 6 ? N() : I((i * 13) % 120 - 20), I(i)});
    d->add_table("id", {"k", "w"}, dense);
    d->add_table("ix", {"id", "v"}, {{I(1), I(10)}, {I(3), I(0)}, {I(3), I(30)}, {I(5), N()}});
    d->add_index("ix", "id", /*float_free=*/true);
    return d;
  }();
  return *d;
}

// Headers and rows, or the error, as one text.
std::string outcome(const std::string& sql, bool streaming) {
  return query_outcome(db(), sql, streaming);
}

// The hash join gives the rows, in the order, that trying every pair gives
// (an ON of another form than column = column is not hashed).
TEST(StreamedJoin, HashedSameAsEveryPair) {
  for (const char* kind : {"JOIN", "LEFT JOIN", "FULL JOIN", "RIGHT JOIN"}) {
    const std::string from = std::string("SELECT h1.v, h2.w FROM h1 ") + kind + " h2 ON ";
    for (bool streaming : {true, false}) {
      const std::string hashed = outcome(from + "h1.k = h2.k", streaming);
      EXPECT_EQ(hashed, outcome(from + "h1.k = h2.k + 0", streaming)) << kind << streaming;
      EXPECT_GT(hashed.size(), 2000u) << kind;
    }
  }
}

// The same for the join of Int keys: each pair of tables, each kind, both
// ways of running, against trying every pair (x.k = y.k + 0 is not hashed).
// NULL keys never match, a Float meets every Int equal to it as a double,
// texts, bools and bytes meet no Int, duplicates pair in row order, and an
// empty or all-NULL side matches nothing.
TEST(StreamedJoin, IntKeysSameAsEveryPair) {
  const char* pairs[][2] = {{"ia", "ib"},  {"ib", "ia"},  {"ia", "ic"},    {"ic", "ib"},
                            {"ia", "e"},   {"e", "ib"},   {"ia", "inull"}, {"inull", "ib"},
                            {"iw", "iw2"}, {"iw2", "iw"}, {"ib", "ib"},    {"ia", "id"},
                            {"id", "ia"},  {"iw", "id"},  {"id", "iw2"},   {"id", "id"}};
  for (const char* kind : {"JOIN", "LEFT JOIN", "FULL JOIN", "RIGHT JOIN"}) {
    for (const auto& pair : pairs) {
      const std::string x = pair[0], y = pair[1];
      const std::string from = "SELECT * FROM " + x + " " + kind + " " + y + " y2 ON ";
      const std::string every_pair = outcome(from + x + ".k = y2.k + 0", false);
      for (bool streaming : {true, false}) {
        EXPECT_EQ(outcome(from + x + ".k = y2.k", streaming), every_pair)
            << x << " " << kind << " " << y << " " << streaming;
        EXPECT_EQ(outcome(from + "y2.k = " + x + ".k", streaming), every_pair)
            << x << " " << kind << " " << y << " " << streaming;
      }
    }
  }
  EXPECT_EQ(outcome("SELECT ia.v, ib.w FROM ia JOIN ib ON ia.k = ib.k", true),
            "v|w\n('a1', 'b1')\n('a1', 'b5')\n('a2', 'b1')\n('a2', 'b5')\n('a4', 'b7')\n"
            "('a5', 'b4')\n('a6', 'b6')\n('a7', 'b3')\n('a8', 'b3')\n('a8', 'b6')\n"
            "('a9', 'b1')\n('a9', 'b5')\n('a14', 'b9')\n('a15', 'b8')\n('a16', 'b8')");
  EXPECT_GT(outcome("SELECT * FROM iw JOIN iw2 ON iw.k = iw2.k", true).size(), 10000u);
}

class StreamedSameAsStaged : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamedSameAsStaged, SameRowsOrSameError) {
  const int before = db().scans;
  const std::string streamed = outcome(GetParam(), true);
  const int streamed_scans = db().scans - before;
  const std::string staged = outcome(GetParam(), false);
  EXPECT_EQ(streamed, staged);
  // A streamed block that failed would have been run again in stages,
  // reading its tables twice.
  if (staged.rfind("error", 0) != 0) {
    EXPECT_EQ(streamed_scans, db().scans - before - streamed_scans);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Queries, StreamedSameAsStaged,
    ::testing::Values(
        // Equality joins through the hash table, every kind.
        "SELECT a.v, b.w FROM a JOIN b ON a.k = b.k", "SELECT a.v, b.w FROM a JOIN b ON b.k = a.k",
        "SELECT a.v, b.w FROM a LEFT JOIN b ON a.k = b.k",
        "SELECT a.v, b.w FROM a FULL JOIN b ON a.k = b.k",
        "SELECT a.v, b.w FROM a RIGHT JOIN b ON a.k = b.k", "SELECT a.v, b.w FROM a CROSS JOIN b",
        "SELECT * FROM a JOIN b ON a.k = b.k AND b.w <> 'b5'",
        "SELECT * FROM a LEFT JOIN b ON a.v = 'a1' AND a.k = b.k",
        "SELECT * FROM a JOIN b ON a.k = b.k OR a.v = 'a3'",
        "SELECT * FROM a JOIN b ON a.k = b.k + 0", "SELECT * FROM a JOIN b ON 1 = 1",
        "SELECT * FROM a FULL JOIN b ON a.k = b.k JOIN c ON c.k = b.k",
        "SELECT * FROM a LEFT JOIN b ON a.k = b.k FULL JOIN c ON c.k = a.k",
        "SELECT * FROM a FULL JOIN e ON a.k = e.k FULL JOIN c ON c.k = a.k",
        "SELECT * FROM e FULL JOIN a ON a.k = e.k",
        "SELECT * FROM a JOIN b ON a.k = b.k WHERE b.w <> 'b4' ORDER BY a.v DESC, b.w",
        "SELECT DISTINCT a.k FROM a JOIN b ON a.k = b.k",
        "SELECT a.v, COUNT(*), MIN(b.w) FROM a JOIN b ON a.k = b.k GROUP BY a.v ORDER BY a.v",
        "WITH q AS (SELECT k, v FROM a WHERE v <> 'a2') SELECT * FROM q JOIN b ON q.k = b.k",
        "SELECT * FROM a JOIN b ON a.k = nosuch", "SELECT * FROM a JOIN nosuch ON a.k = nosuch.k",
        // Grouping with running aggregates.
        "SELECT g, COUNT(*), COUNT(v), SUM(v), AVG(v), MIN(v), MAX(v) FROM m GROUP BY g",
        "SELECT COUNT(*), SUM(v), MIN(v), MAX(v), AVG(v) FROM m WHERE g = 99",
        "SELECT COUNT(*), COUNT_BIG(v), SUM(v), AVG(v) FROM m", "SELECT SUM(v) FROM big",
        "SELECT SUM(v) FROM over", "SELECT AVG(v), MAX(v) FROM over",
        "SELECT g, SUM(DISTINCT v), COUNT(DISTINCT v), AVG(DISTINCT v), STRING_AGG(v, '-') "
        "FROM m GROUP BY g",
        "SELECT g, SUM(v) FROM m GROUP BY g HAVING SUM(v) > 2 ORDER BY 2 DESC",
        "SELECT *, COUNT(*) FROM m GROUP BY g", "SELECT DISTINCT COUNT(*) FROM m GROUP BY g",
        "SELECT g % 2, MAX(v) FROM m GROUP BY g % 2 ORDER BY 1",
        "SELECT g, SUM(v) / 0 FROM m GROUP BY g", "SELECT SUM() FROM m",
        "SELECT g, COUNT(*) FROM m GROUP BY nosuch",
        // Grouped by columns of the last joined table: each of its rows
        // keeps its group, rows of equal keys share one, a row padded with
        // NULL (LEFT, FULL) or a key from another table finds its group anew.
        "SELECT b.k, COUNT(*), MIN(a.v), MAX(b.w) FROM a JOIN b ON a.k = b.k GROUP BY b.k",
        "SELECT b.k, b.w, COUNT(*) FROM a LEFT JOIN b ON a.k = b.k GROUP BY b.k, b.w "
        "ORDER BY 3 DESC, 2",
        "SELECT b.k, COUNT(*), STRING_AGG(a.v, '') FROM a FULL JOIN b ON a.k = b.k GROUP BY b.k",
        "SELECT h2.k, COUNT(*), SUM(h1.v), MIN(h2.w) FROM h1 JOIN h2 ON h1.k = h2.k GROUP BY h2.k",
        "SELECT c.z, c.k, COUNT(*) FROM a JOIN b ON a.k = b.k JOIN c ON c.k = b.k GROUP BY c.z, "
        "c.k",
        "SELECT b.k, c.z, COUNT(*) FROM a JOIN b ON a.k = b.k JOIN c ON c.k = b.k GROUP BY b.k, "
        "c.z",
        "SELECT b.w, COUNT(*) FROM a JOIN b ON a.k = b.k WHERE a.v <> 'a1' GROUP BY b.w",
        "SELECT b.k, COUNT(*) FROM a CROSS JOIN b GROUP BY b.k HAVING COUNT(*) > 7",
        // Compiled keys, arguments and filters over mixed kinds: an error
        // drops the value or the row, an overflowing key groups as NULL.
        "SELECT g, SUM(v / 0), COUNT(v * 2), MAX(-v), MIN(g || v) FROM m GROUP BY g",
        "SELECT g * 9223372036854775807, COUNT(*) FROM m GROUP BY g * 9223372036854775807",
        "SELECT COUNT(*), SUM(v) FROM m WHERE v % 2 = 1 OR -v < -4",
        "SELECT g, v FROM m WHERE v + g > 3 AND NOT g = 2",
        "SELECT m.g, COUNT(*) FROM m WHERE m.v <> 5 GROUP BY m.g HAVING COUNT(*) > 1",
        // Plain projections.
        "SELECT v / 0 FROM m", "SELECT v + 1 AS w FROM m WHERE v > 0 ORDER BY w DESC",
        "SELECT TOP 2 g, v FROM m WHERE v > 0 ORDER BY v",
        "SELECT DISTINCT g FROM m ORDER BY g DESC",
        "SELECT g FROM m ORDER BY v OFFSET 2 ROWS FETCH NEXT 3 ROWS ONLY", "SELECT nosuch FROM m",
        "SELECT * FROM nosuch", "SELECT k FROM a UNION SELECT k FROM b",
        "SELECT g FROM m WHERE v > 100", "SELECT k FROM e", "SELECT DISTINCT g FROM m ORDER BY v",
        // TOP and FETCH without ORDER BY: the first rows, and no row past
        // them is projected (10 / (v - 3) fails on m's fourth row).
        "SELECT TOP 3 g, v FROM m", "SELECT TOP 3 10 / (v - 3) FROM m",
        "SELECT TOP 4 10 / (v - 3) FROM m", "SELECT TOP 0 v / 0 FROM m",
        "SELECT g FROM m OFFSET 3 ROWS FETCH NEXT 2 ROWS ONLY",
        "SELECT 10 / (v - 3) FROM m OFFSET 4 ROWS FETCH NEXT 2 ROWS ONLY", "SELECT TOP 30 g FROM m",
        "SELECT TOP 2 g FROM m WHERE v > 2",
        "SELECT TOP 2 a.v, b.w FROM a FULL JOIN b ON a.k = b.k",
        "SELECT TOP 12 a.v, b.w FROM a FULL JOIN b ON a.k = b.k",
        "SELECT TOP 13 a.v, b.w FROM a FULL JOIN b ON a.k = b.k JOIN c ON c.k = b.k",
        "WITH q AS (SELECT k, v FROM a) SELECT TOP 2 * FROM q",
        "SELECT TOP 1 k FROM a UNION ALL SELECT k FROM c", "SELECT TOP 1 v FROM ix WHERE id = 3",
        "SELECT a.v, (SELECT TOP 1 b.w FROM b WHERE b.k = a.k) FROM a",
        // Blocks run for a row of an outer query see that row.
        "SELECT a.v FROM a WHERE EXISTS (SELECT 1 FROM b WHERE b.k = a.k AND b.w <> 'b1')",
        "SELECT a.v FROM a WHERE a.k IN (SELECT k FROM b GROUP BY k HAVING COUNT(*) > 1)",
        "SELECT a.v FROM a WHERE (SELECT SUM(c.k) FROM c JOIN b ON b.k = c.k WHERE c.k = a.k) > 1",
        "SELECT a.v, (SELECT COUNT(*) FROM b WHERE b.k = a.k) FROM a",
        // A subquery past the first sixteen items of a list.
        "SELECT a.v FROM a WHERE a.k IN (100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, "
        "111, 112, 113, 114, 115, 116, (SELECT MAX(b.k) FROM b WHERE b.k = a.k))"));

// The FROM rows found through the index of a joined column (streamed only)
// end as a read of the table does once TOP has its rows.
TEST(StreamedTopTest, RowsFoundThroughTheIndexStopAtTheCount) {
  for (const char* top : {"TOP 0", "TOP 1", "TOP 2", "TOP 5"}) {
    const std::string sql =
        std::string("SELECT ") + top + " ix.v, c.z FROM ix JOIN c ON ix.id = c.k";
    EXPECT_EQ(outcome(sql, true), outcome(sql, false)) << sql;
  }
  EXPECT_EQ(outcome("SELECT TOP 1 ix.v, c.z FROM ix JOIN c ON ix.id = c.k", true),
            "v|z\n(10, 'c3')");
}

// Failing queries and the error each reports, both ways of running: the
// failure of the earliest stage, as when every stage meets all its rows
// before the next begins (a binding of the select list after the WHERE's, a
// projection's failing row after a name error of a subquery in WHERE or ON,
// a window's failure before the projection's). Run as the subquery of a
// WHERE, a name error (of a table, a column, a clause) ends the statement and
// an evaluation error counts as false. A failing query runs once: it reads
// its tables as often streamed as in stages.
struct FailingQuery {
  const char* sql;
  const char* error;
  bool ends_outer;
};
void PrintTo(const FailingQuery& q, std::ostream* os) { *os << q.sql; }

class FailingQueries : public ::testing::TestWithParam<FailingQuery> {};

TEST_P(FailingQueries, SameErrorReadOnce) {
  const FailingQuery& q = GetParam();
  int scans[2] = {0, 0};
  for (bool streaming : {true, false}) {
    const int before = db().scans;
    EXPECT_EQ(outcome(q.sql, streaming), std::string("error: ") + q.error) << streaming;
    scans[streaming] = db().scans - before;
    EXPECT_EQ(outcome("SELECT z FROM c WHERE EXISTS (" + std::string(q.sql) + ")", streaming),
              q.ends_outer ? std::string("error: ") + q.error : std::string("z"))
        << streaming;
  }
  EXPECT_EQ(scans[true], scans[false]);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, FailingQueries,
    ::testing::Values(
        FailingQuery{"SELECT nosuch FROM nosuchtable", "table 'nosuchtable' does not exist", true},
        FailingQuery{"SELECT *", "wildcard without FROM", true},
        FailingQuery{"SELECT nosuch FROM m WHERE nosuch2 = 1", "column 'nosuch2' not found", true},
        FailingQuery{"SELECT nosuch FROM m JOIN b ON nosuch3 = 1", "column 'nosuch3' not found",
                     true},
        FailingQuery{"SELECT * FROM m JOIN nosuchtable ON 1 = 1 JOIN b ON nosuch = 1",
                     "table 'nosuchtable' does not exist", true},
        FailingQuery{"SELECT v / 0 FROM m ORDER BY nosuch", "column 'nosuch' not found", true},
        FailingQuery{"SELECT v / 0 FROM m WHERE nosuch = 1", "column 'nosuch' not found", true},
        FailingQuery{"SELECT g, COUNT(*) FROM m GROUP BY g HAVING nosuch > 1",
                     "column 'nosuch' not found", true},
        FailingQuery{"SELECT g, COUNT(*) FROM m GROUP BY g ORDER BY 7",
                     "ORDER BY position 7 is out of range", true},
        FailingQuery{"SELECT x.*, COUNT(*) FROM m", "table 'x' is not in the query", true},
        FailingQuery{"SELECT v FROM m WHERE ROW_NUMBER() OVER (ORDER BY v) = 1",
                     "window functions are not allowed in WHERE", true},
        FailingQuery{"SELECT nosuch FROM ix WHERE id = 3", "column 'nosuch' not found", true},
        FailingQuery{"SELECT v / 0 FROM m WHERE EXISTS (SELECT nosuch FROM b)",
                     "column 'nosuch' not found", true},
        FailingQuery{"SELECT nosuch FROM m WHERE EXISTS (SELECT nosuch2 FROM b)",
                     "column 'nosuch2' not found", true},
        FailingQuery{"SELECT * FROM a JOIN b ON EXISTS (SELECT 1 FROM c WHERE c.k = a.k) "
                     "JOIN c ON nosuch = 1",
                     "column 'nosuch' not found", true},
        FailingQuery{"SELECT v / 0 FROM m", "division by zero", false},
        FailingQuery{"SELECT 1 / 0", "division by zero", false},
        FailingQuery{"SELECT v / 0 FROM ix WHERE id = 3", "division by zero", false},
        FailingQuery{"SELECT v / 0 FROM m WHERE EXISTS (SELECT 1 FROM b WHERE b.k = m.g)",
                     "division by zero", false},
        FailingQuery{"SELECT a.v / 0 FROM a RIGHT JOIN b ON a.k = b.k", "division by zero", false},
        FailingQuery{"SELECT k / 0 FROM a UNION SELECT nosuch FROM b", "division by zero", false},
        FailingQuery{"SELECT SUM(v) OVER (), v / 0 FROM m",
                     "window function 'SUM' is not supported", false},
        FailingQuery{"SELECT NTILE(v) OVER (ORDER BY v) FROM m",
                     "NTILE argument must be a positive integer", false},
        FailingQuery{"SELECT g, SUM(v) / 0 FROM m GROUP BY g", "division by zero", false},
        FailingQuery{"SELECT SUM(v) FROM over", "integer overflow", false},
        FailingQuery{"SELECT SUM(v) FROM over WHERE EXISTS (SELECT 1 FROM c)", "integer overflow",
                     false}));

// What the hash join must find: NULL, NaN and byte keys match nothing; an
// Int and a Float of the same value match; texts match byte for byte; every
// pair of duplicates matches, in left row then right row order.
TEST(StreamedJoinTest, EqualityJoinRows) {
  EXPECT_EQ(outcome("SELECT a.v, b.w FROM a JOIN b ON a.k = b.k", true),
            "v|w\n('a1', 'b1')\n('a1', 'b5')\n('a2', 'b1')\n('a2', 'b5')\n('a4', 'b3')\n"
            "('a5', 'b4')");
  EXPECT_EQ(outcome("SELECT a.v, b.w FROM a FULL JOIN b ON a.k = b.k", true),
            "v|w\n('a1', 'b1')\n('a1', 'b5')\n('a2', 'b1')\n('a2', 'b5')\n('a3', NULL)\n"
            "('a4', 'b3')\n('a5', 'b4')\n('a6', NULL)\n('a7', NULL)\n('a8', NULL)\n"
            "(NULL, 'b2')\n(NULL, 'b6')\n(NULL, 'b7')\n(NULL, 'b8')");
  // The FULL join's unmatched right rows go through the join after it.
  EXPECT_EQ(outcome("SELECT a.v, b.w, c.z FROM a FULL JOIN b ON a.k = b.k "
                    "LEFT JOIN c ON c.k = b.k WHERE a.v IS NULL",
                    true),
            "v|w|z\n(NULL, 'b2', NULL)\n(NULL, 'b6', NULL)\n(NULL, 'b7', NULL)\n"
            "(NULL, 'b8', NULL)");
}

TEST(StreamedAggregateTest, RunningTotalsKeepTheirRules) {
  // A Float anywhere makes the sum a Float; an Int sum that overflows fails.
  EXPECT_EQ(outcome("SELECT SUM(v) FROM big", true), "SUM\n(9223372036854776000.0)");
  EXPECT_EQ(outcome("SELECT SUM(v) FROM over", true), "error: integer overflow");
  EXPECT_EQ(outcome("SELECT COUNT(*), SUM(k), MIN(k) FROM e", true),
            "COUNT|SUM|MIN\n(0, NULL, NULL)");
}

}  // namespace
}  // namespace marlix::executor::testing
