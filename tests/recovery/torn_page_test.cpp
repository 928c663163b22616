// Torn page writes: a power cut while the page file is being written leaves
// each 4 KiB half of a page either as it was, as it was being written, or
// zeroed. A seeded workload runs against a database directory; the page file
// is copied at a "sync point" and the workload goes on (commits, a rollback,
// a transaction left open, new pages). Then, for every page that changed
// since the copy, the page file gets every mix of old, new and zero halves,
// with the log as written and with the log cut at its durable end, and the
// reopened database must hold exactly the committed rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/row_codec.h"
#include "common/temp_dir.h"
#include "recovery/database_open.h"
#include "recovery/mini_store.h"
#include "sql/ast.h"
#include "storage/page_layout.h"
#include "txn/undo_target.h"
#include "wal/wal_manager.h"

namespace marlix::testing {
namespace {

// A pool far smaller than the pages the runs touch, so that pages are
// evicted (written) between the log's syncs, as on a large database.
constexpr size_t kSmallPoolFrames = 256;

namespace fs = std::filesystem;
using catalog::Value;
using marlix::test_util::TempDir;
using Bytes = std::vector<uint8_t>;
using Rows = std::map<int64_t, int64_t>;  // id -> version

constexpr size_t kHalf = storage::kPageSize / 2;

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A row's length is fixed by its id, so every update fits in place; the
// payload spreads a table over several pages.
Bytes encode(int64_t id, int64_t version) {
  std::string text = std::to_string(version) + ":";
  text += std::string(200 + static_cast<size_t>(id % 7) * 90, static_cast<char>('a' + id % 26));
  text.resize(220 + static_cast<size_t>(id % 7) * 90, '.');
  return catalog::serialize_row({Value::Int(id), Value::Text(text)});
}

std::optional<std::pair<int64_t, int64_t>> decode(const Bytes& b) {
  auto row = catalog::deserialize_row(b);
  if (!row.ok() || row->size() != 2) return std::nullopt;
  const int64_t id = (*row)[0].as_int();
  const int64_t version = std::stoll((*row)[1].as_text());
  if (encode(id, version) != b) return std::nullopt;
  return std::pair{id, version};
}

sql::CreateTableStmt table_stmt(const std::string& name) {
  sql::CreateTableStmt stmt;
  stmt.name = name;
  for (auto [col, kind] :
       {std::pair{"id", sql::DataType::Kind::BigInt}, std::pair{"v", sql::DataType::Kind::Text}}) {
    sql::ColumnDef c;
    c.name = col;
    c.data_type = sql::DataType::of(kind);
    stmt.columns.push_back(c);
  }
  return stmt;
}

// The workload, in process. `committed` is what every reopening must show.
class Workload {
 public:
  explicit Workload(const recovery::OpenDatabase& db) : db_(db), store_(db), rng_(20261213) {}

  void create(const std::string& t) {
    auto h = begin();
    ASSERT_TRUE(
        store_.define(h, [&] { return db_.catalog->create_table(table_stmt(t), {}); }).ok());
    commit(h);
    committed_[t];
  }

  // `n` transactions of a few inserts, updates and deletes each.
  void run(const std::string& t, int n) {
    for (int i = 0; i < n; ++i) {
      auto h = begin();
      Rows after = committed_[t];
      auto view = live_[t];
      change_some(h, t, after, view);
      commit(h);
      committed_[t] = std::move(after);
      live_[t] = std::move(view);
    }
  }

  void rollback_some(const std::string& t) {
    auto h = begin();
    Rows scratch = committed_[t];
    auto view = live_[t];
    change_some(h, t, scratch, view);
    txn::PoolUndoTarget<storage::BufferPool> undo(*db_.pool);
    ASSERT_TRUE(db_.txn_manager->rollback(h.txn_id, h.last_lsn, undo).ok());
  }

  // Changes rows in a transaction that stays open: after the cut its changes
  // must be gone, even from pages written with them.
  txn::TxnHandle leave_open(const std::string& t) {
    auto h = begin();
    Rows scratch = committed_[t];
    auto view = live_[t];
    change_some(h, t, scratch, view);
    return h;
  }

  void flush_pages() {
    (void)db_.catalog->save_to_file(db_.catalog_path);
    ASSERT_TRUE(db_.pool->flush_all().ok());
  }

  const std::map<std::string, Rows>& committed() const { return committed_; }

 private:
  txn::TxnHandle begin() {
    auto h = db_.txn_manager->begin();
    EXPECT_TRUE(h.ok());
    return *h;
  }
  void commit(txn::TxnHandle& h) {
    ASSERT_TRUE(db_.txn_manager->commit(h.txn_id, h.last_lsn).ok());
  }

