// SELECT through the executor over rows stored in heap pages with B-tree
// indexes: the range path against the full read of the same rows (also with
// values an index cannot hold and with a deleted slot still in the index),
// subquery transactions that leave the log untouched, and streamed queries
// over many pages against the same queries run in stages; point reads in a
// pool much smaller than the table, and with every frame pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "catalog/catalog.h"
#include "executor/executor.h"
#include "executor/executor_database.h"
#include "executor/select.h"
#include "executor/select_database.h"
#include "result_text.h"
#include "select_fixture.h"
#include "sql/parser.h"
#include "storage/btree.h"
#include "storage/buffer_pool.h"
#include "storage/page.h"
#include "txn/transaction_manager.h"
#include "wal/wal_manager.h"

namespace marlix::executor::testing {
namespace {

using catalog::Row;
using catalog::Value;

// A scratch database whose tables are filled directly through the pages.
class StoredDb {
 public:
  explicit StoredDb(std::size_t frames = 64) {
    std::string tmpl = "/tmp/marlix_select_XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    wal = *wal::WalManager::open(dir_ + "/marlix.wal");
    pool = *storage::BufferPool::open(dir_ + "/marlix.db", frames, wal);
    txns = txn::TransactionManager::create(wal);
  }
  ~StoredDb() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Executor executor() const { return Executor(catalog, pool, wal, txns); }

  void create_table(const std::string& sql) {
    auto stmts = sql::parse_batch(sql);
    ASSERT_TRUE(stmts.ok()) << stmts.error();
    ASSERT_TRUE(catalog->create_table((*stmts)[0].as<sql::CreateTableStmt>(), {}).ok());
  }

  // Appends rows to the table's page chain; gives their locations.
  std::vector<RowLocation> insert(const std::string& table, const std::vector<Row>& rows) {
    std::vector<RowLocation> at;
    auto last = catalog->get_last_page(table);
    for (const Row& r : rows) {
      auto bytes = catalog::serialize_row(r);
      std::optional<storage::SlotId> slot;
      if (last) {
        auto frame = *pool->fetch(*last);
        slot = pool->write_page(
            frame, [&](storage::PageBytes p) { return storage::Page(p).insert(bytes); });
        pool->unpin(frame, true);
      }
      if (!slot) {
        auto fresh = *pool->new_page();
        slot = pool->write_page(
            fresh.frame, [&](storage::PageBytes p) { return storage::Page(p).insert(bytes); });
        pool->unpin(fresh.frame, true);
        if (last) {
          auto frame = *pool->fetch(*last);
          pool->write_page(
              frame, [&](storage::PageBytes p) { storage::Page(p).set_next_page(fresh.page_id); });
          pool->unpin(frame, true);
        } else {
          catalog->set_first_page(table, fresh.page_id);
        }
        catalog->set_last_page(table, fresh.page_id);
        last = fresh.page_id;
      }
      at.push_back(RowLocation{*last, *slot});
    }
    return at;
  }

  // An index over the Int values of the column at `column`.
  void index(const std::string& table, const std::string& column, size_t position,
             const std::vector<Row>& rows, const std::vector<RowLocation>& at) {
    auto tree = *storage::BTree::create(pool);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i][position].kind() == catalog::ValueKind::Int) {
        ASSERT_TRUE(tree.insert(rows[i][position].as_int(), at[i].page_id, at[i].slot).ok());
      }
    }
    ASSERT_TRUE(
        catalog->add_index(table, catalog::IndexInfo{"ix", column, tree.root_page_id(), false})
            .ok());
    // The no-Float hint, as a build over the rows sets it.
    const bool float_free = std::none_of(rows.begin(), rows.end(), [&](const Row& r) {
      return r[position].kind() == catalog::ValueKind::Float;
    });
    catalog->set_index_float_free(table, "ix", float_free);
  }

  void remove(RowLocation at) {
    auto frame = *pool->fetch(at.page_id);
    pool->write_page(frame, [&](storage::PageBytes p) { storage::Page(p).remove(at.slot); });
    pool->unpin(frame, true);
  }

  Result<ResultSet> run(const std::string& sql, txn::TxnHandle* txn_out = nullptr) {
    auto stmts = sql::parse_batch(sql);
    if (!stmts.ok()) return err(stmts.error());
    auto txn = *txns->begin();
    auto ex = executor();
    auto r = ex.execute(std::move((*stmts)[0]), txn);
    if (txn_out) *txn_out = txn;
    (void)txns->abort(txn.txn_id, txn.last_lsn);
    return r;
  }

  std::shared_ptr<wal::WalManager> wal;
  std::shared_ptr<storage::BufferPool> pool;
  std::shared_ptr<catalog::Catalog> catalog = catalog::Catalog::create();
  std::shared_ptr<txn::TransactionManager> txns;

 private:
  std::string dir_;
};

