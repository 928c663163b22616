// Page recovery (redo, undo with compensation and Abort records, chain links)
// and the opening of a database directory, with crashes simulated by
// dropping every handle: buffered log records and unwritten pages are lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/row_codec.h"
#include "catalog/schema_json.h"
#include "common/crc32c.h"
#include "common/temp_dir.h"
#include "recovery/chain_recovery.h"
#include "recovery/database_open.h"
#include "recovery/log_analysis.h"
#include "recovery/mini_store.h"
#include "recovery/recovery.h"
#include "storage/buffer_pool.h"
#include "storage/page.h"
#include "txn/transaction_manager.h"
#include "txn/undo_target.h"

namespace marlix::recovery {
namespace {

using marlix::test_util::TempDir;
using marlix::testing::MiniStore;
using marlix::testing::StoredRow;
using wal::ClrAction;
using wal::LogKind;
using wal::LogRecord;
using wal::Lsn;
using wal::PageId;
using wal::SlotId;
using wal::TxnId;
using wal::WalManager;
namespace fs = std::filesystem;

std::vector<uint8_t> row(int64_t id, size_t pad = 10) {
  return catalog::serialize_row(
      {catalog::Value::Int(id), catalog::Value::Text(std::string(pad, 'x'))});
}

catalog::TableSchema plain_table(const std::string& name) {
  catalog::TableSchema t;
  t.name = name;
  catalog::ColumnInfo id;
  id.name = "id";
  id.data_type = sql::DataType::of(sql::DataType::Kind::BigInt);
  catalog::ColumnInfo v = id;
  v.name = "v";
  v.data_type = sql::DataType::of(sql::DataType::Kind::Text);
  t.columns = {id, v};
  return t;
}

// One database's handles, opened without recovery, so a test can write, drop
// them all ("crash") and then run recovery itself.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { open_raw(); }

  void open_raw() {
    db_ = OpenDatabase{};
    db_.wal = *WalManager::open(dir_.file(kLogFileName));
    db_.pool = *storage::BufferPool::open(dir_.file(kPageFileName), frames_, db_.wal);
    db_.catalog = catalog::Catalog::create();
    db_.catalog->restore({plain_table("t")});
    db_.txn_manager = txn::TransactionManager::create(db_.wal);
    db_.catalog_path = dir_.file(kCatalogFileName);
  }

  // An empty database in place of this one.
  void fresh() {
    db_ = OpenDatabase{};
    for (const char* f : {kLogFileName, kPageFileName, kCatalogFileName}) fs::remove(dir_.file(f));
    open_raw();
  }

  // Drops everything not durable, reopens and recovers.
  RecoveryState crash_and_recover() {
    const auto first = db_.catalog->get_first_page("t");
    const auto last = db_.catalog->get_last_page("t");
    open_raw();
    if (first) db_.catalog->set_first_page("t", *first);
    if (last) db_.catalog->set_last_page("t", *last);
    auto st = recover(db_.wal, db_.pool);
    EXPECT_TRUE(st.ok()) << st.error().to_string();
    return st.ok() ? *st : RecoveryState{};
  }

  // The log's records but the buffer pool's notes of the page images it
  // wrote, which come and go with evictions.
  std::vector<LogRecord> log() {
    auto r = db_.wal->scan_from(0);
    EXPECT_TRUE(r.ok());
    std::vector<LogRecord> out;
    for (LogRecord& rec : *r)
      if (rec.kind() != LogKind::PageImage) out.push_back(std::move(rec));
    return out;
  }
  uint64_t log_length() { return fs::file_size(dir_.file(kLogFileName)); }

  // The page as the page file holds it.
  std::vector<uint8_t> disk_page(PageId id) {
    std::ifstream f(dir_.file(kPageFileName), std::ios::binary);
    std::vector<uint8_t> b(storage::kPageSize, 0);
    f.seekg(static_cast<std::streamoff>(id) * storage::kPageSize);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!f) return {};
    return b;
  }
  std::optional<std::vector<uint8_t>> disk_row(PageId page, SlotId slot) {
    std::vector<uint8_t> b = disk_page(page);
    if (b.empty()) return std::nullopt;
    return storage::PageView(storage::ConstPageBytes(b.data(), storage::kPageSize)).get(slot);
  }

  txn::TxnHandle begin() { return *db_.txn_manager->begin(); }
  StoredRow insert(txn::TxnHandle& h, int64_t id, size_t pad = 10) {
    MiniStore store(db_);
    auto r = store.insert(h, "t", row(id, pad));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : StoredRow{};
  }
  void commit(const txn::TxnHandle& h) {
    ASSERT_TRUE(db_.txn_manager->commit(h.txn_id, h.last_lsn).ok());
  }

  void stop_on_unrebuildable_change();