  void change_some(txn::TxnHandle& h, const std::string& t, Rows& rows,
                   std::map<int64_t, StoredRow>& view) {
    for (int k = 0; k < 4; ++k) {
      const size_t what = rng_() % 10;
      if (view.empty() || what < 5) {
        const int64_t id = next_id_++;
        auto at = store_.insert(h, t, encode(id, 0));
        ASSERT_TRUE(at.ok()) << at.error();
        view[id] = *at;
        rows[id] = 0;
        continue;
      }
      auto it = view.begin();
      std::advance(it, static_cast<long>(rng_() % view.size()));
      if (what < 8) {
        const int64_t v = rows[it->first] + 1;
        const Bytes after = encode(it->first, v);
        ASSERT_TRUE(store_.update(h, it->second, after).ok());
        it->second.bytes = after;
        rows[it->first] = v;
      } else {
        ASSERT_TRUE(store_.remove(h, it->second).ok());
        rows.erase(it->first);
        view.erase(it);
      }
    }
  }

  const recovery::OpenDatabase& db_;
  MiniStore store_;
  std::mt19937_64 rng_;
  int64_t next_id_ = 1;
  std::map<std::string, Rows> committed_;
  std::map<std::string, std::map<int64_t, StoredRow>> live_;
};

// What a reopened database holds, or the error of opening or reading it.
Result<std::map<std::string, Rows>> read_back(const fs::path& dir) {
  auto db = recovery::open_database(dir.string(), {}, kSmallPoolFrames);
  if (!db.ok()) return err("open: " + db.error());
  MiniStore store(*db);
  std::map<std::string, Rows> out;
  for (const std::string& t : db->catalog->table_names()) {
    auto rows = store.scan(t);
    if (!rows.ok()) return err(t + ": " + rows.error());
    Rows& got = out[t];
    for (const StoredRow& r : *rows) {
      auto idv = decode(r.bytes);
      if (!idv) return err(t + " holds a row that is not one of ours");
      if (!got.emplace(idv->first, idv->second).second)
        return err(t + " holds id " + std::to_string(idv->first) + " twice");
    }
  }
  return out;
}

enum class Half { Old, New, Zero };
const char* name(Half h) { return h == Half::Old ? "old" : h == Half::New ? "new" : "zero"; }

// One page's image in the torn file.
void tear(Bytes& file, const Bytes& old_file, const Bytes& new_file, size_t page, Half first,
          Half second) {
  for (size_t half = 0; half < 2; ++half) {
    const Half h = half == 0 ? first : second;
    const size_t at = page * storage::kPageSize + half * kHalf;
    for (size_t i = at; i < at + kHalf; ++i) {
      const Bytes& src = h == Half::Old ? old_file : new_file;
      file[i] = h == Half::Zero || i >= src.size() ? 0 : src[i];
    }
  }
}

class TornPages : public ::testing::Test {
 protected:
  // The workload; leaves the page file at the sync point in old_pages_, the
  // final files in the directory, and the log's durable end in durable_end_.
  void SetUp() override {
    auto db = recovery::open_database(dir_.path().string(), {}, kSmallPoolFrames);
    ASSERT_TRUE(db.ok()) << db.error();
    Workload w(*db);
    ASSERT_NO_FATAL_FAILURE(w.create("a"));
    ASSERT_NO_FATAL_FAILURE(w.create("b"));
    ASSERT_NO_FATAL_FAILURE(w.run("a", 12));
    ASSERT_NO_FATAL_FAILURE(w.run("b", 6));
    ASSERT_NO_FATAL_FAILURE(w.flush_pages());
    old_pages_ = read_file(dir_.path() / recovery::kPageFileName);

    ASSERT_NO_FATAL_FAILURE(w.run("a", 10));
    ASSERT_NO_FATAL_FAILURE(w.rollback_some("b"));
    txn::TxnHandle open = w.leave_open("a");
    ASSERT_NO_FATAL_FAILURE(w.run("b", 8));  // its commits make the open one's records durable
    ASSERT_NO_FATAL_FAILURE(w.flush_pages());
    (void)open;
    durable_end_ = db->wal->flushed_lsn();
    committed_ = w.committed();
    new_pages_ = read_file(dir_.path() / recovery::kPageFileName);
    log_ = read_file(dir_.path() / recovery::kLogFileName);
    catalog_ = read_file(dir_.path() / recovery::kCatalogFileName);
  }

  // Pages whose bytes differ between the sync point and the cut.
  std::vector<size_t> changed_pages() const {
    std::vector<size_t> out;
    for (size_t p = 0; p * storage::kPageSize < new_pages_.size(); ++p) {
      const size_t at = p * storage::kPageSize;
      if (at + storage::kPageSize > old_pages_.size() ||
          !std::equal(new_pages_.begin() + at, new_pages_.begin() + at + storage::kPageSize,
                      old_pages_.begin() + at))
        out.push_back(p);
    }
    return out;
  }

  // A fresh directory holding the given page file and the log (whole, or cut
  // at its durable end), reopened and compared with the committed rows.
  void expect_committed(const Bytes& pages, bool cut_log, const std::string& what) {
    SCOPED_TRACE(what + (cut_log ? ", log cut at its durable end" : ", whole log"));
    TempDir d;
    write_file(d.path() / recovery::kPageFileName, pages);
    Bytes log = log_;
    if (cut_log) log.resize(durable_end_);
    write_file(d.path() / recovery::kLogFileName, log);
    write_file(d.path() / recovery::kCatalogFileName, catalog_);
    auto got = read_back(d.path());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, committed_);
    // Recovery wrote whole pages that it can trust at the next opening.
    auto again = read_back(d.path());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, committed_);
  }

