// MERGE through the executor on a scratch database: the resulting target rows
// and counts of whole statements, the errors and what a failing MERGE leaves
// behind, and the key predicate and literal helpers on their own.
#include "executor/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/allocation_account.h"
#include "common/memory_limit.h"
#include "common/request_memory.h"
#include "executor/eval.h"
#include "executor/statement_stop.h"
#include "sql/parser.h"
#include "sql_fixture.h"
#include "stop_after.h"

namespace marlix::executor {
namespace {

using catalog::Row;
using catalog::Value;
using testing::F;
using testing::I;
using testing::N;
using testing::SqlDb;
using testing::T;

// Rows in a fixed order, since an update that moves a row changes the
// storage order.
std::vector<Row> sorted(std::vector<Row> rows) {
  // Builds a text key per row by joining each value's to_string with the 0x1F separator, so a row
  // of "1","23" and a row of "12","3" get different keys. The resulting order is textual (10 sorts
  // before 9), which is enough because both sides of every comparison are sorted the same way.
  auto key = [](const Row& r) {
    std::string k;
    for (const Value& v : r) k += v.to_string() + "\x1f";
    return k;
  };
  // The key is rebuilt on each comparison; the tables here hold at most a few rows, so only the
  // resulting order matters, not the cost.
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
  return rows;
}

// One row of the parameterised result test: a script to build the tables, one MERGE, the count it
// must report and the target's rows afterwards.
struct MergeCase {
  const char* name;
  // A std::string rather than a const char* so that cases can append their own INSERTs to kKeyed.
  std::string setup;
  const char* merge;
  // The whole statement's rows_affected: one per insert, per update and per delete that found its
  // row.
  uint64_t affected;
  std::vector<Row> target;  // the target table afterwards, in any order
  // The table read back for comparison; only NamesResolveWithTheDboPrefix names another one
  // ("dbo.t").
  const char* table = "t";
};

class MergeResultTest : public ::testing::TestWithParam<MergeCase> {};

// Each case gets a fresh database, runs its setup, then the MERGE, and checks the count, the
// absence of a result set and the target's final rows.
TEST_P(MergeResultTest, RowsAndCount) {
  const MergeCase& c = GetParam();
  SqlDb db;
  db.exec(c.setup);
  auto r = db.run(c.merge);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rows_affected, c.affected);
  // A MERGE reports only a count: it must return neither column headers nor rows.
  EXPECT_TRUE(r->columns.empty());
  EXPECT_TRUE(r->rows.empty());
  // Both lists go through sorted(), so storage order, which an update that grows a row can change,
  // does not affect the comparison.
  EXPECT_EQ(sorted(db.rows(c.table)), sorted(c.target));
}

// t is the target and s the source unless a case says otherwise.
constexpr const char* kKeyed =
    "CREATE TABLE t (id INT PRIMARY KEY, v INT, note VARCHAR(20) DEFAULT 'd');"
    "CREATE TABLE s (id INT, v INT, flag INT);";

// Worked counts from the cases: UpdatesTwoInsertsThreeCountsFive updates ids 1 and 2, inserts 3, 4
// and 5 and leaves 9 alone, so 2 + 3 = 5, and every row gets note 'd' from the column default. In
// RowGrownThenDeletedByTheNextSourceRow the source values 250, 0 and 5 give an update, then a
// delete, then a change that finds no row, so the count is 2. In
// FirstMatchedClauseWhoseConditionHoldsWins rows 1 and 3 (flag 1) are deleted and row 2 is
// updated, so the count is 3.
const MergeCase kMergeCases[] = {
    {"EmptyTargetInsertsEverySourceRow",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT);"
     "CREATE TABLE s (id INT, v INT);"
     "INSERT INTO s VALUES (1, 10), (2, 20);",
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN MATCHED THEN UPDATE SET v = s.v "
     "WHEN NOT MATCHED THEN INSERT (id, v) VALUES (s.id, s.v);",
     2,
     {{I(1), I(10)}, {I(2), I(20)}}},
    {"TargetWithoutKeyIsFineWithOnlyInserts",
     "CREATE TABLE t (id INT, v INT);"
     "CREATE TABLE s (id INT, v INT);"
     "INSERT INTO t VALUES (1, 1);"
     "INSERT INTO s VALUES (1, 10), (2, 20);",
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.v);",
     1,
     {{I(1), I(1)}, {I(2), I(20)}}},
    {"UpdatesTwoInsertsThreeCountsFive",
     std::string(kKeyed).append(
         "INSERT INTO t (id, v) VALUES (1, 1), (2, 2), (9, 9);"
         "INSERT INTO s VALUES (1, 10, 0), (2, 20, 0), (3, 30, 0), (4, 40, 0),"
         " (5, 50, 0);"),
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN MATCHED THEN UPDATE SET v = s.v "
     "WHEN NOT MATCHED THEN INSERT (id, v) VALUES (s.id, s.v);",
     5,
     {{I(1), I(10), T("d")},
      {I(2), I(20), T("d")},
      {I(9), I(9), T("d")},
      {I(3), I(30), T("d")},
      {I(4), I(40), T("d")},
      {I(5), I(50), T("d")}}},
    {"FirstMatchedClauseWhoseConditionHoldsWins",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT);"
     "CREATE TABLE s (id INT, v INT, flag INT);"
     "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3);"
     "INSERT INTO s VALUES (1, 10, 1), (2, 20, 0), (3, 30, 1);",
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN MATCHED AND s.flag = 1 THEN DELETE "
     "WHEN MATCHED THEN UPDATE SET v = s.v;",
     3,
     {{I(2), I(20)}}},
    {"MatchedRowThatNoClauseAcceptsIsLeftAndNotInserted",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT);"
     "CREATE TABLE s (id INT, v INT);"
     "INSERT INTO t VALUES (1, 1);"
     "INSERT INTO s VALUES (1, 10);",
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN MATCHED AND s.v > 100 THEN UPDATE SET v = s.v "
     "WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.v);",
     0,
     {{I(1), I(1)}}},
    {"SourceRowMatchingTwoTargetRowsChangesBoth",
     "CREATE TABLE t (id INT PRIMARY KEY, grp INT);"
     "CREATE TABLE s (grp INT, v INT);"
     "INSERT INTO t VALUES (1, 7), (2, 7), (3, 8);"
     "INSERT INTO s VALUES (7, 70);",
     "MERGE INTO t USING s ON t.grp = s.grp WHEN MATCHED THEN UPDATE SET grp = s.v;",
     2,
     {{I(1), I(70)}, {I(2), I(70)}, {I(3), I(8)}}},
    {"TwoSourceRowsOnOneTargetRowUpdateItTwice",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT);"
     "CREATE TABLE s (id INT, v INT);"
     "INSERT INTO t VALUES (1, 0);"
     "INSERT INTO s VALUES (1, 10), (1, 20);",
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET v = s.v;",
     2,
     {{I(1), I(20)}}},
    // Keys are not unique: a change is made to the row matched, not to
    // every row that shares its key.
    {"SharedKeyValueChangesOnlyTheMatchedRow",
     "CREATE TABLE t (id INT PRIMARY KEY, tag VARCHAR(5), v INT);"
     "CREATE TABLE s (tag VARCHAR(5), v INT);"
     "INSERT INTO t VALUES (1, 'a', 0), (1, 'b', 0), (2, 'c', 0);"
     "INSERT INTO s VALUES ('a', 5);",
     "MERGE INTO t USING s ON t.tag = s.tag WHEN MATCHED THEN UPDATE SET v = s.v;",
     1,
     {{I(1), T("a"), I(5)}, {I(1), T("b"), I(0)}, {I(2), T("c"), I(0)}}},
    {"SharedKeyValueDeletesOnlyTheMatchedRows",
     "CREATE TABLE t (id INT PRIMARY KEY, tag VARCHAR(5), v INT);"
     "CREATE INDEX t_v ON t (v);"
     "CREATE TABLE s (v INT);"
     "INSERT INTO t VALUES (1, 'a', 1), (1, 'b', 2), (1, 'c', 3), (2, 'd', 3);"
     "INSERT INTO s VALUES (1), (3);",
     "MERGE INTO t USING s ON t.v = s.v AND t.id = 1 WHEN MATCHED THEN DELETE;",
     2,
     {{I(1), T("b"), I(2)}, {I(2), T("d"), I(3)}}},
    // One row matched by two source rows: each change finds the row where
    // the one before left it (moved by a longer value, or gone).
    {"RowMatchedTwiceGrowsMovesAndKeepsTheLastChange",
     "CREATE TABLE t (id INT PRIMARY KEY, g INT, note VARCHAR(300));"
     "CREATE INDEX t_g ON t (g);"
     "CREATE TABLE s (g INT, n INT);"
     "INSERT INTO t VALUES (1, 7, 'a'), (2, 8, 'b'), (3, 7, 'c');"
     "INSERT INTO s VALUES (7, 100), (7, 200);",
     "MERGE INTO t USING s ON t.g = s.g "
     "WHEN MATCHED THEN UPDATE SET note = t.note || REPLICATE('x', s.n);",
     4,
     {{I(1), I(7), T("a" + std::string(200, 'x'))},
      {I(2), I(8), T("b")},
      {I(3), I(7), T("c" + std::string(200, 'x'))}}},
    {"RowGrownThenDeletedByTheNextSourceRow",
     "CREATE TABLE t (id INT PRIMARY KEY, g INT, note VARCHAR(300));"
     "CREATE TABLE s (g INT, n INT);"
     "INSERT INTO t VALUES (1, 7, 'a'), (2, 8, 'b');"
     "INSERT INTO s VALUES (7, 250), (7, 0), (7, 5);",
     "MERGE INTO t USING s ON t.g = s.g "
     "WHEN MATCHED AND s.n = 0 THEN DELETE "
     "WHEN MATCHED THEN UPDATE SET note = REPLICATE('y', s.n);",
     // The third change finds the row gone: it counts nothing.
     2,
     {{I(2), I(8), T("b")}}},
    // A change addresses its row by the primary key it was read with: once
    // the first change gave the row key 101, the second finds no row of
    // key 1 and counts nothing (nor touches the other row of key 101).
    {"KeyChangedByAnEarlierChangeEndsTheLaterChangesOfThatRow",
     "CREATE TABLE t (id INT PRIMARY KEY, g INT, v INT);"
     "CREATE TABLE s (g INT, v INT);"
     "INSERT INTO t VALUES (1, 7, 0), (101, 8, 0);"
     "INSERT INTO s VALUES (7, 1), (7, 2);",
     "MERGE INTO t USING s ON t.g = s.g WHEN MATCHED THEN UPDATE SET id = t.id + 100, v = s.v;",
     1,
     {{I(101), I(7), I(1)}, {I(101), I(8), I(0)}}},
    {"KeyChangedThenADeleteDecidedForTheOldKeyDeletesNothing",
     "CREATE TABLE t (id INT PRIMARY KEY, u INT, w INT);"
     "CREATE INDEX t_u ON t (u);"
     "CREATE TABLE s (sid INT, u INT);"
     "INSERT INTO t VALUES (1, 10, 0), (2, 20, 0);"
     "INSERT INTO s VALUES (1, 10), (2, 10), (3, 20);",
     "MERGE INTO t USING s ON t.u = s.u "
     "WHEN MATCHED AND s.sid = 1 THEN UPDATE SET id = t.id + 100, w = s.sid "
     "WHEN MATCHED THEN DELETE;",
     2,
     {{I(101), I(10), I(1)}}},
    // The same key written again keeps the row addressed.
    {"KeyRewrittenWithItsOwnValueKeepsTheRowAddressed",
     "CREATE TABLE t (id INT PRIMARY KEY, g INT, v INT);"
     "CREATE TABLE s (g INT, v INT);"
     "INSERT INTO t VALUES (1, 7, 0);"
     "INSERT INTO s VALUES (7, 1), (7, 2);",
     "MERGE INTO t USING s ON t.g = s.g WHEN MATCHED THEN UPDATE SET id = t.id, v = s.v;",
     2,
     {{I(1), I(7), I(2)}}},
    {"NullKeyIsMatchedButSelectsNoRow",
     "CREATE TABLE t (id INT PRIMARY KEY, tag VARCHAR(5), v INT);"
     "CREATE TABLE s (tag VARCHAR(5), v INT);"
     "INSERT INTO t VALUES (NULL, 'a', 0);"
     "INSERT INTO s VALUES ('a', 5);",
     "MERGE INTO t USING s ON t.tag = s.tag "
     "WHEN MATCHED THEN UPDATE SET v = s.v "
     "WHEN NOT MATCHED THEN INSERT VALUES (9, s.tag, s.v);",
     0,
     {{N(), T("a"), I(0)}}},
    {"InsertWithColumnListTakesDefaultsForTheRest",
     std::string(kKeyed).append("INSERT INTO s VALUES (4, 40, 0);"),
     "MERGE INTO t USING s ON t.id = s.id WHEN NOT MATCHED THEN INSERT (id) VALUES (s.id);",
     1,
     {{I(4), N(), T("d")}}},
    {"NotMatchedClausesTriedInOrderWithConditions",
     std::string(kKeyed).append("INSERT INTO s VALUES (1, 10, 1), (2, 20, 0), (3, 30, 2);"),
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN NOT MATCHED AND s.flag = 1 THEN INSERT (id, note) VALUES (s.id, 'one') "
     "WHEN NOT MATCHED AND s.flag = 2 THEN INSERT (id, note) VALUES (s.id, 'two');",
     2,
     {{I(1), N(), T("one")}, {I(3), N(), T("two")}}},
    {"AliasesAndUnqualifiedNamesPreferTheTarget",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT);"
     "CREATE TABLE s (id INT, v INT);"
     "INSERT INTO t VALUES (1, 1), (2, 2);"
     "INSERT INTO s VALUES (1, 100), (2, 200);",
     // Unqualified v is the target's v, so each row doubles its own value.
     "MERGE INTO t AS x USING s AS y ON x.id = y.id "
     "WHEN MATCHED AND y.v > 150 THEN UPDATE SET v = v * 2;",
     1,
     {{I(1), I(1)}, {I(2), I(4)}}},
    {"OnSeesTheTargetAsItWasAtTheStart",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT);"
     "CREATE TABLE s (id INT, v INT);"
     "INSERT INTO s VALUES (1, 10), (1, 11);",
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN MATCHED THEN DELETE "
     "WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.v);",
     2,
     {{I(1), I(10)}, {I(1), I(11)}}},
    {"CompositeKeyAddressesOnlyItsRow",
     "CREATE TABLE t (a INT, b INT, v INT, PRIMARY KEY (a, b));"
     "CREATE TABLE s (a INT, b INT, v INT);"
     "INSERT INTO t VALUES (1, 1, 0), (1, 2, 0), (2, 1, 0);"
     "INSERT INTO s VALUES (1, 2, 5);",
     "MERGE INTO t USING s ON t.a = s.a AND t.b = s.b WHEN MATCHED THEN UPDATE SET v = s.v;",
     1,
     {{I(1), I(1), I(0)}, {I(1), I(2), I(5)}, {I(2), I(1), I(0)}}},
    {"UpdateThatMovesTheRowStillAddressesIt",
     "CREATE TABLE t (id INT PRIMARY KEY, note VARCHAR(100));"
     "CREATE TABLE s (id INT, note VARCHAR(100));"
     "INSERT INTO t VALUES (1, 'a'), (2, 'b');"
     "INSERT INTO s VALUES (1, 'a much longer text than before'), (2, 'c');",
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET note = s.note;",
     2,
     {{I(1), T("a much longer text than before")}, {I(2), T("c")}}},
    {"ValuesOfEveryLiteralKindReachTheTarget",
     "CREATE TABLE t (id INT PRIMARY KEY, f FLOAT, x VARCHAR(10), b BIT);"
     "CREATE TABLE s (id INT, f FLOAT, x VARCHAR(10));"
     "INSERT INTO t VALUES (1, 0.0, '', NULL);"
     "INSERT INTO s VALUES (1, 2.5, 'it''s'), (2, -0.5, NULL);",
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN MATCHED THEN UPDATE SET f = s.f, x = s.x, b = 1 = 1 "
     "WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.f, s.x, 1 = 0);",
     2,
     {{I(1), F(2.5), T("it's"), Value::Bool(true)}, {I(2), F(-0.5), N(), Value::Bool(false)}}},
    {"NamesResolveWithTheDboPrefix",
     "CREATE TABLE dbo.t (id INT PRIMARY KEY, v INT);"
     "CREATE TABLE dbo.s (id INT, v INT);"
     "INSERT INTO dbo.t VALUES (1, 1);"
     "INSERT INTO dbo.s VALUES (1, 5), (2, 6);",
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN MATCHED THEN UPDATE SET v = s.v "
     "WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.v);",
     2,
     {{I(1), I(5)}, {I(2), I(6)}},
     "dbo.t"},
    {"EmptySourceChangesNothing",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT);"
     "CREATE TABLE s (id INT, v INT);"
     "INSERT INTO t VALUES (1, 1);",
     // A missing name fails even here (MergeNameTest).
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE;",
     0,
     {{I(1), I(1)}}},
};

