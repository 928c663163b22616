// Rollbacks keep the indexes in step with the rows they put back: ROLLBACK,
// a failed statement (autocommit or in a transaction) and a stopped one leave
// every index holding exactly the entries of the rows, while the indexes of
// tables the transaction did not touch are left as they were (same root,
// same pages). A transaction that redefined a table gets that table's
// indexes rebuilt over its restored schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "executor/result_text.h"
#include "executor/row_store.h"
#include "executor/statement_stop.h"
#include "executor/stop_after.h"
#include "server/batch_fixture.h"
#include "storage/btree.h"

namespace marlix::server {
namespace {

using executor::testing::StopAfter;

// Every way an index differs from its table's rows, one line each; empty
// when every index holds exactly one entry (key, page, slot) per row with an
// integer in its column.
std::string index_mismatches(const DatabaseState& db) {
  const executor::RowStore store = executor::RowStore::of(db.executor());
  auto order = [](const storage::LeafEntry& a, const storage::LeafEntry& b) {
    return std::tie(a.key, a.page_id, a.slot) < std::tie(b.key, b.page_id, b.slot);
  };
  std::string out;
  for (const std::string& name : db.catalog->table_names()) {
    auto schema = db.catalog->get_table(name);
    if (!schema) continue;
    auto rows = store.sequential_scan_raw(schema->name);
    if (!rows.ok()) return name + ": " + rows.error();
    for (const catalog::IndexInfo& idx : schema->indexes) {
      auto col = schema->col_index(idx.column);
      if (!col) continue;
      std::vector<storage::LeafEntry> want;
      for (const auto& r : *rows)
        if (auto key = executor::index_key(r.values, *col))
          want.push_back({*key, r.location.page_id, r.location.slot});
      auto got =
          storage::BTree(db.pool, idx.root_page_id)
              .range_scan(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
      if (!got.ok()) {
        out += name + "." + idx.name + ": " + got.error() + "\n";
        continue;
      }
      std::sort(want.begin(), want.end(), order);
      std::sort(got->begin(), got->end(), order);
      if (*got != want)
        out += name + "." + idx.name + ": " + std::to_string(got->size()) + " entries for " +
               std::to_string(want.size()) + " keyed rows\n";
    }
  }
  return out;
}

class RollbackIndexes : public BatchFixture {
 protected:
  // t: 120 rows over several pages, indexed on id and v; u: untouched by the
  // cases, indexed on id.
  void SetUp() override {
    BatchFixture::SetUp();
    ok("CREATE TABLE t (id INT PRIMARY KEY, v INT, s VARCHAR(400))");
    ok("CREATE INDEX t_id ON t (id)");
    ok("CREATE INDEX t_v ON t (v)");
    std::string values;
    for (int i = 0; i < 120; ++i)
      values += std::string(i ? ", " : "") + "(" + std::to_string(i) + ", " +
                std::to_string(i % 7) + ", '" + std::string(static_cast<size_t>(i % 50), 'a') +
                "')";
    ok("INSERT INTO t VALUES " + values);
    ok("CREATE TABLE u (id INT, w INT)");
    ok("CREATE INDEX u_id ON u (id)");
    ok("INSERT INTO u VALUES (1, 1), (2, 2), (3, 3)");
    ASSERT_EQ(index_mismatches(*db()), "");
  }

  // The table's rows as text, sorted.
  std::string all(const std::string& table) {
    std::vector<std::string> rows = executor::testing::render(ok("SELECT * FROM " + table).rows);
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& row : rows) out += row + "\n";
    return out;
  }
  uint32_t root_of(const std::string& table) {
    return db()->catalog->get_indexes(table).at(0).root_page_id;
  }
};

TEST_F(RollbackIndexes, UndoneRowsKeepIndexesInStepAndOtherTablesAlone) {
  struct Case {
    const char* name;
    const char* batch;
    bool fails;
  };
  const Case cases[] = {
      {"ROLLBACK of inserts, updates, deletes and a moved row",
       "BEGIN TRANSACTION; INSERT INTO t VALUES (500, 3, 'x'), (501, NULL, 'y');"
       " UPDATE t SET v = v + 100 WHERE id < 40; DELETE FROM t WHERE id % 3 = 0;"
       " UPDATE t SET s = REPLICATE('z', 390), id = id + 1000 WHERE id = 7;"
       " UPDATE t SET v = NULL WHERE id BETWEEN 50 AND 60; ROLLBACK",
       false},
      {"autocommit UPDATE failing part way", "UPDATE t SET v = 10 / (id - 60)", true},
      {"autocommit UPDATE moving rows, failing part way",
       "UPDATE t SET s = REPLICATE('q', 300), v = 10 / (id - 90)", true},
      {"autocommit DELETE failing part way", "DELETE FROM t WHERE 10 / (id - 80) < 100", true},
      {"INSERT ... SELECT failing part way",
       "INSERT INTO t SELECT id + 1000, 10 / (id - 100), s FROM t", true},
      {"failed statement ending a transaction",
       "BEGIN TRANSACTION; DELETE FROM t WHERE id < 30; INSERT INTO t VALUES (700, 1, 'p');"
       " UPDATE t SET v = 1 / 0 WHERE id = 40",
       true},
  };
  const auto t_rows = all("t");
  const auto u_rows = all("u");
  const uint32_t u_root = root_of("u");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.batch);
    EXPECT_EQ(!r.ok(), c.fails) << (r.ok() ? "" : r.error());
    EXPECT_FALSE(ctx_.transaction.has_value());
    EXPECT_EQ(index_mismatches(*db()), "");
    EXPECT_EQ(all("t"), t_rows);
    // The untouched table's index is the same tree, not a rebuilt one.
    EXPECT_EQ(root_of("u"), u_root);
    EXPECT_EQ(all("u"), u_rows);
    // Lookups through the index find what a scan finds.
    EXPECT_EQ(ok("SELECT id FROM t WHERE id = 45").rows.size(), 1u);
    EXPECT_EQ(ok("SELECT COUNT(*) FROM t WHERE v = 3").rows,
              ok("SELECT COUNT(*) FROM t WHERE v + 0 = 3").rows);
  }
}

