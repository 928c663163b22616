// INSERT, UPDATE and DELETE: stored rows, affected counts, defaults and
// identity, index upkeep on moved rows, logging order, and many writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "executor/constraints.h"
#include "executor/executor.h"
#include "sql_fixture.h"
#include "stop_after.h"
#include "storage/btree.h"

namespace marlix::executor {
namespace {

using catalog::Row;
using testing::ErrorCase;
using testing::F;
using testing::I;
using testing::N;
using testing::SqlDb;
using testing::T;

// Runs one statement and returns its affected-row count. On failure it records the error in the
// test and returns 0.
uint64_t affected(SqlDb& db, const std::string& sql) {
  auto r = db.run(sql);
  EXPECT_TRUE(r.ok()) << sql << " -> " << r.error();
  return r.ok() ? r->rows_affected : 0;
}

// Expects exactly one index on the table and returns all of its entries over the full int64 range,
// in key order.
std::vector<storage::LeafEntry> index_entries(SqlDb& db, const std::string& table) {
  auto idx = db.catalog->get_indexes(table);
  EXPECT_EQ(idx.size(), 1u);
  storage::BTree tree(db.pool, idx.at(0).root_page_id);
  auto e =
      tree.range_scan(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(e.ok());
  return e.ok() ? *e : std::vector<storage::LeafEntry>{};
}

// A column list may come in any order and names match regardless of case. A column left out gets
// its DEFAULT.
TEST(InsertTest, ValuesColumnListsDefaultsAndCounts) {
  SqlDb db;
  db.exec("CREATE TABLE t (a INT, b VARCHAR(10) DEFAULT 'dflt')");
  EXPECT_EQ(affected(db, "INSERT INTO t VALUES (1, 'a'), (2, 'b')"), 2u);
  EXPECT_EQ(affected(db, "INSERT INTO t (b, a) VALUES ('x', 3)"), 1u);
  EXPECT_EQ(affected(db, "INSERT INTO t (A) VALUES (4)"), 1u);
  EXPECT_EQ(db.rows("t"),
            (std::vector<Row>{{I(1), T("a")}, {I(2), T("b")}, {I(3), T("x")}, {I(4), T("dflt")}}));
  // An unknown column in the list is reported without the table's name.
  EXPECT_EQ(db.error_of("INSERT INTO t (a, nope) VALUES (1, 2)"), "column 'nope' not found");
  EXPECT_EQ(db.error_of("INSERT INTO missing VALUES (1)"), "table 'missing' does not exist");
}

// Each case uses a fresh table. The count is checked for every VALUES row before any is stored:
// even when only the second row is short, the first is not kept.
TEST(InsertTest, ValueCountMustMatchAndNothingIsStoredOnMismatch) {
  const ErrorCase cases[] = {
      {"INSERT INTO t VALUES (1)", "column count mismatch: expected 2, got 1"},
      {"INSERT INTO t VALUES (1, 2, 3)", "column count mismatch: expected 2, got 3"},
      {"INSERT INTO t (a) VALUES (1, 2)", "column count mismatch: expected 1, got 2"},
      {"INSERT INTO t (a, b) VALUES (1)", "column count mismatch: expected 2, got 1"},
      {"INSERT INTO t VALUES (1, 2), (3)", "column count mismatch: expected 2, got 1"},
  };
  for (const auto& c : cases) {
    SqlDb db;
    db.exec("CREATE TABLE t (a INT, b INT)");
    EXPECT_EQ(db.error_of(c.sql), c.error) << c.sql;
    EXPECT_TRUE(db.rows("t").empty()) << c.sql;
  }
}

// The SELECT's rows are all produced before any is inserted, so copying t into itself adds 2 rows
// instead of running on. After the copy, a = 1 matches the original and the copy, so 2 rows (11,
// 'd') are added, with b taken from its default.
TEST(InsertTest, SelectRowsAreAllProducedFirstAndMustMatchTheColumnCount) {
  SqlDb db;
  db.exec(
      "CREATE TABLE t (a INT, b VARCHAR(5) DEFAULT 'd'); INSERT INTO t VALUES (1, 'x'), (2, 'y')");
  EXPECT_EQ(affected(db, "INSERT INTO t SELECT * FROM t"), 2u);
  EXPECT_EQ(db.rows("t").size(), 4u);
  EXPECT_EQ(affected(db, "INSERT INTO t (a) SELECT a + 10 FROM t WHERE a = 1"), 2u);
  const auto rows = db.rows("t");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4], (Row{I(11), T("d")}));
  EXPECT_EQ(db.error_of("INSERT INTO t SELECT a FROM t"),
            "column count mismatch: expected 2, got 1");
  EXPECT_EQ(db.error_of("INSERT INTO t (a) SELECT a, b FROM t"),
            "column count mismatch: expected 1, got 2");
  // The failed INSERT ... SELECT statements stored nothing; the table still has 6 rows.
  EXPECT_EQ(db.rows("t").size(), 6u);
}

// Every VALUES row is evaluated before storing, so the division by zero in the third row keeps the
// first two out. CHECK runs row by row as rows are stored, so when 3 fails, rows 1 and 2 stay.
TEST(InsertTest, EvaluationErrorsStoreNothingButConstraintErrorsKeepEarlierRows) {
  SqlDb db;
  db.exec("CREATE TABLE t (a INT CHECK (a < 3))");
  EXPECT_EQ(db.error_of("INSERT INTO t VALUES (1), (2), (1 / 0)"), "division by zero");
  EXPECT_TRUE(db.rows("t").empty());
  EXPECT_EQ(db.error_of("INSERT INTO t VALUES (a)"), "column 'a' not found");
  const std::string e = db.error_of("INSERT INTO t VALUES (1), (2), (3)");
  EXPECT_EQ(e.rfind("CHECK constraint violated on column 'a': ", 0), 0u) << e;
  EXPECT_EQ(db.rows("t"), (std::vector<Row>{{I(1)}, {I(2)}}));
}

// IDENTITY(10, 5) hands out 10, 15 and 20 and replaces the 99 that was supplied. NOT NULL does not
// stop the NULL, and PRIMARY KEY does not stop a duplicate id.
TEST(InsertTest, IdentityReplacesSuppliedValuesAndNothingElseIsEnforced) {
  SqlDb db;
  db.exec("CREATE TABLE t (id INT IDENTITY(10, 5) PRIMARY KEY, v INT NOT NULL)");
  db.exec(
      "INSERT INTO t (v) VALUES (1); INSERT INTO t VALUES (99, 2); INSERT INTO t (v) VALUES "
      "(NULL)");
  EXPECT_EQ(db.rows("t"), (std::vector<Row>{{I(10), I(1)}, {I(15), I(2)}, {I(20), N()}}));
  db.exec("CREATE TABLE k (id INT PRIMARY KEY); INSERT INTO k VALUES (1), (1)");
  EXPECT_EQ(db.rows("k").size(), 2u);
}

// Only the integer 5 gets an index entry; NULL, text and the float 2.5 are left out.
TEST(InsertTest, IndexesReceiveOnlyIntegerKeys) {
  SqlDb db;
  db.exec("CREATE TABLE t (k INT, v INT); CREATE INDEX ik ON t (k)");
  db.exec("INSERT INTO t VALUES (5, 1), (NULL, 2), ('x', 3), (2.5, 4)");
  const auto e = index_entries(db, "t");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].key, 5);
}