// The case's name becomes the gtest test name, so each name must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Merge, MergeResultTest, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One failing MERGE: the setup script, the statement, the exact error text, and what t must hold
// after the failure.
struct MergeErrorCase {
  const char* name;
  const char* setup;
  const char* merge;
  const char* error;
  // The cases show that changes made before the failure stay in place. For example, in
  // InnerStatementErrorKeepsEarlierChanges row 1 becomes 50, then 500 for row 2 breaks the CHECK,
  // so t ends up as (1,50),(2,2).
  std::vector<Row> target;  // t afterwards: what the inner statements left
};

class MergeErrorTest : public ::testing::TestWithParam<MergeErrorCase> {};

// error_of yields the statement's error text, which must match exactly, including quoting and
// capitalisation of names.
TEST_P(MergeErrorTest, FailsWithMessage) {
  const MergeErrorCase& c = GetParam();
  SqlDb db;
  db.exec(c.setup);
  EXPECT_EQ(db.error_of(c.merge), c.error);
  // In MissingTarget no table t exists, so there is nothing to read back and its empty target list
  // goes unused.
  if (db.catalog->get_table("t")) {
    EXPECT_EQ(sorted(db.rows("t")), sorted(c.target));
  }
}

// These cases cover missing tables, a matched action on a target with no primary key, binary
// values anywhere in SET, VALUES or the key, evaluation errors in ON, in a clause condition and in
// SET, foreign-key and CHECK checks, and unknown columns.
const MergeErrorCase kMergeErrors[] = {
    {"MissingTarget",
     "CREATE TABLE s (id INT);",
     "MERGE INTO nope USING s ON 1 = 1 WHEN MATCHED THEN DELETE;",
     "table 'nope' does not exist",
     {}},
    {"MissingSource",
     "CREATE TABLE t (id INT PRIMARY KEY);",
     "MERGE INTO t USING Nope ON 1 = 1 WHEN MATCHED THEN DELETE;",
     "table 'Nope' does not exist",
     {}},
    {"MatchedActionWithoutPrimaryKey",
     "CREATE TABLE t (id INT, v INT); CREATE TABLE s (id INT);"
     "INSERT INTO t VALUES (1, 1); INSERT INTO s VALUES (1);",
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET v = 2;",
     "MERGE target 't' must have a primary key for update/delete actions",
     {{I(1), I(1)}}},
    {"BytesInSet",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT); CREATE TABLE s (id INT, b VARBINARY(4));"
     "INSERT INTO t VALUES (1, 1); INSERT INTO s VALUES (1, CAST('ab' AS VARBINARY(4)));",
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET v = s.b;",
     "MERGE does not support binary literal values yet",
     {{I(1), I(1)}}},
    {"BytesInValues",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT); CREATE TABLE s (id INT, b VARBINARY(4));"
     "INSERT INTO s VALUES (1, CAST('ab' AS VARBINARY(4)));",
     "MERGE INTO t USING s ON t.id = s.id WHEN NOT MATCHED THEN INSERT VALUES (s.id, s.b);",
     "MERGE does not support binary literal values yet",
     {}},
    {"BytesKey",
     "CREATE TABLE t (id VARBINARY(4) PRIMARY KEY, v INT); CREATE TABLE s (v INT);"
     "INSERT INTO t VALUES (CAST('k' AS VARBINARY(4)), 1); INSERT INTO s VALUES (1);",
     "MERGE INTO t USING s ON t.v = s.v WHEN MATCHED THEN DELETE;",
     "MERGE does not support binary literal values yet",
     {{Value::Bytes({'k'}), I(1)}}},
    {"OnEvaluationError",
     "CREATE TABLE t (id INT PRIMARY KEY); CREATE TABLE s (id INT);"
     "INSERT INTO t VALUES (1); INSERT INTO s VALUES (1);",
     "MERGE INTO t USING s ON t.nosuch = s.id WHEN MATCHED THEN DELETE;",
     "column 'nosuch' not found",
     {{I(1)}}},
    {"ClauseConditionError",
     "CREATE TABLE t (id INT PRIMARY KEY); CREATE TABLE s (id INT);"
     "INSERT INTO s VALUES (1);",
     "MERGE INTO t USING s ON t.id = s.id WHEN NOT MATCHED AND s.id / 0 = 1 THEN "
     "INSERT VALUES (s.id);",
     "division by zero",
     {}},
    {"InnerStatementErrorKeepsEarlierChanges",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT CHECK (v < 100)); CREATE TABLE s (id INT, v INT);"
     "INSERT INTO t VALUES (1, 1), (2, 2); INSERT INTO s VALUES (1, 50), (2, 500);",
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET v = s.v;",
     "CHECK constraint violated on column 'v': ([v] < 100)",
     {{I(1), I(50)}, {I(2), I(2)}}},
    {"SetErrorAfterEarlierChangesKeepsThem",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT); CREATE TABLE s (id INT, v INT, d INT);"
     "INSERT INTO t VALUES (1, 1), (2, 2); INSERT INTO s VALUES (1, 50, 1), (2, 60, 0);",
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET v = s.v / s.d;",
     "division by zero",
     {{I(1), I(50)}, {I(2), I(2)}}},
    // The checks of the row-changing statements, with their texts: a row
    // referred to, a reference to no row, and a SET of no column.
    {"DeleteOfAReferencedRowKeepsEarlierChanges",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT); CREATE TABLE s (id INT, d INT);"
     "CREATE TABLE c (pid INT REFERENCES t (id));"
     "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3); INSERT INTO c VALUES (2);"
     "INSERT INTO s VALUES (1, 0), (2, 1), (3, 0);",
     "MERGE INTO t USING s ON t.id = s.id "
     "WHEN MATCHED AND s.d = 1 THEN DELETE WHEN MATCHED THEN UPDATE SET v = 10;",
     "FOREIGN KEY constraint 'FK_pid_id' prevents deleting referenced row from 't'",
     {{I(1), I(10)}, {I(2), I(2)}, {I(3), I(3)}}},
    {"UpdateOfAReferencedKey",
     "CREATE TABLE t (id INT PRIMARY KEY, v INT); CREATE TABLE s (id INT);"
     "CREATE TABLE c (pid INT REFERENCES t (id));"
     "INSERT INTO t VALUES (1, 1); INSERT INTO c VALUES (1); INSERT INTO s VALUES (1);",
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET id = 5;",
     "FOREIGN KEY constraint 'FK_pid_id' prevents updating referenced row in 't'",
     {{I(1), I(1)}}},
    {"UpdateToAMissingParent",
     "CREATE TABLE p (id INT PRIMARY KEY); INSERT INTO p VALUES (1);"
     "CREATE TABLE t (id INT PRIMARY KEY, pid INT REFERENCES p (id)); CREATE TABLE s (id INT);"
     "INSERT INTO t VALUES (1, 1); INSERT INTO s VALUES (1);",
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET pid = 9;",
     "FOREIGN KEY constraint 'FK_pid_id' violated on 't'",
     {{I(1), I(1)}}},
    {"SetOfUnknownColumn",
     "CREATE TABLE t (id INT PRIMARY KEY); CREATE TABLE s (id INT);"
     "INSERT INTO t VALUES (1); INSERT INTO s VALUES (1);",
     "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET nope = 1;",
     "column 'nope' not found",
     {{I(1)}}},
    {"InsertOfUnknownColumn",
     "CREATE TABLE t (id INT PRIMARY KEY); CREATE TABLE s (id INT); INSERT INTO s VALUES (1);",
     "MERGE INTO t USING s ON t.id = s.id WHEN NOT MATCHED THEN INSERT (nope) VALUES (s.id);",
     "column 'nope' not found",
     {}},
};