// A statement stopped wherever the stop comes is undone with its indexes in
// step, as is a transaction a stop ends.
TEST_F(RollbackIndexes, StoppedStatementsKeepIndexesInStep) {
  const uint32_t u_root = root_of("u");
  for (const char* batch :
       {"UPDATE t SET v = v + 1, s = REPLICATE('r', 350)",
        "BEGIN TRANSACTION; DELETE FROM t WHERE id > 100; UPDATE t SET v = v * 2; COMMIT"}) {
    const auto t_rows = all("t");
    int stopped = 0;
    for (int after = 1; after < 200; ++after) {
      SCOPED_TRACE(std::string(batch) + ", stopped at question " + std::to_string(after));
      StopAfter check(after);
      Result<executor::ResultSet> r = err(std::string());
      {
        executor::StopScope scope(&check);
        r = run(batch);
      }
      EXPECT_EQ(index_mismatches(*db()), "");
      if (r.ok()) break;  // the stop came after the batch's last question
      ++stopped;
      EXPECT_EQ(r.error(), "stopped for the test");
      EXPECT_FALSE(ctx_.transaction.has_value());
      EXPECT_EQ(all("t"), t_rows);
      EXPECT_EQ(root_of("u"), u_root);
    }
    EXPECT_GE(stopped, 2);
  }
}