std::multiset<std::string> as_set(const std::vector<std::string>& rows) {
  return {rows.begin(), rows.end()};
}

TEST(SelectStorageTest, IndexPathGivesTheRowsOfTheScan) {
  StoredDb db;
  db.create_table("CREATE TABLE t (id INT, v VARCHAR(20))");
  db.create_table("CREATE TABLE s (id INT, v VARCHAR(20))");
  // Enough rows for the tree to split and the heap to span pages, in an
  // order unlike key order.
  std::vector<Row> rows;
  for (int i = 0; i < 1500; ++i)
    rows.push_back({Value::Int((i * 389) % 1500 - 50), Value::Text("r" + std::to_string(i))});
  auto at = db.insert("t", rows);
  auto at_s = db.insert("s", rows);
  db.index("t", "id", 0, rows, at);
  ASSERT_GT(db.catalog->get_last_page("t"), db.catalog->get_first_page("t"));

  const std::vector<std::string> conditions = {"id = 5",
                                               "5 = id",
                                               "id < -20",
                                               "id <= 0",
                                               "id > 1400",
                                               "id >= 1440",
                                               "30 > id",
                                               "id BETWEEN 100 AND 140",
                                               "id BETWEEN 9 AND 3",
                                               "id > 9223372036854775807"};
  auto compare_all = [&](bool same_order) {
    for (const auto& c : conditions) {
      SCOPED_TRACE(c);
      auto via_index = db.run("SELECT id, v FROM t WHERE " + c);
      auto via_scan = db.run("SELECT id, v FROM s WHERE " + c);
      ASSERT_TRUE(via_index.ok()) << via_index.error();
      ASSERT_TRUE(via_scan.ok()) << via_scan.error();
      EXPECT_EQ(join_headers(via_index->columns), "id|v");
      EXPECT_EQ(as_set(render(via_index->rows)), as_set(render(via_scan->rows)));
      // The rows the index points at come in scan order, as the twin
      // table without the index gives them.
      if (same_order) {
        EXPECT_EQ(render(via_index->rows), render(via_scan->rows));
      }
    }
  };
  compare_all(true);

  // An index entry whose slot was deleted is passed over.
  db.remove(at[1]);  // the row whose key is 339
  auto gone = db.run("SELECT v FROM t WHERE id BETWEEN 339 AND 340");
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(render(gone->rows), (std::vector<std::string>{"('r510')"}));

  // Values the index cannot hold: a Float 5.0 is still found by id = 5.
  std::vector<Row> odd = {{Value::Float(5.0), Value::Text("f5")},
                          {Value::Float(120.5), Value::Text("f")},
                          {Value(), Value::Text("n")},
                          {Value::Text("7"), Value::Text("s")}};
  db.insert("t", odd);
  db.catalog->set_index_float_free("t", "ix", false);  // as a write of a Float does
  db.remove(at_s[1]);
  db.insert("s", odd);
  compare_all(false);
  auto five = db.run("SELECT v FROM t WHERE id = 5");
  ASSERT_TRUE(five.ok());
  auto five_key =
      std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r[0].as_int() == 5; });
  EXPECT_EQ(as_set(render(five->rows)), as_set({"('" + (*five_key)[1].as_text() + "')", "('f5')"}));
}