  std::vector<uint8_t> file_bytes(const char* name) {
    std::ifstream f(dir_.file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  void put_file(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(dir_.file(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }

  TempDir dir_;
  size_t frames_ = 16;
  OpenDatabase db_;
};

TEST_F(RecoveryTest, EmptyLogDoesNothing) {
  const RecoveryState st = crash_and_recover();
  EXPECT_TRUE(st.txn_table.empty());
  EXPECT_TRUE(st.dirty_page_table.empty());
  EXPECT_EQ(st.last_record_lsn, 0u);
  EXPECT_EQ(log_length(), 0u);
}

TEST_F(RecoveryTest, CommittedInsertIsRedoneOnceAndForAll) {
  txn::TxnHandle h = begin();
  const StoredRow r = insert(h, 1);
  commit(h);
  EXPECT_FALSE(disk_row(r.page, r.slot));  // the page never reached the file

  const RecoveryState st = crash_and_recover();
  EXPECT_EQ(disk_row(r.page, r.slot), r.bytes);
  EXPECT_EQ(st.txn_table.count(h.txn_id), 0u);  // a committed transaction is not kept
  ASSERT_EQ(st.dirty_page_table.count(r.page), 1u);

  const uint64_t length = log_length();
  const std::vector<uint8_t> page = disk_page(r.page);
  crash_and_recover();
  EXPECT_EQ(log_length(), length);
  EXPECT_EQ(disk_page(r.page), page);
}

TEST_F(RecoveryTest, OpenTransactionIsUndoneWithACompensationAndAnAbort) {
  txn::TxnHandle h = begin();
  const StoredRow r = insert(h, 1);
  ASSERT_TRUE(db_.wal->flush_to(h.last_lsn).ok());  // on disk, never committed
  const Lsn ins = h.last_lsn;

  crash_and_recover();
  EXPECT_FALSE(disk_row(r.page, r.slot));
  const auto recs = log();
  ASSERT_GE(recs.size(), 2u);
  const LogRecord& clr = recs[recs.size() - 2];
  const LogRecord& abort = recs.back();
  ASSERT_EQ(clr.kind(), LogKind::Clr);
  const auto& body = std::get<LogRecord::Clr>(clr.body);
  EXPECT_EQ(body.action, ClrAction::delete_slot());
  EXPECT_EQ(body.undo_next_lsn, 0u);
  EXPECT_EQ(body.page_id, r.page);
  EXPECT_GT(clr.lsn, ins);
  EXPECT_EQ(abort.kind(), LogKind::Abort);
  EXPECT_EQ(abort.prev_lsn, clr.lsn);
  EXPECT_EQ(abort.txn_id, h.txn_id);

  const uint64_t length = log_length();
  crash_and_recover();
  EXPECT_EQ(log_length(), length);
  EXPECT_FALSE(disk_row(r.page, r.slot));
}

TEST_F(RecoveryTest, LosersAreUndoneNewestFirstAcrossTransactions) {
  txn::TxnHandle t1 = begin();
  txn::TxnHandle t2 = begin();
  const StoredRow a = insert(t1, 1);
  const StoredRow b = insert(t2, 2);
  const StoredRow c = insert(t1, 3);
  ASSERT_TRUE(db_.wal->flush_to(db_.wal->next_lsn()).ok());
  crash_and_recover();
  std::vector<std::pair<TxnId, SlotId>> undone;
  for (const LogRecord& r : log())
    if (const auto* clr = std::get_if<LogRecord::Clr>(&r.body))
      undone.push_back({r.txn_id, clr->slot});
  const std::vector<std::pair<TxnId, SlotId>> want = {
      {t1.txn_id, c.slot}, {t2.txn_id, b.slot}, {t1.txn_id, a.slot}};
  EXPECT_EQ(undone, want);
  for (const StoredRow& r : {a, b, c}) EXPECT_FALSE(disk_row(r.page, r.slot));
}

TEST_F(RecoveryTest, EndedTransactionsByHowTheyEnded) {
  struct Case {
    const char* name;
    int how;  // 0 rollback, 1 abort without undo
    size_t new_records;
    bool row_stays;
  };
  const std::vector<Case> cases = {
      {"rolled back at run time", 0, 0, false},
      {"aborted without undo", 1, 2, false},  // a compensation and a second Abort
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_raw();
    txn::TxnHandle keep = begin();
    const StoredRow kept = insert(keep, 100);
    commit(keep);
    txn::TxnHandle h = begin();
    const StoredRow r = insert(h, 1);
    if (c.how == 0) {
      txn::PoolUndoTarget<storage::BufferPool> undo(*db_.pool);
      ASSERT_TRUE(db_.txn_manager->rollback(h.txn_id, h.last_lsn, undo).ok());
    } else {
      ASSERT_TRUE(db_.txn_manager->abort(h.txn_id, h.last_lsn).ok());
    }
    const size_t before = log().size();
    crash_and_recover();
    const auto recs = log();
    EXPECT_EQ(recs.size(), before + c.new_records);
    if (c.new_records == 2) {
      EXPECT_EQ(recs[recs.size() - 2].kind(), LogKind::Clr);
      EXPECT_EQ(recs.back().kind(), LogKind::Abort);
    }
    EXPECT_FALSE(disk_row(r.page, r.slot));
    EXPECT_EQ(disk_row(kept.page, kept.slot), kept.bytes);
  }
}

// A log of `committed` one-row transactions (each flushed, so each leaves a
// page-image note) with losers spread over it: one whose first change is
// near the log's start and whose last is near its end, one in the middle,
// one aborted without undo, and finished rollbacks in between. What the
// analysis holds must not depend on `committed`; every loser is undone,
// newest change first across them, and every committed row stays.
TEST_F(RecoveryTest, AnalysisHoldsOnlyOpenWorkWhateverTheHistory) {
  struct Held {
    size_t txns, dirty_pages, page_images, heap_pages;
    bool operator==(const Held&) const = default;
  };
  std::vector<Held> held;
  for (int committed : {40, 400}) {
    SCOPED_TRACE(committed);
    fresh();
    MiniStore store(db_);
    std::vector<StoredRow> base;
    for (int i = 0; i < 4; ++i) {
      txn::TxnHandle h = begin();
      base.push_back(insert(h, i));
      commit(h);
    }
    txn::TxnHandle early = begin();  // a loser from the log's start to its end
    const StoredRow early_row = insert(early, 1000);
    txn::TxnHandle middle;
    std::vector<StoredRow> loser_rows{early_row};
    std::vector<std::vector<uint8_t>> latest(base.size());
    for (size_t i = 0; i < base.size(); ++i) latest[i] = base[i].bytes;
    for (int i = 0; i < committed; ++i) {
      txn::TxnHandle h = begin();
      const size_t k = static_cast<size_t>(i) % base.size();
      StoredRow now = base[k];
      now.bytes = latest[k];
      latest[k] = row(static_cast<int64_t>(k));
      latest[k][latest[k].size() - 1] = static_cast<uint8_t>('a' + i % 26);
      ASSERT_TRUE(store.update(h, now, latest[k]).ok());
      commit(h);
      ASSERT_TRUE(db_.pool->flush_all().ok());
      if (i == committed / 2) {
        middle = begin();
        loser_rows.push_back(insert(middle, 2000));
      }
      if (i % 10 == 5) {  // rolled back at run time: ended, nothing left to undo
        txn::TxnHandle rb = begin();
        insert(rb, 3000 + i);
        txn::PoolUndoTarget<storage::BufferPool> undo(*db_.pool);
        ASSERT_TRUE(db_.txn_manager->rollback(rb.txn_id, rb.last_lsn, undo).ok());
      }
    }
    loser_rows.push_back(insert(early, 1001));
    txn::TxnHandle aborted = begin();
    loser_rows.push_back(insert(aborted, 4000));
    ASSERT_TRUE(db_.txn_manager->abort(aborted.txn_id, aborted.last_lsn).ok());
    ASSERT_TRUE(db_.wal->flush_to(db_.wal->next_lsn()).ok());

    const RecoveryState st = crash_and_recover();
    std::vector<TxnId> losers;
    for (const auto& [id, e] : st.txn_table) {
      losers.push_back(id);
      EXPECT_NE(e.status, TxnStatus::Committed);
    }
    EXPECT_EQ(losers, (std::vector<TxnId>{early.txn_id, middle.txn_id, aborted.txn_id}));
    held.push_back({st.txn_table.size(), st.dirty_page_table.size(), st.page_images.size(),
                    st.heap_pages->size()});
    EXPECT_LE(st.page_images.size(), st.heap_pages->size());

    // Undone newest first across the losers, each change once.
    std::vector<std::pair<PageId, SlotId>> undone, newest_first;
    for (const LogRecord& r : log())
      if (const auto* c = std::get_if<LogRecord::Clr>(&r.body))
        if (std::find(losers.begin(), losers.end(), r.txn_id) != losers.end())
          undone.push_back({c->page_id, c->slot});
    for (auto r = loser_rows.rbegin(); r != loser_rows.rend(); ++r)
      newest_first.push_back({r->page, r->slot});
    EXPECT_EQ(undone, newest_first);
    for (const StoredRow& r : loser_rows) EXPECT_FALSE(disk_row(r.page, r.slot));
    for (size_t k = 0; k < base.size(); ++k)
      EXPECT_EQ(disk_row(base[k].page, base[k].slot), latest[k]);

    // Every transaction has ended now: the next opening writes nothing and
    // keeps no transaction.
    const size_t records = log().size();
    const RecoveryState again = crash_and_recover();
    EXPECT_TRUE(again.txn_table.empty());
    EXPECT_EQ(log().size(), records);
  }
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0], held[1]);
}

// A page whose latest noted write did not reach the disk whole: an older
// image (named only by an older note) or a torn mix. Only the latest note per
// page is kept, so both are rebuilt from the log, with every committed row.
TEST_F(RecoveryTest, PageWhoseLatestWriteIsLostIsRebuilt) {
  for (int torn : {0, 1}) {
    SCOPED_TRACE(torn ? "torn mix of two writes" : "older whole image");
    fresh();
    txn::TxnHandle a = begin();
    const StoredRow ra = insert(a, 1);
    commit(a);
    ASSERT_TRUE(db_.pool->flush_all().ok());
    const std::vector<uint8_t> older = disk_page(ra.page);
    txn::TxnHandle b = begin();
    const StoredRow rb = insert(b, 2, 5000);  // reaches the page's second half
    commit(b);
    ASSERT_TRUE(db_.pool->flush_all().ok());
    ASSERT_TRUE(db_.wal->flush_to(db_.wal->next_lsn()).ok());
    std::vector<uint8_t> stored = older;
    if (torn) {
      const std::vector<uint8_t> newer = disk_page(ra.page);
      std::copy(newer.begin(), newer.begin() + 4096, stored.begin());
    }
    {
      std::fstream f(dir_.file(kPageFileName), std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(ra.page) * storage::kPageSize);
      f.write(reinterpret_cast<const char*>(stored.data()),
              static_cast<std::streamsize>(stored.size()));
    }
    const RecoveryState st = crash_and_recover();
    EXPECT_EQ(st.page_images.size(), 1u);
    EXPECT_EQ(disk_row(ra.page, ra.slot), ra.bytes);
    EXPECT_EQ(disk_row(rb.page, rb.slot), rb.bytes);
  }
}

TEST_F(RecoveryTest, InterruptedRollbackResumesAfterItsLastCompensation) {
  txn::TxnHandle h = begin();
  const StoredRow a = insert(h, 1);
  const StoredRow b = insert(h, 2);
  ASSERT_TRUE(db_.wal->flush_to(h.last_lsn).ok());
  std::vector<LogRecord> inserts;
  for (const LogRecord& r : log())
    if (r.kind() == LogKind::Insert) inserts.push_back(r);
  ASSERT_EQ(inserts.size(), 2u);
  // A rollback that undid b and stopped before undoing a.
  const Lsn clr =
      *db_.wal->log_clr(h.txn_id, 0, b.page, b.slot, inserts[1].prev_lsn, ClrAction::delete_slot());
  ASSERT_TRUE(db_.wal->flush_to(clr).ok());
  ASSERT_TRUE(db_.pool->recover_delete(clr, b.page, b.slot).ok());

  crash_and_recover();
  std::vector<SlotId> undone;
  for (const LogRecord& r : log())
    if (const auto* c = std::get_if<LogRecord::Clr>(&r.body)) undone.push_back(c->slot);
  EXPECT_EQ(undone, (std::vector<SlotId>{b.slot, a.slot}));  // b is not undone twice
  const auto recs = log();
  EXPECT_EQ(recs.back().kind(), LogKind::Abort);
  EXPECT_EQ(std::get<LogRecord::Clr>(recs[recs.size() - 2].body).undo_next_lsn, 0u);
  EXPECT_EQ(recs.back().prev_lsn, recs[recs.size() - 2].lsn);
  EXPECT_FALSE(disk_row(a.page, a.slot));
  EXPECT_FALSE(disk_row(b.page, b.slot));
}

TEST_F(RecoveryTest, ChainLinksAreRedoneAndNeverUndone) {
  txn::TxnHandle h = begin();
  std::vector<StoredRow> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(insert(h, i, 3000));  // two rows a page
  commit(h);
  txn::TxnHandle loser = begin();
  const StoredRow extra = insert(loser, 99, 3000);  // starts a new page and links it
  ASSERT_TRUE(db_.wal->flush_to(loser.last_lsn).ok());
  ASSERT_NE(extra.page, rows.back().page);

  crash_and_recover();
  // Every page of the committed rows links to the next, and the loser's page
  // stays linked (empty) after the last.
  std::vector<PageId> chain;
  for (std::optional<PageId> p = rows.front().page; p;) {
    chain.push_back(*p);
    const auto b = disk_page(*p);
    ASSERT_FALSE(b.empty());
    const PageId next =
        storage::PageView(storage::ConstPageBytes(b.data(), storage::kPageSize)).next_page_id();
    p.reset();
    if (next != storage::kNoPage) p = next;
  }
  EXPECT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain.back(), extra.page);
  for (const StoredRow& r : rows) EXPECT_EQ(disk_row(r.page, r.slot), r.bytes);
  EXPECT_FALSE(disk_row(extra.page, extra.slot));
}

// A page the file holds as its latest note says is redone only from past that
// note; the same log with the page file gone is redone from the first change.
// Both give the same pages, committed changes kept and the loser undone.
TEST_F(RecoveryTest, PageWrittenWholeIsRedoneFromPastItsNoteToTheSamePages) {
  txn::TxnHandle a = begin();
  std::vector<StoredRow> rows;
  for (int64_t id = 1; id <= 6; ++id) rows.push_back(insert(a, id, 3000));
  commit(a);
  ASSERT_TRUE(db_.pool->flush_all().ok());  // written whole, notes in the log file
  txn::TxnHandle b = begin();
  rows.push_back(insert(b, 7, 3000));
  commit(b);
  txn::TxnHandle loser = begin();
  const StoredRow lost = insert(loser, 8, 3000);
  ASSERT_TRUE(db_.wal->flush_to(db_.wal->next_lsn()).ok());
  const std::vector<uint8_t> log_bytes = file_bytes(kLogFileName);

  std::set<PageId> pages;
  for (const StoredRow& r : rows) pages.insert(r.page);
  pages.insert(lost.page);
  ASSERT_GE(pages.size(), 3u);
  // The stored images are the noted ones: redo need not start at the log's head.
  open_raw();
  {
    LogAnalysis analysis;
    ASSERT_TRUE(db_.wal->scan_each_from(0, [&](LogRecord&& r) { analysis.add(r); }).ok());
    const RecoveryState st = analysis.finish();
    const DirtyPageEntry& first = st.dirty_page_table.at(rows.front().page);
    EXPECT_GT(first.after_image_lsn, first.rec_lsn);
  }
  crash_and_recover();
  std::map<PageId, std::vector<uint8_t>> short_redo;
  for (PageId p : pages) short_redo[p] = disk_page(p);

  db_ = OpenDatabase{};
  fs::remove(dir_.file(kPageFileName));
  put_file(kLogFileName, log_bytes);
  open_raw();
  auto full_redo = recover(db_.wal, db_.pool);
  ASSERT_TRUE(full_redo.ok()) << full_redo.error().to_string();
  for (PageId p : pages) {
    const std::vector<uint8_t> full = disk_page(p);
    for (SlotId s = 0; s < 8; ++s) {
      auto view = [&](const std::vector<uint8_t>& b) {
        return storage::PageView(storage::ConstPageBytes(b.data(), storage::kPageSize)).get(s);
      };
      EXPECT_EQ(view(short_redo[p]), view(full)) << "page " << p << " slot " << s;
    }
  }
  for (const StoredRow& r : rows) EXPECT_EQ(disk_row(r.page, r.slot), r.bytes);
  EXPECT_FALSE(disk_row(lost.page, lost.slot));
}

// The analysis made by the log's check at opening is the one a scan of its
// own makes.
TEST_F(RecoveryTest, AnalysisAtTheLogsOpeningMatchesItsOwnScan) {
  txn::TxnHandle a = begin();
  insert(a, 1);
  txn::TxnHandle loser = begin();
  insert(loser, 2);
  commit(a);
  ASSERT_TRUE(db_.pool->flush_all().ok());
  txn::TxnHandle b = begin();
  insert(b, 3);
  commit(b);
  db_ = OpenDatabase{};

  LogAnalysis at_open;
  auto wal = WalManager::open(dir_.file(kLogFileName), [&](LogRecord&& r) { at_open.add(r); });
  ASSERT_TRUE(wal.ok());
  LogAnalysis own;
  ASSERT_TRUE((*wal)->scan_each_from(0, [&](LogRecord&& r) { own.add(r); }).ok());
  const RecoveryState x = at_open.finish();
  const RecoveryState y = own.finish();
  EXPECT_EQ(x.txn_table, y.txn_table);
  ASSERT_EQ(x.txn_table.size(), 1u);
  EXPECT_EQ(x.dirty_page_table, y.dirty_page_table);
  EXPECT_EQ(x.last_record_lsn, y.last_record_lsn);
  EXPECT_EQ(x.page_images.size(), y.page_images.size());
  EXPECT_GT(x.page_images.size(), 0u);
}

// The notes of the pages a flush wrote reach the log file with the flush,
// unsynced: a process that ends right after it leaves pages the next opening
// trusts (not rebuilt from the whole log).
TEST_F(RecoveryTest, PagesFlushedLastAreTrustedAfterTheProcessEnds) {
  txn::TxnHandle h = begin();
  const StoredRow r = insert(h, 1);
  commit(h);
  ASSERT_TRUE(db_.pool->flush_all().ok());
  open_raw();  // the process ends: nothing buffered survives
  LogAnalysis analysis;
  ASSERT_TRUE(db_.wal->scan_each_from(0, [&](LogRecord&& rec) { analysis.add(rec); }).ok());
  const RecoveryState st = analysis.finish();
  auto stored = check_stored_page(*db_.pool, st.page_images, r.page);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, StoredPage::Trusted);
}