// SET expressions read the row as it was before the statement, so the swap works. Every qualifying
// row is counted, even when nothing changes. After the swap b is 1, 3 and 5, so b > 1 matches 2
// rows, and WHERE NULL matches none.
TEST(UpdateTest, SetSeesTheOldRowAndCountsEveryQualifyingRow) {
  SqlDb db;
  db.exec("CREATE TABLE t (a INT, b INT); INSERT INTO t VALUES (1, 2), (3, 4), (5, 6)");
  EXPECT_EQ(affected(db, "UPDATE t SET a = b, b = a"), 3u);
  EXPECT_EQ(db.rows("t"), (std::vector<Row>{{I(2), I(1)}, {I(4), I(3)}, {I(6), I(5)}}));
  EXPECT_EQ(affected(db, "UPDATE t SET a = a"), 3u);
  EXPECT_EQ(affected(db, "UPDATE t SET a = 0 WHERE b > 1"), 2u);
  EXPECT_EQ(affected(db, "UPDATE t SET a = 0 WHERE NULL"), 0u);
  EXPECT_EQ(db.error_of("UPDATE t SET nope = 1"), "column 'nope' not found");
  EXPECT_EQ(db.error_of("UPDATE t SET a = 1 / 0"), "division by zero");
  EXPECT_EQ(db.error_of("UPDATE nope SET a = 1"), "table 'nope' does not exist");
}