// The index's no-Float hint follows the writes: every statement that puts a
// Float into the indexed column clears it, so that an integer comparison
// still finds the Float row; an index rebuild sets it from the heap.
TEST(SelectStorageTest, IndexHintFollowsFloatWrites) {
  struct Case {
    const char* write;
    bool float_free_after;
    std::multiset<std::string> five;  // SELECT v FROM t WHERE id = 5 afterwards
  };
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (7, 'x', 0.5), (5, 'y', 0.5)", true, {"('b')", "('y')"}},
      {"INSERT INTO t VALUES (5.0, 'f', NULL)", false, {"('b')", "('f')"}},
      {"INSERT INTO t (v, id) SELECT 'g', 5.0", false, {"('b')", "('g')"}},
      {"UPDATE t SET id = 5.0 WHERE v = 'c'", false, {"('b')", "('c')"}},
      {"UPDATE t SET id = 5.0, v = 'a text long enough to move the row' WHERE v = 'c'",
       false,
       {"('b')", "('a text long enough to move the row')"}},
      {"UPDATE t SET w = 5.0", true, {"('b')"}},  // another column
      {"DELETE FROM t WHERE id = 5", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    StoredDb db;
    db.create_table("CREATE TABLE t (id INT, v VARCHAR(60), w FLOAT)");
    ASSERT_TRUE(db.run("INSERT INTO t VALUES (1, 'a', 0.5), (5, 'b', 1.5), (9, 'c', 2.5)").ok());
    ASSERT_TRUE(db.run("CREATE INDEX ix ON t (id)").ok());
    ASSERT_TRUE(db.catalog->get_indexes("t").at(0).float_free);
    auto w = db.run(c.write);
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(db.catalog->get_indexes("t").at(0).float_free, c.float_free_after);
    auto five = db.run("SELECT v FROM t WHERE id = 5");
    ASSERT_TRUE(five.ok()) << five.error();
    EXPECT_EQ(as_set(render(five->rows)), c.five);
    // A rebuild knows the heap: the hint is false exactly while a Float is there.
    ASSERT_TRUE(db.executor().rebuild_indexes().ok());
    EXPECT_EQ(db.catalog->get_indexes("t").at(0).float_free, c.float_free_after);
    ASSERT_TRUE(db.run("DELETE FROM t WHERE id = 5").ok());
    ASSERT_TRUE(db.executor().rebuild_indexes().ok());
    EXPECT_TRUE(db.catalog->get_indexes("t").at(0).float_free);
  }
}

TEST(SelectStorageTest, SubqueryTransactionsLeaveTheLogUntouched) {
  StoredDb db;
  db.create_table("CREATE TABLE dbo.a (id INT)");
  db.create_table("CREATE TABLE dbo.b (id INT)");
  db.insert("dbo.a", {{Value::Int(1)}, {Value::Int(2)}, {Value::Int(3)}});
  db.insert("dbo.b", {{Value::Int(2)}, {Value::Int(3)}, {Value::Int(4)}});
  const auto before = db.wal->next_lsn();
  txn::TxnHandle txn;
  auto r = db.run("SELECT a.id FROM a WHERE EXISTS (SELECT 1 FROM dbo.b WHERE b.id = a.id)", &txn);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(join_headers(r->columns), "id");
  EXPECT_EQ(render(r->rows), (std::vector<std::string>{"(2)", "(3)"}));
  EXPECT_EQ(r->rows_affected, 0u);
  EXPECT_EQ(txn.last_lsn, 0u);
  EXPECT_EQ(db.wal->next_lsn(), before);

  auto joined = db.run("SELECT dbo.a.id, b.id FROM dbo.a LEFT JOIN dbo.b ON dbo.a.id = dbo.b.id");
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(render(joined->rows), (std::vector<std::string>{"(1, NULL)", "(2, 2)", "(3, 3)"}));
  auto missing = db.run("SELECT * FROM nosuch");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "table 'nosuch' does not exist");
}