// Where redo of a page written whole starts: past the latest note; at its
// first change when a change past the image was logged before the note.
TEST(LogAnalysisTest, RedoOfAPageWrittenWholeStartsPastItsLatestNote) {
  auto change = [](Lsn lsn) {
    LogRecord r;
    r.lsn = lsn;
    r.txn_id = 1;
    r.body = LogRecord::Update{7, 0, {1}, {2}};
    return r;
  };
  auto note = [](Lsn lsn, Lsn page_lsn) {
    LogRecord r;
    r.lsn = lsn;
    r.body = LogRecord::PageImage{7, page_lsn, 0};
    return r;
  };
  struct Case {
    const char* what;
    std::vector<LogRecord> log;
    Lsn after_image;
  };
  const Case cases[] = {
      {"no note", {change(100), change(200)}, 100},
      {"note of the last change", {change(100), change(200), note(300, 200)}, kNoChangeLsn},
      {"changes past the note", {change(100), note(200, 100), change(300), change(400)}, 300},
      {"a change past the image before its note",
       {change(100), change(200), note(300, 100), change(400)},
       100},
      {"an older note again", {change(100), change(200), note(300, 200), note(400, 100)}, 100},
  };
  for (const Case& c : cases) {
    LogAnalysis analysis;
    for (const LogRecord& r : c.log) analysis.add(r);
    const RecoveryState st = analysis.finish();
    ASSERT_EQ(st.dirty_page_table.count(7), 1u) << c.what;
    EXPECT_EQ(st.dirty_page_table.at(7).rec_lsn, 100u) << c.what;
    EXPECT_EQ(st.dirty_page_table.at(7).after_image_lsn, c.after_image) << c.what;
  }
}