// A row that grows is stored again at the end of the scan order exactly once, and its index entry
// moves to the new page and slot. The other row's entry is left as it was.
TEST(UpdateTest, LongerRowMovesOnceAndItsIndexEntryFollows) {
  SqlDb db;
  db.exec(
      "CREATE TABLE t (k INT, s VARCHAR(100)); CREATE INDEX ik ON t (k);"
      "INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  const auto before = index_entries(db, "t");
  EXPECT_EQ(affected(db, "UPDATE t SET s = 'a much longer text than before' WHERE k = 1"), 1u);
  auto raw = db.store().sequential_scan_raw("t");
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(raw->size(), 2u);
  // The moved row now stands last, once.
  EXPECT_EQ((*raw)[0].values, (Row{I(2), T("b")}));
  EXPECT_EQ((*raw)[1].values, (Row{I(1), T("a much longer text than before")}));
  const auto after = index_entries(db, "t");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].key, 1);
  EXPECT_EQ(after[0].page_id, (*raw)[1].location.page_id);
  EXPECT_EQ(after[0].slot, (*raw)[1].location.slot);
  EXPECT_EQ(after[1], before[1]);
  // An indexed key that changes in place.
  db.exec("UPDATE t SET k = 7 WHERE k = 2");
  std::vector<int64_t> keys;
  for (const auto& e : index_entries(db, "t")) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<int64_t>{1, 7}));
}

// Non-empty text in WHERE counts as true, while empty text and NULL count as false. Each deleted
// row's index entry goes with it.
TEST(DeleteTest, WhereTruthAndCounts) {
  struct Case {
    const char* where;
    uint64_t deleted;
  };
  const Case cases[] = {
      {"", 3}, {" WHERE 'x'", 3}, {" WHERE ''", 0}, {" WHERE NULL", 0}, {" WHERE a >= 2", 2},
  };
  for (const auto& c : cases) {
    SqlDb db;
    db.exec("CREATE TABLE t (a INT); CREATE INDEX ia ON t (a); INSERT INTO t VALUES (1), (2), (3)");
    EXPECT_EQ(affected(db, std::string("DELETE FROM t") + c.where), c.deleted) << c.where;
    EXPECT_EQ(db.rows("t").size(), 3 - c.deleted) << c.where;
    EXPECT_EQ(index_entries(db, "t").size(), 3 - c.deleted) << c.where;
  }
  SqlDb db;
  db.exec("CREATE TABLE t (a INT); INSERT INTO t VALUES (1)");
  // Without executor context the condition cannot be evaluated: the
  // statement fails before anything is deleted.
  EXPECT_FALSE(db.error_of("DELETE FROM t WHERE EXISTS (SELECT 1)").empty());
  EXPECT_EQ(db.rows("t").size(), 1u);
}