// Named by case, like the result suite, so the two suites' instantiations stay apart by suite
// name.
INSTANTIATE_TEST_SUITE_P(Merge, MergeErrorTest, ::testing::ValuesIn(kMergeErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A name that a MERGE's rows would look up fails the statement with the same
// text whatever its rows: a source whose rows reach the name, an empty
// source (no row read, nothing matched), and an empty target; each on an ON
// keyed through t's index on u and on its twin forced to the scan.

struct MergeNameCase {
  // The test name; it must be unique among kMergeNames.
  const char* name;
  const char* merge;  // {on}: the ON condition over t and src
  // The exact error text; it must be the same for all six runs of the case.
  const char* error;
};

class MergeNameTest : public ::testing::TestWithParam<MergeNameCase> {};

// Each case runs six times: two ON forms times three data sets, each on a fresh database, and
// every run must fail alike and leave both targets untouched.
TEST_P(MergeNameTest, FailsAlikeWhateverTheRows) {
  const MergeNameCase& c = GetParam();
  // t's rows as the setup inserts them: any failure must leave t exactly like this, including runs
  // that merge into e.
  const std::vector<Row> before = {{I(1), I(10), I(1)}, {I(2), I(20), I(2)}};
  struct Data {
    const char* name;
    const char* source;
    const char* target;
  };
  // The source's rows: 10 matches t's first row, 30 matches none.
  const Data data[] = {
      {"rows", "s1", "t"}, {"empty source", "s0", "t"}, {"empty target", "s1", "e"}};
  // The first ON pins t.u, which has an index; the second wraps it in + 0, the twin the section
  // comment calls forced to the scan.
  for (const char* on : {"t.u = src.u", "t.u + 0 = src.u"}) {
    for (const Data& d : data) {
      // Labels any failure with the ON form and the data set, since six runs share one case.
      SCOPED_TRACE(std::string(on) + ", " + d.name);
      // Rebuilt for each run so that nothing a previous run did can be seen.
      SqlDb db;
      db.exec(
          "CREATE TABLE t (id INT PRIMARY KEY, u INT, v INT); CREATE INDEX t_u ON t (u);"
          "CREATE TABLE e (id INT PRIMARY KEY, u INT, v INT); CREATE INDEX e_u ON e (u);"
          "CREATE TABLE s1 (u INT, v INT); CREATE TABLE s0 (u INT, v INT);"
          "INSERT INTO t VALUES (1, 10, 1), (2, 20, 2); INSERT INTO s1 VALUES (10, 5), (30, 6)");
      // The case's text must contain "{on}", "INTO t " and "USING s1 ". If one is missing, find
      // yields npos and std::string::replace throws std::out_of_range.
      std::string sql = c.merge;
      // Replaces the four characters of "{on}" with the chosen ON condition.
      sql.replace(sql.find("{on}"), 4, on);
      // Replaces the six characters "INTO t" and keeps the following space. With target e, "INTO t
      // AS t" becomes "INTO e AS t", so the alias t in the ON and the clauses now refers to the
      // empty table e.
      sql.replace(sql.find("INTO t "), 6, std::string("INTO ") + d.target);
      // Replaces the eight characters "USING s1" with "USING " plus the chosen source, leaving the
      // following space and " AS src" as they were.
      sql.replace(sql.find("USING s1 "), 8, std::string("USING ") + d.source);
      // The rewritten statement is printed on mismatch, so the failing combination can be seen.
      EXPECT_EQ(db.error_of(sql), c.error) << sql;
      // The failure must leave t untouched. In the empty-target run t is not the target at all, so
      // this also checks that the MERGE did not write into the wrong table.
      EXPECT_EQ(sorted(db.rows("t")), sorted(before));
      // e must stay empty: no NOT MATCHED insert may happen before the name error ends the
      // statement.
      EXPECT_TRUE(db.rows("e").empty());
    }
  }
}

// Ordering shown by the cases: in OnQualifierOfNoTable the error names the column 'v', not the
// unknown qualifier x. In SetValueBeforeSetColumn the value's 'nosuch' is reported before the
// target column 'gone'. In ClausesInWrittenOrder the first clause's 'gone' is reported before the
// second clause's 'nosuch'.
const MergeNameCase kMergeNames[] = {
    {"OnColumn",
     "MERGE INTO t AS t USING s1 AS src ON {on} AND t.nosuch = 1 WHEN MATCHED THEN DELETE;",
     "column 'nosuch' not found"},
    {"OnQualifierOfNoTable",
     "MERGE INTO t AS t USING s1 AS src ON {on} AND x.v = 1 WHEN MATCHED THEN DELETE;",
     "column 'v' not found"},
    {"OnSourceColumnFirst",
     "MERGE INTO t AS t USING s1 AS src ON src.gone = 1 AND {on} WHEN MATCHED THEN DELETE;",
     "column 'gone' not found"},
    {"MatchedCondition",
     "MERGE INTO t AS t USING s1 AS src ON {on} WHEN MATCHED AND src.nosuch = 1 THEN DELETE;",
     "column 'nosuch' not found"},
    {"SetValue",
     "MERGE INTO t AS t USING s1 AS src ON {on} WHEN MATCHED THEN UPDATE SET v = src.nosuch;",
     "column 'nosuch' not found"},
    {"SetValueInABranchNoRowTakes",
     "MERGE INTO t AS t USING s1 AS src ON {on} "
     "WHEN MATCHED THEN UPDATE SET v = CASE WHEN 1 = 1 THEN 1 ELSE nosuch END;",
     "column 'nosuch' not found"},
    {"SetColumn",
     "MERGE INTO t AS t USING s1 AS src ON {on} WHEN MATCHED THEN UPDATE SET nosuch = 1;",
     "column 'nosuch' not found"},
    // Within a clause its values before its columns; the clauses in order.
    {"SetValueBeforeSetColumn",
     "MERGE INTO t AS t USING s1 AS src ON {on} WHEN MATCHED THEN UPDATE SET gone = src.nosuch;",
     "column 'nosuch' not found"},
    {"ClausesInWrittenOrder",
     "MERGE INTO t AS t USING s1 AS src ON {on} WHEN MATCHED THEN UPDATE SET gone = 1 "
     "WHEN NOT MATCHED THEN INSERT (id, u) VALUES (src.u, src.nosuch);",
     "column 'gone' not found"},
    {"ClauseNoRowReaches",
     "MERGE INTO t AS t USING s1 AS src ON {on} WHEN MATCHED THEN DELETE "
     "WHEN MATCHED AND nosuch = 1 THEN UPDATE SET v = 1;",
     "column 'nosuch' not found"},
    {"NotMatchedCondition",
     "MERGE INTO t AS t USING s1 AS src ON {on} "
     "WHEN NOT MATCHED AND nosuch > 0 THEN INSERT (id, u) VALUES (src.u, src.u);",
     "column 'nosuch' not found"},
    {"InsertValue",
     "MERGE INTO t AS t USING s1 AS src ON {on} "
     "WHEN NOT MATCHED THEN INSERT (id, u) VALUES (src.u, src.nosuch);",
     "column 'nosuch' not found"},
    {"InsertColumn",
     "MERGE INTO t AS t USING s1 AS src ON {on} "
     "WHEN NOT MATCHED THEN INSERT (id, nosuch) VALUES (src.u, 1);",
     "column 'nosuch' not found"},
};

// Test names come from the case names, as in the other two suites.
INSTANTIATE_TEST_SUITE_P(Merge, MergeNameTest, ::testing::ValuesIn(kMergeNames),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A MERGE into a large table whose ON pins its indexed column reads only the
// rows the source's keys pin, and holds what it changes, never the table;
// its forced-scan twin (`u + 0`) reads every row, streamed.

class MergeLargeTargetTest : public ::testing::Test {
 protected:
  // 1 << 15 = 32768 rows, a power of two so the doubling in SetUp reaches it exactly.
  static constexpr int kRows = 1 << 15;

  // Starts from one row with id 0. Each pass with n = 1, 2, 4, …, 16384 copies every row with id +
  // n, so the table ends with ids 0 to 32767 and every v is 0. u = id * 7919 % 32768 is a
  // permutation because 7919 is odd and so shares no factor with 2^15; for example, id 1 gets u
  // 7919. The one source row's u of 12345 therefore matches exactly one row.
  void SetUp() override {
    db_.exec(
        "CREATE TABLE big (id INT PRIMARY KEY, u INT, v INT, pad VARCHAR(300));"
        "CREATE TABLE one (u INT, v INT);"
        "INSERT INTO big VALUES (0, 0, 0, REPLICATE('p', 200));"
        "INSERT INTO one VALUES (12345, 7)");
    // u: the ids scattered (7919 is odd, so each u comes once).
    for (int n = 1; n < kRows; n *= 2)
      db_.exec("INSERT INTO big SELECT id + " + std::to_string(n) + ", (id + " + std::to_string(n) +
               ") * 7919 % " + std::to_string(kRows) + ", v, pad FROM big");
    // Built after the table is filled. big_id is later dropped by
    // WithoutAnIndexOnItsKeyEachChangeWritesOnlyItsRow.
    db_.exec("CREATE INDEX big_u ON big (u); CREATE INDEX big_id ON big (id)");
  }
  // Frees kept memory and lifts the limit so that UnderALowMemoryLimitBothWaysSucceed's 4 MB cap
  // cannot reach later tests.
  void TearDown() override {
    give_back_kept_memory();
    set_memory_limit(std::numeric_limits<std::uint64_t>::max());
  }

  // Both forms match the single big row whose u is 12345 and add one.v (7) to its v. The NOT
  // MATCHED insert of id -1 never runs, since that u exists, so rows_affected is 1 either way.
  static std::string merge(bool forced) {
    return std::string("MERGE INTO big USING one ON big.u") + (forced ? " + 0" : "") +
           " = one.u WHEN MATCHED THEN UPDATE SET v = big.v + one.v "
           "WHEN NOT MATCHED THEN INSERT (id, u, v) VALUES (-1, one.u, 0);";
  }

  // The rows of big whose v was changed.
  std::vector<Row> changed() {
    // Every v starts at 0, so v <> 0 picks out exactly the rows a MERGE updated.
    auto r = db_.run("SELECT id, u, v FROM big WHERE v <> 0");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->rows : std::vector<Row>{};
  }

  SqlDb db_;
};

// The keyed run goes first: it leaves one row with v 7, then the forced run finds the same row and
// brings it to 14, so each run's effect can be told apart.
TEST_F(MergeLargeTargetTest, AKeyedOnReadsOnlyThePinnedRows) {
  // Work is counted per row read and per pair tried: the stop check is asked
  // once per few hundred units.
  auto checks_of = [&](const std::string& sql) {
    // A limit of INT_MAX never stops the statement; the object is used only to count how often the
    // stop check was asked.
    testing::StopAfter check(std::numeric_limits<int>::max());
    // The check is installed only for this statement; asked() is read after the scope has been
    // removed.
    StopScope scope(&check);
    auto r = db_.run(sql);
    EXPECT_TRUE(r.ok()) << r.error();
    // If the run failed, 0 is compared so the count check fails too, instead of dereferencing a
    // failed result.
    EXPECT_EQ(r.ok() ? r->rows_affected : 0, 1u) << sql;
    return check.asked();
  };
  const int keyed = checks_of(merge(false));
  const std::vector<Row> once = changed();
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0][1], I(12345));
  EXPECT_EQ(once[0][2], I(7));
  const int scanned = checks_of(merge(true));
  // The same id as after the first run, with v 7 + 7 = 14, and still the only changed row.
  EXPECT_EQ(changed(), (std::vector<Row>{{once[0][0], I(12345), I(14)}}));
  // The keyed run reads a handful of rows, well under one stop check's worth of work, so at most
  // two checks are asked.
  EXPECT_LE(keyed, 2);
  // The forced run reads all 32768 rows, so it asks at least 32768 / kWorkPerStopCheck times.
  EXPECT_GE(scanned, kRows / static_cast<int>(kWorkPerStopCheck));
}

// many takes the rows with id % 512 == 1, that is ids 1, 513, …, 32257, which is 32768 / 512 = 64
// rows, each with v 3.
TEST_F(MergeLargeTargetTest, WithoutAnIndexOnItsKeyEachChangeWritesOnlyItsRow) {
  // 64 source rows, each pinning one row by u; id has no index. Each change
  // is made where its row was read: no change reads the table again.
  db_.exec(
      "DROP INDEX big_id ON big;"
      "CREATE TABLE many (u INT, v INT);"
      "INSERT INTO many SELECT u, 3 FROM big WHERE id % 512 = 1");
  // Besides setting v, each update lengthens pad from 200 to 205 characters.
  const std::string keyed =
      "MERGE INTO big USING many ON big.u = many.u WHEN MATCHED THEN UPDATE SET v = many.v, "
      "pad = big.pad || 'grown'";
  // Declared outside the block so that asked() can still be read after the StopScope ends.
  testing::StopAfter check(std::numeric_limits<int>::max());
  {
    StopScope scope(&check);
    auto r = db_.run(keyed);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->rows_affected, 64u);
  }
  // Each index read looks once whether to stop; source rows, pairs tried
  // and rows written are a few hundred units more. Reading the table once
  // per change would be two million units, some four thousand looks.
  EXPECT_LE(check.asked(), 64 + 2);
  // Exactly the 64 pinned rows must hold v 3: a count of 64 with id % 512 both at least and at
  // most 1.
  auto r = db_.run("SELECT COUNT(*), MIN(id % 512), MAX(id % 512) FROM big WHERE v = 3");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rows, (std::vector<Row>{{I(64), I(1), I(1)}}));
}