// A logged change that does not apply even to the page rebuilt from all the
// changes logged before it: the page cannot be rebuilt, recovery names it and
// writes nothing over the page file.
// With a pool that holds every page redo touches, redo itself is the check;
// with a smaller one the log is read first: the same answer either way.
TEST_F(RecoveryTest, ChangeThatApplesToNoRebuildStopsRecoveryNamingThePage) {
  for (size_t frames : {16, 2}) {
    SCOPED_TRACE(frames);
    frames_ = frames;
    fresh();
    stop_on_unrebuildable_change();
    if (HasFatalFailure()) return;
  }
}

void RecoveryTest::stop_on_unrebuildable_change() {
  txn::TxnHandle h = begin();
  for (int64_t id = 2; id <= 10; ++id) insert(h, id, 2000);  // more pages than the pool holds
  const StoredRow r = insert(h, 1);
  // An update logged for a slot that holds a row of another length.
  const auto lsn = db_.txn_manager->log_update(h, r.page, r.slot, row(1, 99), row(2, 99));
  ASSERT_TRUE(lsn.ok());
  commit(h);
  ASSERT_TRUE(db_.pool->flush_all().ok());  // the page as written, its update not applied
  const std::vector<uint8_t> page = disk_page(r.page);
  open_raw();
  auto st = recover(db_.wal, db_.pool);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().to_string(),
            "page " + std::to_string(r.page) +
                " of the page file cannot be rebuilt from the log: its logged change at lsn " +
                std::to_string(*lsn) +
                " does not apply after the changes logged before it, so the log does not hold "
                "the page's whole history");
  EXPECT_TRUE(std::holds_alternative<UnrebuildablePage>(st.error().error()));
  EXPECT_EQ(disk_page(r.page), page);
}