// UPDATE and DELETE keep only the rows their WHERE holds for and change them
// after the read; the outcome is still that of testing each row just before
// changing it: a WHERE that fails on a row ends the statement after the rows
// before it were changed, and a write that fails on an earlier row reports
// its own error first. (Nothing here undoes a failed statement, so what it
// changed shows.)
TEST(UpdateTest, AFailingWhereEndsTheStatementWhereATestOfEachRowWould) {
  // In each case, error is the expected message prefix (empty means success) and left is the
  // expected table as id:v pairs. For example, with v * 40 and id > 1, row 2 becomes 80, then row
  // 3 would be 120 and fails CHECK v < 100 before the WHERE reaches id 4, where 10 / 0 would fail.
  struct Case {
    const char* sql;
    const char* error;  // the start of the error
    const char* left;   // the rows afterwards, as id:v
  };
  const Case cases[] = {
      {"UPDATE t SET v = v * 10 WHERE 10 / (4 - id) > 0", "division by zero",
       "1:10 2:20 3:30 4:4 5:5 6:6"},
      {"DELETE FROM t WHERE 10 / (4 - id) > 0", "division by zero", "4:4 5:5 6:6"},
      // The CHECK of the first row changed fails before the WHERE would.
      {"UPDATE t SET v = 100 * id WHERE 10 / (4 - id) > 0", "CHECK constraint violated",
       "1:1 2:2 3:3 4:4 5:5 6:6"},
      {"UPDATE t SET v = v * 40 WHERE 10 / (4 - id) > 0 AND id > 1", "CHECK constraint violated",
       "1:1 2:80 3:3 4:4 5:5 6:6"},
      // The WHERE fails on the first row, before a later row's CHECK would.
      {"UPDATE t SET v = 100 * id WHERE id = 5 OR 10 / (1 - id) > 0", "division by zero",
       "1:1 2:2 3:3 4:4 5:5 6:6"},
      // A referenced row stops the DELETE before the WHERE fails.
      {"DELETE FROM t WHERE id = 2 OR id >= 5 OR 10 / (id - 6) > 0", "FOREIGN KEY constraint",
       "1:1 3:3 4:4 5:5 6:6"},
      // Without a failure, every row the WHERE holds for.
      {"DELETE FROM t WHERE id < 3", "", "3:3 4:4 5:5 6:6"},
      {"UPDATE t SET v = 0 WHERE 10 / (7 - id) > 1", "", "1:1 2:0 3:0 4:0 5:0 6:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SqlDb db;
    db.exec(
        "CREATE TABLE t (id INT PRIMARY KEY, v INT CHECK (v < 100));"
        "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6);"
        "CREATE TABLE child (p INT, FOREIGN KEY (p) REFERENCES t (id)); INSERT INTO child VALUES "
        "(5)");
    // Each case runs on a fresh six-row table, with child referencing id 5.
    auto r = db.run(c.sql);
    // An empty expected error means the statement must succeed.
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error();
    }
    std::string left;
    // Renders the remaining rows as space-separated id:v pairs, in scan order.
    for (const Row& row : db.rows("t"))
      left += (left.empty() ? "" : " ") + std::to_string(row[0].as_int()) + ":" +
              std::to_string(row[1].as_int());
    EXPECT_EQ(left, c.left);
  }
}