TEST_F(MergeLargeTargetTest, UnderALowMemoryLimitBothWaysSucceed) {
  // Without allocation counting the limit cannot take effect, so the test is skipped rather than
  // passed.
  if (!allocations_are_counted()) GTEST_SKIP() << "this build's allocator counts nothing";
  // Well below what the table holds decoded (some 10 MB).
  set_memory_limit(4 * 1024 * 1024);
  {
    // The memory limit is checked per request, so each statement runs inside its own
    // RequestMemory.
    RequestMemory request;
    // Holding the table fails here...
    auto sorted = db_.run("SELECT id, pad FROM big ORDER BY pad DESC, u");
    ASSERT_FALSE(sorted.ok());
    EXPECT_EQ(sorted.error().kind(), Error::Kind::kMemoryLimit) << sorted.error();
  }
  // Both the index lookup and the scan must fit under the same cap, each as its own request.
  for (bool forced : {false, true}) {
    SCOPED_TRACE(merge(forced));
    RequestMemory request;
    auto r = db_.run(merge(forced));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->rows_affected, 1u);
  }
  // Lifted before reading back, since changed() runs a query of its own.
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
  // After both runs one row has v 14 and every other row still has v 0.
  EXPECT_EQ(changed().size(), 1u);
}

// ---------------------------------------------------------------------------
// The helpers on their own.