// A page the file holds whole, as the pool noted it, on which a logged change
// still does not apply (here: its slot was emptied behind the log's back) is
// rebuilt from the log and recovery goes on.
TEST_F(RecoveryTest, TrustedPageOnWhichAChangeFailsIsRebuilt) {
  txn::TxnHandle h = begin();
  const StoredRow a = insert(h, 1);
  const StoredRow b = insert(h, 2);
  commit(h);
  ASSERT_EQ(a.page, b.page);
  // The page as it is now, with b's slot emptied behind the log's back,
  // noted as if the pool had written it so.
  auto frame = db_.pool->fetch(a.page);
  ASSERT_TRUE(frame.ok());
  std::vector<uint8_t> image(storage::kPageSize);
  db_.pool->read_page(*frame, [&](storage::ConstPageBytes bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin());
  });
  db_.pool->unpin(*frame, false);
  storage::Page damaged{storage::PageBytes(image.data(), storage::kPageSize)};
  ASSERT_TRUE(damaged.remove(b.slot));
  ASSERT_TRUE(db_.wal
                  ->log_page_image(a.page, damaged.page_lsn(),
                                   crc32c(std::span<const uint8_t>(image.data(), image.size())))
                  .ok());
  txn::TxnHandle u = begin();
  MiniStore store(db_);
  ASSERT_TRUE(store.update(u, b, row(3)).ok());
  commit(u);
  {
    std::ofstream f(dir_.file(kPageFileName), std::ios::binary | std::ios::trunc);
    f.seekp(static_cast<std::streamoff>(a.page) * storage::kPageSize);
    f.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  }
  crash_and_recover();
  EXPECT_EQ(disk_row(a.page, a.slot), a.bytes);
  EXPECT_EQ(disk_row(b.page, b.slot), row(3));
}