// Whether every index of `table` holds exactly one entry per row with an
// integer in its column, at the row's location.
bool indexes_match_rows(SqlDb& db, const std::string& table) {
  // Builds the expected entries from a raw scan, one per row whose index_key gives a key, sorts
  // them, and compares them with a full range scan of each index.
  auto schema = db.catalog->get_table(table);
  auto rows = db.store().sequential_scan_raw(table);
  EXPECT_TRUE(schema && rows.ok());
  if (!schema || !rows.ok()) return false;
  for (const catalog::IndexInfo& idx : schema->indexes) {
    // value() throws if an index names a column the schema lacks.
    const std::size_t col = schema->col_index(idx.column).value();
    std::vector<storage::LeafEntry> want;
    for (const ScannedRow& r : *rows)
      if (auto key = index_key(r.values, col))
        want.push_back({*key, r.location.page_id, r.location.slot});
    std::sort(want.begin(), want.end());
    auto got =
        storage::BTree(db.pool, idx.root_page_id)
            .range_scan(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(got.ok());
    if (!got.ok() || *got != want) {
      ADD_FAILURE() << idx.name << ": " << (got.ok() ? got->size() : 0) << " entries for "
                    << want.size() << " keyed rows";
      return false;
    }
  }
  return true;
}

// A DELETE over many pages, stopped at each point in turn (while it reads,
// part way through its rows, after them), leaves every index holding the
// entries of exactly the rows left; with no key referring to the table, and
// with one (each row then checked against the child first).
TEST(DeleteTest, StoppedPartWayEachIndexHoldsTheRowsLeft) {
  // Each run stops the DELETE at a different count, from 1 to 16. Rows are 0 to 2999: u = i * 7 %
  // 3000 gives distinct values, f = i % 2, and r = i / 300 runs from 0 to 9. The WHERE deletes
  // every row with r < 9 except id 2, so 301 rows stay when it finishes (300 with r = 9, plus id
  // 2).
  for (const bool referred : {false, true}) {
    SCOPED_TRACE(referred ? "a key refers to the table" : "no key refers to the table");
    int partial = 0;
    for (int stop_at = 1; stop_at <= 16; ++stop_at) {
      SCOPED_TRACE("stopped at check " + std::to_string(stop_at));
      SqlDb db;
      db.exec(
          "CREATE TABLE t (id INT PRIMARY KEY, u INT, f INT, r INT, s VARCHAR(100));"
          "CREATE INDEX t_u ON t (u); CREATE INDEX t_f ON t (f); CREATE INDEX t_r ON t (r)");
      for (int from = 0; from < 3000; from += 500) {
        std::string values;
        for (int i = from; i < from + 500; ++i)
          values += std::string(i > from ? ", " : "") + "(" + std::to_string(i) + ", " +
                    std::to_string(i * 7 % 3000) + ", " + std::to_string(i % 2) + ", " +
                    std::to_string(i / 300) + ", REPLICATE('s', 60))";
        db.exec("INSERT INTO t VALUES " + values);
      }
      // The child row refers to id 2, which the WHERE spares, so the key check runs for each
      // deleted row without stopping the DELETE.
      if (referred) db.exec("CREATE TABLE c (p INT REFERENCES t (id)); INSERT INTO c VALUES (2)");
      testing::StopAfter stop(stop_at);
      // r starts as an error so it holds a value before the stopped run assigns it.
      Result<ResultSet> r = err(std::string());
      {
        // The stop is active only inside this scope, so setup and the checks afterwards run
        // normally.
        StopScope scope(&stop);
        r = db.run("DELETE FROM t WHERE id <> 2 AND r + 0 < 9");
      }
      // A failed run must have failed because of the stop, not for any other reason.
      if (!r.ok()) {
        EXPECT_EQ(r.error().message(), "stopped for the test");
      }
      const std::size_t left = db.rows("t").size();
      EXPECT_GE(left, 301u);
      // A count strictly between 301 and 3000 means the stop fell after some rows were deleted.
      if (left > 301 && left < 3000) ++partial;
      EXPECT_TRUE(indexes_match_rows(db, "t"));
    }
    // At least one stop must have fallen part way through the deletion, or the indexes were never
    // checked in a partial state.
    EXPECT_GT(partial, 0) << "no stop fell while rows were deleted";
  }
}

// Each deleted row is logged with its serialized values. Decoding the Delete records in log order
// gives back the rows in scan order.
TEST(DeleteTest, EachRowIsLoggedWithItsBeforeImage) {
  SqlDb db;
  db.exec("CREATE TABLE t (a INT); INSERT INTO t VALUES (1), (2)");
  const std::size_t start = db.log_records().size();
  db.exec("DELETE FROM t");
  const auto recs = db.log_records();
  std::vector<Row> images;
  for (std::size_t i = start; i < recs.size(); ++i) {
    if (const auto* d = std::get_if<wal::LogRecord::Delete>(&recs[i].body)) {
      auto row = catalog::deserialize_row(d->row);
      ASSERT_TRUE(row.ok());
      images.push_back(*row);
    }
  }
  EXPECT_EQ(images, (std::vector<Row>{{I(1)}, {I(2)}}));
}

TEST(ConcurrencyTest, ParallelInsertsLoseNoRowAndNoPageLink) {
  SqlDb db(64);
  // Each 200-character pad makes the rows large enough to spread over many pages, and the index on
  // id receives every insert.
  db.exec("CREATE TABLE t (id INT, pad VARCHAR(300)); CREATE INDEX iid ON t (id)");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  const std::string pad(200, 'p');
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Thread t inserts ids t * 150 to t * 150 + 149, so all 600 ids are distinct. On its first
    // failure a thread writes the error to its own slot in failures and stops.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const int id = t * kPerThread + i;
        auto r = db.run("INSERT INTO t VALUES (" + std::to_string(id) + ", '" + pad + "')");
        if (!r.ok()) {
          failures[t] = r.error();
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  const auto rows = db.rows("t");
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<bool> seen(kThreads * kPerThread, false);
  // at() throws on an id outside 0 to 599. Marking each id seen, together with the row count,
  // shows every id is present exactly once.
  for (const auto& r : rows) seen.at(static_cast<std::size_t>(r[0].as_int())) = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kThreads * kPerThread);
  EXPECT_EQ(index_entries(db, "t").size(), static_cast<std::size_t>(kThreads * kPerThread));

  // The integrity check's summary row must read OK after the parallel writes; otherwise its detail
  // is printed.
  const ResultSet report = check_integrity(db.executor());
  ASSERT_FALSE(report.rows.empty());
  EXPECT_EQ(report.rows[0][1], T("OK")) << report.rows[0][2].to_string();
}

}  // namespace
}  // namespace marlix::executor