catalog::TableSchema schema_with(std::vector<std::string> columns, std::vector<std::string> key) {
  // A schema that has only column names and key names, with no types; the key names are kept as
  // given, so their spelling can differ from the columns'.
  catalog::TableSchema t;
  t.name = "tbl";
  for (auto& c : columns) {
    catalog::ColumnInfo info;
    info.name = std::move(c);
    t.columns.push_back(std::move(info));
  }
  t.primary_key = std::move(key);
  return t;
}

// Renders a predicate back to SQL text. A rendering error comes out wrapped in <> so it shows up
// as a mismatch against the expected text.
std::string sql_of(const sql::Expr& e) {
  auto s = sql::expr_to_sql(e);
  return s.ok() ? *s : "<" + s.error() + ">";
}

// Cases: key "ID" finds column "id" but the predicate keeps the key's spelling [ID]. A key ordered
// c, a, b yields conjuncts in key order, and a NULL value is written as "= NULL". A key column
// past the end of the row is reported as not available.
TEST(PrimaryKeyPredicate, ShapesAndErrors) {
  struct Case {
    std::vector<std::string> columns, key;
    Row row;
    std::string want;  // the predicate as SQL text, or the error
  };
  const Case cases[] = {
      {{"id", "v"}, {"ID"}, {I(3), I(4)}, "([ID] = 3)"},
      {{"a", "b", "c"},
       {"c", "a", "b"},
       {I(1), T("x"), N()},
       "(([c] = NULL) AND ([a] = 1) AND ([b] = 'x'))"},
      {{"id"}, {}, {I(1)}, "MERGE target 'tbl' must have a primary key for update/delete actions"},
      {{"id"}, {"gone"}, {I(1)}, "primary key column 'gone' not found on 'tbl'"},
      {{"a", "b"}, {"b"}, {I(1)}, "primary key column 'b' not available"},
      {{"a"}, {"a"}, {Value::Bytes({1})}, "MERGE does not support binary literal values yet"},
  };
  for (const Case& c : cases) {
    // The predicate is built from the schema and the row; the result is either its SQL text or its
    // error text, and that string is compared with want.
    auto p = primary_key_predicate(schema_with(c.columns, c.key), c.row);
    EXPECT_EQ(p.ok() ? sql_of(*p) : std::string(p.error()), c.want);
  }
}