// ---- settling chain ends from the pages.

TEST(SettleTableStorage, ChainEndsFromThePages) {
  // Each case lays out a page file: page i links to next[i] (kNoPage for
  // none); a page listed in `gaps` is left as zeros, as a page never written
  // whose successor was.
  struct Case {
    const char* name;
    std::vector<PageId> next;
    std::vector<PageId> gaps;
    std::optional<PageId> first;
    std::optional<PageId> want_first, want_last;
    bool want_error;
    std::optional<PageId> cleared;  // the page whose link must now be none
  };
  const PageId none = storage::kNoPage;
  const std::vector<Case> cases = {
      {"three pages", {1, 2, none}, {}, 0, 0, 2, false, {}},
      {"link beyond the file", {7, none}, {}, 0, 0, 0, false, 0},
      {"link into a gap", {1, none, none}, {1}, 0, 0, 0, false, 0},
      {"first page beyond the file", {none}, {}, 4, {}, {}, false, {}},
      {"first page in a gap", {none, none}, {0}, 0, {}, {}, false, {}},
      {"no chain", {none}, {}, {}, {}, {}, false, {}},
      {"loop", {1, 0}, {}, 0, {}, {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      std::ofstream f(dir.file(kPageFileName), std::ios::binary);
      for (PageId id = 0; id < c.next.size(); ++id) {
        std::vector<uint8_t> b(storage::kPageSize, 0);
        if (std::find(c.gaps.begin(), c.gaps.end(), id) == c.gaps.end()) {
          storage::Page p(storage::PageBytes(b.data(), storage::kPageSize));
          p.init(id);
          p.set_next_page(c.next[id]);
          ASSERT_TRUE(p.insert(row(id)).has_value());
        }
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      }
    }
    auto wal = *WalManager::open(dir.file(kLogFileName));
    ASSERT_TRUE(wal->flush_to(*wal->log_begin(1)).ok());  // lets flush_all write pages
    auto pool = *storage::BufferPool::open(dir.file(kPageFileName), 8, wal);
    auto cat = catalog::Catalog::create();
    catalog::TableSchema t = plain_table("t");
    t.first_page_id = c.first;
    t.last_page_id = c.first;
    cat->restore({t});
    const Status st = settle_table_storage(*pool, *cat, c.next.size());
    if (c.want_error) {
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().find("page chain of table 't'"), std::string::npos) << st.error();
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(cat->get_first_page("t"), c.want_first);
    EXPECT_EQ(cat->get_last_page("t"), c.want_last);
    if (c.cleared) {
      ASSERT_TRUE(pool->flush_all().ok());
      std::ifstream f(dir.file(kPageFileName), std::ios::binary);
      std::vector<uint8_t> b(storage::kPageSize);
      f.seekg(static_cast<std::streamoff>(*c.cleared) * storage::kPageSize);
      f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
      EXPECT_EQ(
          storage::PageView(storage::ConstPageBytes(b.data(), storage::kPageSize)).next_page_id(),
          storage::kNoPage);
    }
  }
}

// The walk moves an identity counter past the values the pages hold, read
// in place; a row that does not decode holds none.
TEST(SettleTableStorage, IdentityCounterPassesStoredValues) {
  struct Case {
    const char* name;
    int64_t step;
    int64_t next;
    int64_t want;
  };
  // Page 0 holds 5, 9 and a row that does not decode; page 1 holds -10 and 7.
  const std::vector<Case> cases = {
      {"rising, behind the rows", 1, 3, 10},
      {"rising, already past", 1, 20, 20},
      {"falling, behind the rows", -2, -4, -12},
  };
  const std::vector<std::vector<std::vector<uint8_t>>> pages = {
      {row(5), row(9), {1, 0, 0xFF}}, {row(-10), row(7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      std::ofstream f(dir.file(kPageFileName), std::ios::binary);
      for (PageId id = 0; id < pages.size(); ++id) {
        std::vector<uint8_t> b(storage::kPageSize, 0);
        storage::Page p(storage::PageBytes(b.data(), storage::kPageSize));
        p.init(id);
        p.set_next_page(id + 1 < pages.size() ? id + 1 : storage::kNoPage);
        for (const auto& r : pages[id]) ASSERT_TRUE(p.insert(r).has_value());
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      }
    }
    auto wal = *WalManager::open(dir.file(kLogFileName));
    auto pool = *storage::BufferPool::open(dir.file(kPageFileName), 8, wal);
    auto cat = catalog::Catalog::create();
    catalog::TableSchema t = plain_table("t");
    t.columns[0].is_identity = true;
    t.columns[0].identity_increment = c.step;
    t.identity_next = c.next;
    t.first_page_id = 0;
    cat->restore({t});
    const Status st = settle_table_storage(*pool, *cat, pages.size());
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(cat->get_last_page("t"), PageId{1});
    EXPECT_EQ(cat->get_table("t")->identity_next, c.want);
  }
}

// ---- opening a directory.

class OpenTest : public ::testing::Test {
 protected:
  OpenDatabase open() {
    auto db = open_database(dir_.path());
    EXPECT_TRUE(db.ok()) << db.error();
    return db.ok() ? *db : OpenDatabase{};
  }
  Status define(const OpenDatabase& db, txn::TxnHandle& h, catalog::TableSchema t) {
    MiniStore store(db);
    return store.define(h, [&] {
      auto all = db.catalog->snapshot();
      all.push_back(std::move(t));
      db.catalog->restore(std::move(all));
      return Status{};
    });
  }
  std::vector<int64_t> ids(const OpenDatabase& db, const std::string& table) {
    MiniStore store(db);
    auto rows = store.scan(table);
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::vector<int64_t> out;
    if (!rows.ok()) return out;
    for (const StoredRow& r : *rows)
      out.push_back((*catalog::deserialize_row(r.bytes))[0].as_int());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
};

TEST_F(OpenTest, FreshDirectoryGetsItsFiles) {
  OpenDatabase db = open();
  ASSERT_TRUE(db.catalog);
  EXPECT_TRUE(db.catalog->table_names().empty());
  for (const char* f : {kLogFileName, kPageFileName, kCatalogFileName})
    EXPECT_TRUE(fs::exists(dir_.file(f))) << f;
}

TEST_F(OpenTest, CommitsSurviveACrashBeforeAnyCatalogSaveOrPageWrite) {
  std::vector<int64_t> want;
  {
    OpenDatabase db = open();
    MiniStore store(db);
    txn::TxnHandle h = *db.txn_manager->begin();
    ASSERT_TRUE(define(db, h, plain_table("Orders")).ok());
    for (int64_t i = 0; i < 20; ++i) {
      ASSERT_TRUE(store.insert(h, "orders", row(i, 900)).ok());
      want.push_back(i);
    }
    ASSERT_TRUE(db.txn_manager->commit(h.txn_id, h.last_lsn).ok());
    txn::TxnHandle open_txn = *db.txn_manager->begin();
    ASSERT_TRUE(define(db, open_txn, plain_table("Draft")).ok());
    ASSERT_TRUE(store.insert(open_txn, "orders", row(1000, 900)).ok());
    ASSERT_TRUE(db.wal->flush_to(open_txn.last_lsn).ok());
    ASSERT_TRUE(
        db.catalog->save_to_file(db.catalog_path).ok());  // with the open transaction's table in it
  }
  OpenDatabase db = open();
  EXPECT_EQ(db.catalog->table_names(), std::vector<std::string>{"orders"});
  EXPECT_EQ(ids(db, "orders"), want);
}

TEST_F(OpenTest, UnreadableCatalogFile) {
  auto spoil = [&] {
    for (const char* suffix : {"", ".tmp", ".bak"}) {
      std::ofstream f(dir_.file(std::string(kCatalogFileName) + suffix), std::ios::trunc);
      f << "{ not a catalog";
    }
  };
  {
    OpenDatabase db = open();  // no table was ever defined
  }
  spoil();
  auto refused = open_database(dir_.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("catalog file cannot be read"), std::string::npos)
      << refused.error();
  {
    std::ifstream f(dir_.file(kCatalogFileName));
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text, "{ not a catalog");  // left as it was
  }
  {
    auto db =
        open_database(dir_.path().string() + "/../" + fs::path(dir_.path()).filename().string());
    ASSERT_FALSE(db.ok());
  }
  // Once the log holds the definitions, the catalog comes back from it.
  fs::remove(dir_.file(std::string(kCatalogFileName)));
  fs::remove(dir_.file(std::string(kCatalogFileName) + ".tmp"));
  fs::remove(dir_.file(std::string(kCatalogFileName) + ".bak"));
  {
    OpenDatabase db = open();
    MiniStore store(db);
    txn::TxnHandle h = *db.txn_manager->begin();
    ASSERT_TRUE(define(db, h, plain_table("t")).ok());
    ASSERT_TRUE(store.insert(h, "t", row(7)).ok());
    ASSERT_TRUE(db.txn_manager->commit(h.txn_id, h.last_lsn).ok());
  }
  spoil();
  OpenDatabase db = open();
  EXPECT_EQ(db.catalog->table_names(), std::vector<std::string>{"t"});
  EXPECT_EQ(ids(db, "t"), std::vector<int64_t>{7});
}

TEST_F(OpenTest, IdentityCountersPassEveryStoredValue) {
  {
    OpenDatabase db = open();
    MiniStore store(db);
    catalog::TableSchema t = plain_table("t");
    t.columns[0].is_identity = true;
    t.columns[0].has_default = true;
    t.identity_next = 1;
    txn::TxnHandle h = *db.txn_manager->begin();
    ASSERT_TRUE(define(db, h, t).ok());
    ASSERT_TRUE(db.txn_manager->commit(h.txn_id, h.last_lsn).ok());
    ASSERT_TRUE(db.catalog->save_to_file(db.catalog_path).ok());  // counter 1 on file
    txn::TxnHandle w = *db.txn_manager->begin();
    for (int i = 0; i < 5; ++i) {
      const int64_t id = *db.catalog->next_identity_and_advance("t");
      ASSERT_TRUE(store.insert(w, "t", row(id)).ok());
    }
    ASSERT_TRUE(db.txn_manager->commit(w.txn_id, w.last_lsn).ok());
  }
  OpenDatabase db = open();
  EXPECT_EQ(ids(db, "t"), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(db.catalog->get_table("t")->identity_next, 6);
}

TEST_F(OpenTest, IndexRebuildRunsAfterRecoveryAndItsFailureStopsTheOpen) {
  {
    OpenDatabase db = open();
    MiniStore store(db);
    txn::TxnHandle h = *db.txn_manager->begin();
    ASSERT_TRUE(define(db, h, plain_table("t")).ok());
    ASSERT_TRUE(store.insert(h, "t", row(3)).ok());
    ASSERT_TRUE(db.txn_manager->commit(h.txn_id, h.last_lsn).ok());
  }
  std::vector<int64_t> seen;
  auto db = open_database(dir_.path(), [&](const OpenDatabase& d) {
    seen = ids(d, "t");
    return Status{};
  });
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(seen, std::vector<int64_t>{3});
  auto failed = open_database(dir_.path(), [](const OpenDatabase&) -> Status {
    return err("column 'x' not found on 't'");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "column 'x' not found on 't'");
}

}  // namespace
}  // namespace marlix::recovery