// Runs of equal keys (r.k: 1, 2 and 1,000 rows; a.k: every row) through
// ROLLBACK, failed and stopped statements: the rows come back, every index
// holds exactly their entries, and a lookup through the index gives what the
// scan gives, equal keys in storage order.
TEST_F(RollbackIndexes, RunsOfEqualKeysComeBackInStep) {
  ok("CREATE TABLE r (id INT, k INT, v INT, s VARCHAR(400)); CREATE INDEX r_k ON r (k);"
     "CREATE TABLE a (id INT, k INT); CREATE INDEX a_k ON a (k)");
  std::string r_rows, a_rows;
  for (int i = 0; i < 1003; ++i) {
    const int k = i == 500 ? 1 : (i == 3 || i == 900) ? 2 : 3;
    const std::string sep = i ? ", " : "";
    r_rows += sep + "(" + std::to_string(i) + ", " + std::to_string(k) + ", " + std::to_string(i) +
              ", '" + std::string(static_cast<size_t>(i % 40), 's') + "')";
    if (i < 600) a_rows += sep + "(" + std::to_string(i) + ", 7)";
  }
  ok("INSERT INTO r VALUES " + r_rows);
  ok("INSERT INTO a VALUES " + a_rows);
  const auto r_before = all("r");
  const auto a_before = all("a");
  auto expect_in_step = [&] {
    EXPECT_EQ(index_mismatches(*db()), "");
    EXPECT_EQ(all("r"), r_before);
    EXPECT_EQ(all("a"), a_before);
    for (const char* table : {"r", "a"})
      for (int key : {1, 2, 3, 7}) {
        const std::string from = std::string("SELECT id FROM ") + table + " WHERE k";
        const std::string is = " = " + std::to_string(key);
        EXPECT_EQ(ok(from + is).rows, ok(from + " + 0" + is).rows) << table << is;
      }
  };
  struct Case {
    const char* batch;
    bool fails;
  };
  const Case cases[] = {
      {"BEGIN TRANSACTION; UPDATE r SET k = 2 WHERE k = 3 AND id % 4 = 0;"
       " DELETE FROM r WHERE k = 3 AND id BETWEEN 300 AND 500;"
       " UPDATE r SET s = REPLICATE('m', 350) WHERE k = 3 AND id < 100;"
       " INSERT INTO r VALUES (5000, 3, 0, 'n'); ROLLBACK",
       false},
      {"BEGIN TRANSACTION; DELETE FROM r; DELETE FROM a; ROLLBACK", false},
      {"BEGIN TRANSACTION; UPDATE a SET k = 8 WHERE id % 2 = 0; UPDATE r SET v = v + 1; ROLLBACK",
       false},
      {"UPDATE r SET k = 10 / (id - 800) WHERE k = 3", true},
      {"DELETE FROM a WHERE 10 / (id - 300) < 100", true},
      {"BEGIN TRANSACTION; DELETE FROM r WHERE k = 3 AND id > 200; UPDATE a SET k = 1 / 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    auto r = run(c.batch);
    EXPECT_EQ(!r.ok(), c.fails) << (r.ok() ? "" : r.error());
    EXPECT_FALSE(ctx_.transaction.has_value());
    expect_in_step();
  }
  // Stopped after ever more questions, until the batch runs through.
  const char* stopped_batch = "UPDATE r SET k = 3 - k % 2, v = v + 1; DELETE FROM a WHERE id > 10";
  int stopped = 0;
  for (int after = 1;; after *= 3) {
    SCOPED_TRACE("stopped at question " + std::to_string(after));
    StopAfter check(after);
    Result<executor::ResultSet> r = err(std::string());
    {
      executor::StopScope scope(&check);
      r = run("BEGIN TRANSACTION; " + std::string(stopped_batch) + "; ROLLBACK");
    }
    if (r.ok()) break;
    ++stopped;
    EXPECT_EQ(r.error(), "stopped for the test");
    expect_in_step();
  }
  EXPECT_GE(stopped, 3);
}

// One rollback taking back many changes to the same rows: keys moved away
// and back again, the same slot updated over and over, rows deleted and
// others inserted into their freed room, rows moved to other pages by a
// longer image and back. However often an entry was taken out and put back
// on the way, every index ends equal to a fresh build over the rows.
TEST_F(RollbackIndexes, ManyChangesToTheSameRowsComeBackInStep) {
  for (int k = 1; k < 4; ++k)
    ok("INSERT INTO t SELECT id + " + std::to_string(k * 1000) + ", v, s FROM t WHERE id < 120");
  const auto t_rows = all("t");
  const uint32_t u_root = root_of("u");
  struct Case {
    const char* name;
    const char* batch;
    bool fails;
  };
  const Case cases[] = {
      {"keys moved away and back, the same slots updated again and again",
       "BEGIN TRANSACTION; UPDATE t SET v = v + 1; UPDATE t SET v = v - 1;"
       " UPDATE t SET v = v + 1, id = id + 10000 WHERE id % 5 = 0;"
       " UPDATE t SET v = 3 WHERE id % 2 = 0;"
       " UPDATE t SET id = id - 10000 WHERE id >= 10000; UPDATE t SET v = NULL WHERE id % 3 = 0;"
       " UPDATE t SET v = id % 7 WHERE v IS NULL; UPDATE t SET v = v WHERE id < 50; ROLLBACK",
       false},
      {"rows deleted, others inserted in their room, deleted and inserted again",
       "BEGIN TRANSACTION; DELETE FROM t WHERE id < 60;"
       " INSERT INTO t SELECT id + 20000, v, s FROM t WHERE id BETWEEN 60 AND 119;"
       " DELETE FROM t WHERE id >= 20000; INSERT INTO t VALUES (1, 1, 'a'), (2, 2, 'b');"
       " UPDATE t SET v = NULL WHERE id < 3; DELETE FROM t WHERE id < 3;"
       " INSERT INTO t VALUES (1, 6, 'c'), (30000, 1, 'd'); ROLLBACK",
       false},
      {"rows moved to other pages and back, changed on the way",
       "BEGIN TRANSACTION; UPDATE t SET s = REPLICATE('m', 390) WHERE id % 4 = 0;"
       " UPDATE t SET v = v + 7; UPDATE t SET s = '' WHERE id % 4 = 0;"
       " DELETE FROM t WHERE id % 4 = 1; INSERT INTO t VALUES (9001, 1, REPLICATE('n', 300));"
       " UPDATE t SET v = 1, s = REPLICATE('o', 200) WHERE id % 4 = 2; ROLLBACK",
       false},
      {"a failing statement ending a transaction of repeated changes",
       "BEGIN TRANSACTION; UPDATE t SET v = v * 2; DELETE FROM t WHERE id > 100 AND id < 1000;"
       " INSERT INTO t VALUES (101, 5, 'x'); UPDATE t SET v = v / 2, id = id + 50000 WHERE id < 70;"
       " UPDATE t SET v = 10 / (id - 1070)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.batch);
    EXPECT_EQ(!r.ok(), c.fails) << (r.ok() ? "" : r.error());
    EXPECT_FALSE(ctx_.transaction.has_value());
    EXPECT_EQ(index_mismatches(*db()), "");
    EXPECT_EQ(all("t"), t_rows);
    EXPECT_EQ(root_of("u"), u_root);
    for (int key : {0, 3, 6, 8}) {
      const std::string is = " = " + std::to_string(key);
      EXPECT_EQ(ok("SELECT id FROM t WHERE v" + is).rows,
                ok("SELECT id FROM t WHERE v + 0" + is).rows)
          << is;
    }
    EXPECT_EQ(ok("SELECT v FROM t WHERE id = 1040").rows,
              ok("SELECT v FROM t WHERE id + 0 = 1040").rows);
  }
}

// Definitions rolled back: the redefined table comes back with indexes that
// agree with its rows; the untouched table keeps its tree.
TEST_F(RollbackIndexes, RolledBackDefinitionsRebuildOnlyTheirTables) {
  const auto t_rows = all("t");
  const uint32_t u_root = root_of("u");
  for (const char* batch :
       {"BEGIN TRANSACTION; DELETE FROM t WHERE id < 10; DROP TABLE t; ROLLBACK",
        "BEGIN TRANSACTION; TRUNCATE TABLE t; INSERT INTO t VALUES (1, 1, 'a'); ROLLBACK",
        "BEGIN TRANSACTION; UPDATE t SET v = v + 1; CREATE INDEX t_v2 ON t (v);"
        " DELETE FROM t WHERE id > 50; ROLLBACK",
        "BEGIN TRANSACTION; DROP INDEX t_v ON t; UPDATE t SET v = 0 WHERE id < 20; ROLLBACK",
        "BEGIN TRANSACTION; CREATE TABLE n (id INT); CREATE INDEX n_id ON n (id);"
        " INSERT INTO n VALUES (1); UPDATE t SET v = 5 WHERE id = 3; ROLLBACK",
        "BEGIN TRANSACTION; ALTER TABLE t ADD extra INT; UPDATE t SET v = 1 / 0"}) {
    SCOPED_TRACE(batch);
    (void)run(batch);
    EXPECT_FALSE(ctx_.transaction.has_value());
    EXPECT_EQ(index_mismatches(*db()), "");
    EXPECT_EQ(all("t"), t_rows);
    EXPECT_EQ(root_of("u"), u_root);
    EXPECT_EQ(db()->catalog->get_indexes("t").size(), 2u);
  }
}

// Neither rollbacks, failed statements, rolled-back definitions nor restarts
// make the page file grow: every rebuild takes back the pages of the trees
// it replaces, and undone rows need none. The first round may grow it once:
// the index it makes and rolls back needs pages of its own.
TEST_F(RollbackIndexes, ThePageFileKeepsItsSizeAcrossRollbacksFailuresAndRestarts) {
  for (int k = 1; k < 24; ++k)
    ok("INSERT INTO t SELECT id + " + std::to_string(k * 1000) + ", v, s FROM t WHERE id < 120");
  const auto t_rows = all("t");
  const auto page_file = db()->dir / "marlix.db";
  uintmax_t base = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 10; ++i) {
      ok("BEGIN TRANSACTION; UPDATE t SET v = v + 1 WHERE id = " + std::to_string(i * 100) +
         "; ROLLBACK");
      (void)fails("UPDATE t SET v = 1 / 0 WHERE id = " + std::to_string(i));
    }
    for (const char* batch :
         {"BEGIN TRANSACTION; CREATE INDEX t_v2 ON t (v); ROLLBACK",
          "BEGIN TRANSACTION; DROP TABLE t; ROLLBACK",
          "BEGIN TRANSACTION; TRUNCATE TABLE t; ROLLBACK",
          "BEGIN TRANSACTION; ALTER TABLE t ADD extra INT; UPDATE t SET v = 1 / 0"})
      (void)run(batch);
    open_engine();
    EXPECT_EQ(all("t"), t_rows);
    EXPECT_EQ(index_mismatches(*db()), "");
    if (round == 0)
      base = std::filesystem::file_size(page_file);
    else
      EXPECT_LE(std::filesystem::file_size(page_file), base + base / 100);
  }
}

}  // namespace
}  // namespace marlix::server