// Covers the extremes a literal must carry unchanged: INT64_MIN, negative zero, 1e300, empty text,
// text with a quote, and false.
TEST(ValueToLiteral, EveryKindEvaluatesBackToItself) {
  const Value values[] = {N(),   I(INT64_MIN), F(-0.0),           F(1e300),
                          T(""), T("a'b"),     Value::Bool(false)};
  for (const Value& v : values) {
    auto lit = value_to_literal_expr(v);
    ASSERT_TRUE(lit.ok()) << v.to_string();
    // The value must become a single literal node, not an expression such as a negation, as
    // INT64_MIN or -0.0 might otherwise be written.
    ASSERT_TRUE(lit->is<sql::Expr::Literal>());
    // Evaluated with no row at all, so the literal must stand on its own.
    auto back = eval_expr(*lit, RowContext::empty());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);  // same kind and payload, bit for bit
  }
  // Even an empty byte string is refused, with the same text the MERGE error cases expect.
  EXPECT_EQ(value_to_literal_expr(Value::Bytes({})).error(),
            "MERGE does not support binary literal values yet");
}

// No condition counts as true. NULL and integer 0 count as false, while the text '0' counts as
// true. An evaluation error comes back as its text.
TEST(ClauseCondition, TruthTestAndErrors) {
  // The single column is named "s.v", so a qualified reference s.v in the conditions resolves
  // against the row.
  const std::vector<std::string> headers = {"s.v"};
  struct Case {
    const char* condition;  // nullptr: no condition
    Value v;
    std::string want;  // "true", "false" or the error
  };
  const Case cases[] = {
      {nullptr, N(), "true"},
      {"s.v", N(), "false"},
      {"s.v", I(0), "false"},
      {"s.v", T("0"), "true"},
      {"s.v > 1", I(2), "true"},
      {"s.v + 'x' = 1", I(1),
       "arithmetic requires numeric "
       "operands"},
  };
  for (const Case& c : cases) {
    // Left empty when the case has no condition; that is how "no condition" reaches
    // merge_clause_condition_matches.
    std::optional<sql::Expr> cond;
    if (c.condition) {
      auto e = sql::parse_expr(c.condition);
      ASSERT_TRUE(e.ok()) << c.condition;
      cond = std::move(*e);
    }
    // A one-value row per case, paired with the headers in the RowContext below.
    const std::vector<Value> row = {c.v};
    auto r = merge_clause_condition_matches(cond, RowContext(headers, row));
    // A successful result becomes "true" or "false" and a failed one becomes its error text, so
    // one comparison covers all three outcomes.
    EXPECT_EQ(r.ok() ? (*r ? "true" : "false") : r.error(), c.want)
        << (c.condition ? c.condition : "(none)");
  }
}

}  // namespace
}  // namespace marlix::executor