  TempDir dir_;
  Bytes old_pages_, new_pages_, log_, catalog_;
  uint64_t durable_end_ = 0;
  std::map<std::string, Rows> committed_;
};

TEST_F(TornPages, EveryMixOfHalvesOnEachPageKeepsExactlyTheCommittedRows) {
  const std::vector<size_t> changed = changed_pages();
  ASSERT_GE(changed.size(), 3u) << "the workload should change several pages after the sync point";
  const Half kinds[] = {Half::Old, Half::New, Half::Zero};
  for (bool cut_log : {false, true}) {
    for (size_t page : changed) {
      for (Half first : kinds) {
        for (Half second : kinds) {
          Bytes pages = new_pages_;
          tear(pages, old_pages_, new_pages_, page, first, second);
          expect_committed(pages, cut_log,
                           "page " + std::to_string(page) + " " + name(first) + "/" + name(second));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST_F(TornPages, RandomMixesOverAllChangedPagesKeepExactlyTheCommittedRows) {
  const std::vector<size_t> changed = changed_pages();
  std::mt19937_64 rng(7);
  for (int round = 0; round < 24; ++round) {
    Bytes pages = new_pages_;
    for (size_t page : changed)
      tear(pages, old_pages_, new_pages_, page, static_cast<Half>(rng() % 3),
           static_cast<Half>(rng() % 3));
    expect_committed(pages, round % 2 == 1, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// A page whose stored image cannot be trusted and whose logged history does
// not start on an empty page (here: a log that begins with a row in slot 1)
// cannot be rebuilt: the opening fails naming the database and the page, and
// writes nothing over the files.
TEST(TornPageRebuild, PageWithoutItsWholeHistoryFailsTheOpeningAndWritesNothing) {
  TempDir root;
  const fs::path dir = root.path() / "sales";
  fs::create_directories(dir);
  {
    auto wal = wal::WalManager::open((dir / recovery::kLogFileName).string());
    ASSERT_TRUE(wal.ok());
    auto txn = (*wal)->begin_txn();
    ASSERT_TRUE(txn.ok());
    const Bytes row = encode(1, 0);
    auto lsn = (*wal)->log_insert(*txn, 0, 0, 1, row);
    ASSERT_TRUE(lsn.ok());
    ASSERT_TRUE((*wal)->commit_txn(*txn, *lsn).ok());
  }
  Bytes garbage(storage::kPageSize, 0xA5);
  write_file(dir / recovery::kPageFileName, garbage);
  const Bytes log_before = read_file(dir / recovery::kLogFileName);

  auto db = recovery::open_database(dir.string(), {}, kSmallPoolFrames);
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().find("database 'sales'"), std::string::npos) << db.error();
  EXPECT_NE(db.error().find("page 0 "), std::string::npos) << db.error();
  EXPECT_EQ(read_file(dir / recovery::kPageFileName), garbage);
  EXPECT_EQ(read_file(dir / recovery::kLogFileName), log_before);
  EXPECT_FALSE(fs::exists(dir / recovery::kCatalogFileName));
}

// A log damaged before its valid end (a later note shows a page was written
// after a sync past the damage): the opening fails naming the database and
// the page, and neither file changes.
TEST(TornPageRebuild, LogDamagedBeforeItsValidEndFailsTheOpeningAndWritesNothing) {
  TempDir root;
  const fs::path dir = root.path() / "sales";
  fs::create_directories(dir);
  wal::Lsn damaged_at = 0;
  {
    auto wal = wal::WalManager::open((dir / recovery::kLogFileName).string());
    ASSERT_TRUE(wal.ok());
    auto txn = (*wal)->begin_txn();
    ASSERT_TRUE(txn.ok());
    auto lsn = (*wal)->log_insert(*txn, 0, 0, 0, encode(1, 0));
    ASSERT_TRUE(lsn.ok());
    damaged_at = *lsn;
    ASSERT_TRUE((*wal)->commit_txn(*txn, *lsn).ok());
    ASSERT_TRUE((*wal)->log_page_image(0, *lsn, 0x5eed).ok());
    ASSERT_TRUE((*wal)->flush_to((*wal)->next_lsn()).ok());
  }
  Bytes log = read_file(dir / recovery::kLogFileName);
  log[damaged_at + 25] ^= 0x01;
  write_file(dir / recovery::kLogFileName, log);
  const Bytes pages(storage::kPageSize, 0x5A);
  write_file(dir / recovery::kPageFileName, pages);

  auto db = recovery::open_database(dir.string());
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().find("database 'sales': page 0 "), std::string::npos) << db.error();
  EXPECT_NE(db.error().find("before its valid end"), std::string::npos) << db.error();
  EXPECT_EQ(read_file(dir / recovery::kLogFileName), log);
  EXPECT_EQ(read_file(dir / recovery::kPageFileName), pages);
  EXPECT_FALSE(fs::exists(dir / recovery::kCatalogFileName));
}

}  // namespace
}  // namespace marlix::testing