// A streamed block reads the heap a page at a time: over a table of many
// pages (more than the pool holds) it gives what the staged run gives, and a
// damaged chain fails it with the staged run's error.
TEST(SelectStorageTest, StreamedQueriesGiveTheStagedResults) {
  StoredDb db;
  db.create_table("CREATE TABLE f (id INT, g INT, name VARCHAR(40))");
  db.create_table("CREATE TABLE d (id INT, label VARCHAR(20))");
  std::vector<Row> facts, dims;
  for (int i = 0; i < 6000; ++i)
    facts.push_back({Value::Int(i), i % 7 == 0 ? Value() : Value::Int(i % 50),
                     Value::Text("row number " + std::to_string(i) + " of the fact table")});
  for (int i = 0; i < 60; i += 2)
    dims.push_back({Value::Int(i), Value::Text("d" + std::to_string(i))});
  db.insert("f", facts);
  db.insert("d", dims);
  auto outcome = [&](const std::string& sql, bool streaming) -> std::string {
    Executor ex = db.executor();
    ExecutorDatabase source(ex);
    return query_outcome(source, sql, streaming);
  };
  const std::vector<std::string> queries = {
      "SELECT COUNT(*), SUM(id), MIN(name), MAX(g) FROM f WHERE id % 10 = 3",
      "SELECT g, COUNT(*), SUM(id) FROM f GROUP BY g ORDER BY g",
      "SELECT f.id, d.label FROM f JOIN d ON f.g = d.id WHERE f.id < 400",
      "SELECT d.label, COUNT(f.id) FROM d LEFT JOIN f ON f.g = d.id GROUP BY d.label",
      "SELECT TOP 5 id, name FROM f WHERE g > 40 ORDER BY id DESC",
      "SELECT id / (g - g) FROM f",
  };
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    const std::string staged = outcome(q, false);
    EXPECT_EQ(outcome(q, true), staged);
    EXPECT_NE(staged.rfind("error", 0) == 0, q.find("/ (g - g)") == std::string::npos);
  }
  // A chain that loops back to its first page.
  const auto first = *db.catalog->get_first_page("f");
  const auto last = *db.catalog->get_last_page("f");
  auto frame = *db.pool->fetch(last);
  db.pool->write_page(frame, [&](storage::PageBytes p) { storage::Page(p).set_next_page(first); });
  db.pool->unpin(frame, true);
  const std::string staged = outcome("SELECT COUNT(*) FROM f", false);
  EXPECT_NE(staged.find("loops"), std::string::npos) << staged;
  EXPECT_EQ(outcome("SELECT COUNT(*) FROM f", true), staged);
  // The read fails before any later stage: a failing binding, a failing
  // projection or a joined table read first gives the read's error.
  for (const char* q : {"SELECT nosuch FROM f", "SELECT id / (g - g) FROM f",
                        "SELECT * FROM f JOIN d ON f.g = d.id WHERE nosuch = 1",
                        "SELECT d.label FROM d JOIN f ON f.g = d.id"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(outcome(q, false), staged);
    EXPECT_EQ(outcome(q, true), staged);
  }
}

// Point reads through the index in a pool of 8 frames, over a table and an
// index of many more pages: each read evicts and loads pages, and gives the
// row it found. With every frame pinned, a row on a cached page is still
// read and one on any other page fails with the pool's error.
TEST(SelectStorageTest, RowReadsInASmallPool) {
  constexpr std::size_t kFrames = 8;
  StoredDb db(kFrames);
  db.create_table("CREATE TABLE t (id INT, v VARCHAR(60))");
  std::vector<Row> rows;
  constexpr int kRows = 6000;
  for (int i = 0; i < kRows; ++i)
    rows.push_back({Value::Int((i * 389) % kRows),
                    Value::Text("row " + std::to_string(i) + " of a table of many pages")});
  auto at = db.insert("t", rows);
  db.index("t", "id", 0, rows, at);
  std::vector<storage::PageId> pages;
  for (const RowLocation& loc : at)
    if (pages.empty() || pages.back() != loc.page_id) pages.push_back(loc.page_id);
  ASSERT_GT(pages.size(), 4 * kFrames);

  for (int i = 0; i < kRows; i += 7) {
    const std::string want = "('" + rows[i][1].as_text() + "')";
    auto r = db.run("SELECT v FROM t WHERE id = " + std::to_string(rows[i][0].as_int()));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(render(r->rows), (std::vector<std::string>{want}));
  }
  auto range = db.run("SELECT id FROM t WHERE id BETWEEN 500 AND 1499");
  ASSERT_TRUE(range.ok()) << range.error();
  EXPECT_EQ(range->rows.size(), 1000u);
  db.remove(at[3]);
  auto gone = db.run("SELECT v FROM t WHERE id = " + std::to_string(rows[3][0].as_int()));
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_TRUE(gone->rows.empty());

  std::vector<storage::FrameId> pinned;
  for (std::size_t k = 0; k < kFrames; ++k) pinned.push_back(*db.pool->fetch(pages[k]));
  Executor ex = db.executor();
  ExecutorDatabase source(ex);
  auto cached = source.read_row(at[0]);
  ASSERT_TRUE(cached.ok()) << cached.error();
  ASSERT_TRUE(cached->has_value());
  EXPECT_EQ((**cached)[1].as_text(), rows[0][1].as_text());
  const RowLocation far = at.back();
  ASSERT_GE(far.page_id, pages[kFrames]);
  auto refused = source.read_row(far);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "all buffer pool frames are pinned");
  auto scan = source.scan_each("t", [](Row&) { return Status(); });
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error(), "all buffer pool frames are pinned");
  for (storage::FrameId f : pinned) db.pool->unpin(f, false);
  auto read = source.read_row(far);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((**read)[1].as_text(), rows.back()[1].as_text());
}

}  // namespace
}  // namespace marlix::executor::testing
