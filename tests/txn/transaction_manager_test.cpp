// The transaction manager: lazy Begin records, prev_lsn chains, commit, abort
// and rollback with compensation records applied through an undo target.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/temp_dir.h"
#include "txn/transaction_manager.h"

namespace marlix::txn {
namespace {

using marlix::test_util::TempDir;
using wal::Bytes;
using wal::ClrAction;
using wal::LogKind;
using wal::LogRecord;
using wal::Lsn;
using wal::PageId;
using wal::SlotId;
namespace fs = std::filesystem;

// Rows by (page, slot) with per-page LSNs, applying changes only forward the
// way the buffer pool does. Records each call, checks that the compensation
// record is in the log before the page sees it, and counts the undos whose
// record was already durable then (the pool, not the rollback, keeps a page
// from the disk until its record is).
class FakePages : public UndoTarget {
 public:
  explicit FakePages(const wal::WalManager* wal) : wal_(wal) {}

  struct Call {
    char op;  // 'i', 'u' or 'd'
    Lsn lsn;
    PageId page;
    SlotId slot;
    Bytes data;
    bool operator==(const Call&) const = default;
  };

  Result<void> recover_insert(Lsn lsn, PageId page, SlotId slot, const Bytes& row) override {
    MARLIX_TRY(enter('i', lsn, page, slot, row));
    if (page_lsn_[page] >= lsn) return {};
    auto it = rows_.find({page, slot});
    if (it != rows_.end() && it->second != row) return err("slot taken");
    rows_[{page, slot}] = row;
    page_lsn_[page] = lsn;
    return {};
  }
  Result<void> recover_update(Lsn lsn, PageId page, SlotId slot, const Bytes& image) override {
    MARLIX_TRY(enter('u', lsn, page, slot, image));
    if (page_lsn_[page] >= lsn) return {};
    auto it = rows_.find({page, slot});
    if (it == rows_.end() || it->second.size() != image.size()) return err("no such row");
    it->second = image;
    page_lsn_[page] = lsn;
    return {};
  }
  Result<void> recover_delete(Lsn lsn, PageId page, SlotId slot) override {
    MARLIX_TRY(enter('d', lsn, page, slot, {}));
    if (page_lsn_[page] >= lsn) return {};
    rows_.erase({page, slot});
    page_lsn_[page] = lsn;
    return {};
  }

  // Forward changes, as the executor makes them under their log record's LSN.
  void put(Lsn lsn, PageId page, SlotId slot, Bytes row) {
    rows_[{page, slot}] = std::move(row);
    page_lsn_[page] = lsn;
  }
  void erase(Lsn lsn, PageId page, SlotId slot) {
    rows_.erase({page, slot});
    page_lsn_[page] = lsn;
  }

  std::map<std::pair<PageId, SlotId>, Bytes> rows_;
  std::vector<Call> calls_;
  std::vector<Lsn> log_end_at_call_;  // the log's next LSN when each call came
  int fail_at_call_ = -1;     // the call with this index fails
  bool memory_only_ = false;  // an undo on an unusable log: no compensation record

 private:
  Result<void> enter(char op, Lsn lsn, PageId page, SlotId slot, Bytes data) {
    calls_.push_back({op, lsn, page, slot, std::move(data)});
    log_end_at_call_.push_back(wal_->next_lsn());
    if (static_cast<int>(calls_.size()) - 1 == fail_at_call_) return err("injected pool failure");
    if (!memory_only_ && !wal_->failure() && !(lsn < wal_->next_lsn()))
      return err("undo before its compensation record is appended");
    if (lsn < wal_->flushed_lsn()) ++synced_before_undo_;
    return {};
  }

 public:
  int synced_before_undo_ = 0;

 private:
  const wal::WalManager* wal_;
  std::map<PageId, Lsn> page_lsn_;
};

class TxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("marlix.wal");
    auto w = wal::WalManager::open(path_);
    ASSERT_TRUE(w.ok());
    wal_ = *w;
    tm_ = TransactionManager::create(wal_);
  }

  TxnHandle begin() {
    auto h = tm_->begin();
    EXPECT_TRUE(h.ok());
    return *h;
  }

  // Every record in the file, after making everything appended visible.
  std::vector<LogRecord> log() {
    EXPECT_TRUE(wal_->flush_to(wal_->next_lsn()).ok());
    auto r = wal_->scan_from(0);
    EXPECT_TRUE(r.ok());
    return *r;
  }

  const LogRecord& at(const std::vector<LogRecord>& recs, Lsn lsn) {
    for (const auto& r : recs)
      if (r.lsn == lsn) return r;
    ADD_FAILURE() << "no record at " << lsn;
    return recs.front();
  }

  TempDir dir_;
  std::string path_;
  std::shared_ptr<wal::WalManager> wal_;
  std::shared_ptr<TransactionManager> tm_;
};

TEST_F(TxnTest, TransactionThatLogsNothingWritesNothing) {
  const TxnHandle h = begin();
  EXPECT_EQ(h, (TxnHandle{1, 0}));
  EXPECT_TRUE(tm_->is_open(1));
  ASSERT_TRUE(tm_->commit(h.txn_id, h.last_lsn).ok());
  EXPECT_FALSE(tm_->is_open(1));

  FakePages pages(wal_.get());
  const TxnHandle a = begin(), b = begin();
  EXPECT_EQ(a.txn_id, 2u);
  EXPECT_EQ(b.txn_id, 3u);
  ASSERT_TRUE(tm_->abort(a.txn_id, 0).ok());
  ASSERT_TRUE(tm_->rollback(b.txn_id, 0, pages).ok());
  EXPECT_FALSE(tm_->is_open(2));
  EXPECT_FALSE(tm_->is_open(3));
  EXPECT_EQ(wal_->next_lsn(), 0u);
  EXPECT_EQ(fs::file_size(path_), 0u);
  EXPECT_TRUE(pages.calls_.empty());
}

// A reading transaction is kept out of the open map until it logs: one that
// logs nothing ends without writing, one that logs is open from its first
// change and its end commits it durably, as commit does.
TEST_F(TxnTest, ReadingTransactionEntersTheMapOnlyWithItsFirstChange) {
  auto idle = tm_->begin_reading();
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(*idle, (TxnHandle{1, 0}));
  EXPECT_FALSE(tm_->is_open(idle->txn_id));
  ASSERT_TRUE(tm_->end_reading(*idle).ok());
  EXPECT_FALSE(tm_->is_open(idle->txn_id));
  EXPECT_EQ(wal_->next_lsn(), 0u);
  EXPECT_EQ(fs::file_size(path_), 0u);

  // Ids are shared with begin(): none is given twice.
  const TxnHandle plain = begin();
  EXPECT_EQ(plain.txn_id, 2u);
  TxnHandle h = *tm_->begin_reading();
  EXPECT_EQ(h.txn_id, 3u);
  ASSERT_TRUE(tm_->log_insert(h, 4, 0, Bytes{1}).ok());
  EXPECT_TRUE(tm_->is_open(h.txn_id));
  ASSERT_TRUE(tm_->end_reading(h).ok());
  EXPECT_FALSE(tm_->is_open(h.txn_id));
  EXPECT_EQ(wal_->flushed_lsn(), wal_->next_lsn());
  auto recs = wal_->scan_from(0);
  ASSERT_TRUE(recs.ok());
  ASSERT_EQ(recs->size(), 3u);
  EXPECT_EQ(recs->front().kind(), LogKind::Begin);
  EXPECT_EQ(recs->back().kind(), LogKind::Commit);
  EXPECT_EQ(recs->back().txn_id, h.txn_id);
  EXPECT_TRUE(tm_->is_open(plain.txn_id));
  ASSERT_TRUE(tm_->commit(plain.txn_id, plain.last_lsn).ok());
}

TEST_F(TxnTest, ChangesChainThroughPrevLsnAndCommitIsDurable) {
  TxnHandle h = begin();
  auto first = tm_->log_insert(h, 4, 0, Bytes{1});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(h.last_lsn, *first);
  auto second = tm_->log_insert(h, 4, 1, Bytes{2});
  auto upd = tm_->log_update(h, 4, 1, Bytes{2}, Bytes{3});
  auto del = tm_->log_delete(h, 4, 0, Bytes{1});
  auto cat = tm_->log_catalog(h, Bytes{'a'}, Bytes{'b'});
  ASSERT_TRUE(second.ok() && upd.ok() && del.ok() && cat.ok());
  EXPECT_EQ(h.last_lsn, *cat);
  ASSERT_TRUE(tm_->commit(h.txn_id, h.last_lsn).ok());
  EXPECT_EQ(wal_->flushed_lsn(), wal_->next_lsn());

  auto r = wal_->scan_from(0);
  ASSERT_TRUE(r.ok());
  const auto& recs = *r;
  ASSERT_EQ(recs.size(), 7u);
  // The Begin record is written with the first change and does not start the chain.
  EXPECT_EQ(recs[0].kind(), LogKind::Begin);
  EXPECT_EQ(recs[0].lsn, 0u);
  EXPECT_EQ(recs[0].prev_lsn, 0u);
  const std::vector<std::pair<LogKind, Lsn>> want = {
      {LogKind::Insert, 0},    {LogKind::Insert, *first},      {LogKind::Update, *second},
      {LogKind::Delete, *upd}, {LogKind::CatalogChange, *del}, {LogKind::Commit, *cat}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[i + 1].kind(), want[i].first);
    EXPECT_EQ(recs[i + 1].prev_lsn, want[i].second);
    EXPECT_EQ(recs[i + 1].txn_id, h.txn_id);
  }
  EXPECT_EQ(recs[1].body, (LogRecord::Body{LogRecord::Insert{4, 0, {1}}}));
  EXPECT_FALSE(tm_->is_open(h.txn_id));
}

// A commit in two steps: the Commit record is appended first (others may
// write meanwhile), and the transaction ends only once it is durable.
TEST_F(TxnTest, CommitInTwoStepsEndsOnlyWhenDurable) {
  TxnHandle h = begin();
  ASSERT_TRUE(tm_->log_insert(h, 4, 0, Bytes{1}).ok());
  auto commit_lsn = tm_->append_commit(h.txn_id, h.last_lsn);
  ASSERT_TRUE(commit_lsn.ok());
  EXPECT_GT(*commit_lsn, h.last_lsn);
  EXPECT_LE(wal_->flushed_lsn(), *commit_lsn);  // not durable yet
  EXPECT_TRUE(tm_->is_open(h.txn_id));
  ASSERT_TRUE(tm_->finish_commit(h.txn_id, *commit_lsn).ok());
  EXPECT_GT(wal_->flushed_lsn(), *commit_lsn);
  EXPECT_FALSE(tm_->is_open(h.txn_id));
  auto recs = wal_->scan_from(0);
  ASSERT_TRUE(recs.ok());
  ASSERT_EQ(recs->size(), 3u);
  EXPECT_EQ(recs->back().kind(), LogKind::Commit);
  EXPECT_EQ(recs->back().lsn, *commit_lsn);

  // Nothing logged: nothing appended, nothing synced.
  TxnHandle idle = begin();
  const Lsn end = wal_->next_lsn();
  auto none = tm_->append_commit(idle.txn_id, idle.last_lsn);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  ASSERT_TRUE(tm_->finish_commit(idle.txn_id, *none).ok());
  EXPECT_EQ(wal_->next_lsn(), end);
  EXPECT_FALSE(tm_->is_open(idle.txn_id));
}

TEST_F(TxnTest, RollbackOfInsertThenUpdateWritesCompensationChain) {
  FakePages pages(wal_.get());
  TxnHandle h = begin();
  const Lsn ins = *tm_->log_insert(h, 9, 2, Bytes{1, 1});
  pages.put(ins, 9, 2, {1, 1});
  const Lsn upd = *tm_->log_update(h, 9, 2, Bytes{1, 1}, Bytes{2, 2});
  pages.put(upd, 9, 2, {2, 2});
  ASSERT_TRUE(tm_->rollback(h.txn_id, h.last_lsn, pages).ok());
  EXPECT_FALSE(tm_->is_open(h.txn_id));
  EXPECT_LT(wal_->flushed_lsn(), wal_->next_lsn()) << "a rollback waits for no sync";

  const auto recs = log();
  ASSERT_EQ(recs.size(), 6u);
  const LogRecord& clr1 = recs[3];
  const LogRecord& clr2 = recs[4];
  const LogRecord& abort = recs[5];
  EXPECT_EQ(clr1.prev_lsn, 0u);
  EXPECT_EQ(clr1.body, (LogRecord::Body{LogRecord::Clr{9, 2, ins, ClrAction::restore({1, 1})}}));
  EXPECT_EQ(clr2.prev_lsn, clr1.lsn);
  EXPECT_EQ(clr2.body, (LogRecord::Body{LogRecord::Clr{9, 2, 0, ClrAction::delete_slot()}}));
  EXPECT_EQ(abort.kind(), LogKind::Abort);
  EXPECT_EQ(abort.prev_lsn, clr2.lsn);
  const std::vector<FakePages::Call> want = {{'u', clr1.lsn, 9, 2, {1, 1}},
                                             {'d', clr2.lsn, 9, 2, {}}};
  EXPECT_EQ(pages.calls_, want);
  EXPECT_TRUE(pages.rows_.empty());
}

TEST_F(TxnTest, RollbackPutsEveryPageBackAsItWas) {
  // Each case: changes of one transaction on rows that exist beforehand.
  struct Op {
    char kind;  // 'i' insert, 'u' update, 'd' delete, 'c' catalog
    PageId page;
    SlotId slot;
    Bytes data;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
  };
  const std::vector<Case> cases = {
      {"two deletes on one page", {{'d', 1, 0, {}}, {'d', 1, 1, {}}}},
      {"delete of a lower slot then of a higher one", {{'d', 1, 3, {}}, {'d', 1, 0, {}}}},
      {"insert update delete of the same slot",
       {{'i', 2, 5, {7, 7}}, {'u', 2, 5, {8, 8}}, {'d', 2, 5, {}}}},
      {"updates twice then delete",
       {{'u', 1, 0, {9, 9, 9}}, {'u', 1, 0, {5, 5, 5}}, {'d', 1, 0, {}}}},
      {"catalog change between row changes", {{'i', 3, 0, {1}}, {'c', 0, 0, {}}, {'d', 1, 1, {}}}},
      {"delete then reinsert elsewhere", {{'d', 1, 2, {}}, {'i', 2, 0, {4, 5, 6}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePages pages(wal_.get());
    // Rows committed by an earlier transaction.
    TxnHandle setup = begin();
    for (SlotId s = 0; s < 4; ++s) {
      const Bytes row(3, static_cast<uint8_t>(s + 1));
      pages.put(*tm_->log_insert(setup, 1, s, row), 1, s, row);
    }
    ASSERT_TRUE(tm_->commit(setup.txn_id, setup.last_lsn).ok());
    const auto before = pages.rows_;

    TxnHandle h = begin();
    // Another transaction's records interleave and must be left alone.
    TxnHandle other = begin();
    size_t changes = 0;
    for (const Op& op : c.ops) {
      ASSERT_TRUE(tm_->log_insert(other, 50, static_cast<SlotId>(changes), Bytes{0}).ok());
      const Bytes old =
          pages.rows_.count({op.page, op.slot}) ? pages.rows_[{op.page, op.slot}] : Bytes{};
      switch (op.kind) {
        case 'i':
          pages.put(*tm_->log_insert(h, op.page, op.slot, op.data), op.page, op.slot, op.data);
          ++changes;
          break;
        case 'u':
          pages.put(*tm_->log_update(h, op.page, op.slot, old, op.data), op.page, op.slot, op.data);
          ++changes;
          break;
        case 'd':
          pages.erase(*tm_->log_delete(h, op.page, op.slot, old), op.page, op.slot);
          ++changes;
          break;
        case 'c':
          ASSERT_TRUE(tm_->log_catalog(h, Bytes{'['}, Bytes{']'}).ok());
          break;
      }
    }
    const Lsn log_end = wal_->next_lsn();
    ASSERT_TRUE(tm_->rollback(h.txn_id, h.last_lsn, pages).ok());
    EXPECT_EQ(pages.rows_, before);
    EXPECT_EQ(pages.calls_.size(), changes);
    // No compensation record is synced: a rollback waits for no sync, and
    // its records reach the file for a later one to take along.
    EXPECT_EQ(pages.synced_before_undo_, 0);
    EXPECT_LT(wal_->flushed_lsn(), wal_->next_lsn());
    EXPECT_TRUE(tm_->is_open(other.txn_id));

    // The compensation records of this rollback: one per page change, newest
    // first, each naming the next change left to undo, ending in an Abort.
    std::vector<LogRecord> mine;
    const auto recs = log();
    for (const auto& r : recs)
      if (r.lsn >= log_end && r.txn_id == h.txn_id) mine.push_back(r);
    ASSERT_EQ(mine.size(), changes + 1);
    Lsn expect_prev = 0;
    for (size_t i = 0; i < changes; ++i) {
      const auto* clr = std::get_if<LogRecord::Clr>(&mine[i].body);
      ASSERT_NE(clr, nullptr);
      EXPECT_EQ(mine[i].prev_lsn, expect_prev);
      EXPECT_EQ(pages.calls_[i].lsn, mine[i].lsn);
      // undo_next is the prev_lsn of the record undone: walk the chain.
      if (clr->undo_next_lsn != 0) {
        const LogRecord& next = at(recs, clr->undo_next_lsn);
        EXPECT_EQ(next.txn_id, h.txn_id);
      }
      expect_prev = mine[i].lsn;
    }
    EXPECT_EQ(mine.back().kind(), LogKind::Abort);
    EXPECT_EQ(mine.back().prev_lsn, expect_prev);
    ASSERT_TRUE(tm_->commit(other.txn_id, other.last_lsn).ok());
  }
}

TEST_F(TxnTest, RollbackOfCatalogChangeOnlyWritesAnAbort) {
  FakePages pages(wal_.get());
  TxnHandle h = begin();
  const Lsn cat = *tm_->log_catalog(h, Bytes{'['}, Bytes{']'});
  ASSERT_TRUE(tm_->rollback(h.txn_id, h.last_lsn, pages).ok());
  const auto recs = log();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2].kind(), LogKind::Abort);
  EXPECT_EQ(recs[2].prev_lsn, cat);
  EXPECT_TRUE(pages.calls_.empty());
}

TEST_F(TxnTest, PageLinksJoinTheChainAndRollbackKeepsThem) {
  FakePages pages(wal_.get());
  TxnHandle h = begin();
  const Lsn start = *tm_->log_page_link(h, wal::kNoPageLink, 4, "t");
  const Lsn ins = *tm_->log_insert(h, 4, 0, Bytes{1});
  const Lsn link = *tm_->log_page_link(h, 4, 5, "t");
  EXPECT_EQ(h.last_lsn, link);
  ASSERT_TRUE(tm_->rollback(h.txn_id, h.last_lsn, pages).ok());
  const auto recs = log();
  ASSERT_EQ(recs.size(), 6u);  // Begin, start, insert, link, one compensation, Abort
  EXPECT_EQ(at(recs, start).prev_lsn, 0u);
  EXPECT_EQ(at(recs, ins).prev_lsn, start);
  EXPECT_EQ(at(recs, link).prev_lsn, ins);
  EXPECT_EQ(at(recs, link).body, LogRecord::Body(LogRecord::PageLink{4, 5, Bytes{'t'}}));
  // Only the insert is undone; the links stay.
  ASSERT_EQ(pages.calls_.size(), 1u);
  EXPECT_EQ(pages.calls_[0].op, 'd');
  EXPECT_EQ(recs[4].kind(), LogKind::Clr);
  EXPECT_EQ(recs[5].kind(), LogKind::Abort);
}

TEST_F(TxnTest, AbortLeavesChangesAndIsFlushed) {
  TxnHandle h = begin();
  const Lsn ins = *tm_->log_insert(h, 1, 0, Bytes{1});
  ASSERT_TRUE(tm_->abort(h.txn_id, h.last_lsn).ok());
  EXPECT_FALSE(tm_->is_open(h.txn_id));
  EXPECT_EQ(wal_->flushed_lsn(), wal_->next_lsn());
  const auto recs = log();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2].kind(), LogKind::Abort);
  EXPECT_EQ(recs[2].prev_lsn, ins);
}

// An undo that cannot reach a page stops the log at once, before any other
// change could follow it, and goes on in memory: the pages show nothing of
// the transaction, and the file holds its records without compensation or
// Abort, so that the next opening undoes it again.
TEST_F(TxnTest, FailedUndoMakesTheLogUnusableAndFinishesInMemory) {
  FakePages pages(wal_.get());
  TxnHandle h = begin();
  pages.put(*tm_->log_insert(h, 1, 0, Bytes{1}), 1, 0, {1});
  pages.put(*tm_->log_insert(h, 1, 1, Bytes{2}), 1, 1, {2});
  ASSERT_TRUE(wal_->flush_to(h.last_lsn).ok());
  pages.fail_at_call_ = 0;
  ASSERT_TRUE(tm_->rollback(h.txn_id, h.last_lsn, pages).ok());
  EXPECT_TRUE(pages.rows_.empty());
  EXPECT_FALSE(tm_->is_open(h.txn_id));
  EXPECT_FALSE(tm_->lost_undo().has_value());
  ASSERT_TRUE(wal_->failure().has_value());
  EXPECT_EQ(*wal_->failure(), "a change could not be undone (injected pool failure)");
  auto recs = wal_->scan_from(0);
  ASSERT_TRUE(recs.ok());
  ASSERT_EQ(recs->size(), 3u);
  EXPECT_EQ((*recs)[2].kind(), LogKind::Insert);
  // No change follows the half-done undo.
  TxnHandle next = begin();
  EXPECT_FALSE(tm_->log_insert(next, 2, 0, Bytes{3}).ok());
}

// Deletes of one page in a row are undone as a run: their compensation
// records are all in the log before the first of them reaches the page, and
// the rows go back newest first, each under its own record. A run that fails
// part way is finished in memory like any failed undo.
TEST_F(TxnTest, DeletesOfOnePageGoBackAsARunAfterTheirRecords) {
  for (const int fail_at : {-1, 1}) {
    SCOPED_TRACE(fail_at < 0 ? "undone" : "the second put-back fails");
    // A log of its own for each case.
    auto w = wal::WalManager::open(dir_.file("run" + std::to_string(fail_at + 1) + ".wal"));
    ASSERT_TRUE(w.ok());
    wal_ = *w;
    tm_ = TransactionManager::create(wal_);
    FakePages pages(wal_.get());
    TxnHandle h = begin();
    // Page 5 slots 0, 1, 2, then page 6 slot 0, then page 5 slot 3.
    const std::vector<std::pair<PageId, SlotId>> deleted = {{5, 0}, {5, 1}, {5, 2}, {6, 0}, {5, 3}};
    for (auto [page, slot] : deleted) {
      const Bytes row{static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(slot)};
      pages.put(1, page, slot, row);
      pages.erase(*tm_->log_delete(h, page, slot, row), page, slot);
    }
    pages.fail_at_call_ = fail_at;
    ASSERT_TRUE(tm_->rollback(h.txn_id, h.last_lsn, pages).ok());
    ASSERT_EQ(pages.rows_.size(), deleted.size());
    for (auto [page, slot] : deleted)
      EXPECT_EQ(pages.rows_[std::pair(page, slot)],
                Bytes({static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(slot)}));
    if (fail_at >= 0) {
      EXPECT_TRUE(wal_->failure().has_value());
      continue;
    }
    const auto recs = log();
    std::vector<Lsn> clrs;
    for (const LogRecord& r : recs)
      if (r.kind() == LogKind::Clr) clrs.push_back(r.lsn);
    ASSERT_EQ(clrs.size(), 5u);
    const std::vector<std::pair<PageId, SlotId>> order = {{5, 3}, {6, 0}, {5, 2}, {5, 1}, {5, 0}};
    ASSERT_EQ(pages.calls_.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(pages.calls_[i].page, order[i].first) << i;
      EXPECT_EQ(pages.calls_[i].slot, order[i].second) << i;
      EXPECT_EQ(pages.calls_[i].lsn, clrs[i]) << i;
    }
    // The run of page 5's three rows: every record of it appended before
    // its first row goes back.
    EXPECT_GT(pages.log_end_at_call_[2], clrs[4]);
  }
}

// A record of the chain that cannot be read leaves the undo undone even in
// memory: the rollback fails, the log stops and lost_undo() says why.
TEST_F(TxnTest, DamagedChainRecordFailsTheRollback) {
  FakePages pages(wal_.get());
  TxnHandle h = begin();
  const Lsn first = *tm_->log_insert(h, 1, 0, Bytes{1});
  ASSERT_TRUE(tm_->log_insert(h, 1, 1, Bytes{2}).ok());
  ASSERT_TRUE(wal_->flush_to(h.last_lsn).ok());
  const int fd = ::open(path_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const uint8_t junk = 0xA5;
  ASSERT_EQ(::pwrite(fd, &junk, 1, static_cast<off_t>(first + 22)), 1);
  ::close(fd);
  auto r = tm_->rollback(h.txn_id, h.last_lsn, pages);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("corrupt record: ", 0), 0u) << r.error();
  EXPECT_TRUE(pages.calls_.empty());
  EXPECT_TRUE(wal_->failure().has_value());
  ASSERT_TRUE(tm_->lost_undo().has_value());
  EXPECT_EQ(*tm_->lost_undo(), r.error());
}

// Rollbacks scan the log while other sessions append and commit: they must
// see their own records, never cut the file, and lose no commit.
TEST_F(TxnTest, RollbacksDuringConcurrentCommits) {
  constexpr int kWriters = 2, kCommits = 30, kRollbacks = 30;
  std::vector<std::thread> writers;
  std::mutex committed_mu;
  std::set<wal::TxnId> committed;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kCommits; ++i) {
        auto h = tm_->begin();
        ASSERT_TRUE(h.ok());
        for (int k = 0; k < 3; ++k)
          ASSERT_TRUE(tm_->log_insert(*h, 100 + w, static_cast<SlotId>(k), Bytes(50, 1)).ok());
        ASSERT_TRUE(tm_->commit(h->txn_id, h->last_lsn).ok());
        std::lock_guard lock(committed_mu);
        committed.insert(h->txn_id);
      }
    });
  }
  uint64_t last_size = 0;
  for (int i = 0; i < kRollbacks; ++i) {
    FakePages pages(wal_.get());
    TxnHandle h = begin();
    const Bytes row(20, static_cast<uint8_t>(i));
    pages.put(*tm_->log_insert(h, 7, 0, row), 7, 0, row);
    pages.put(*tm_->log_update(h, 7, 0, row, Bytes(20, 0xEE)), 7, 0, Bytes(20, 0xEE));
    ASSERT_TRUE(tm_->rollback(h.txn_id, h.last_lsn, pages).ok());
    EXPECT_TRUE(pages.rows_.empty());
    ASSERT_EQ(pages.calls_.size(), 2u);
    const uint64_t size = fs::file_size(path_);
    EXPECT_GE(size, last_size);
    last_size = size;
  }
  for (auto& t : writers) t.join();
  wal_.reset();
  tm_.reset();
  auto reopened = wal::WalManager::open(path_);
  ASSERT_TRUE(reopened.ok());
  auto recs = (*reopened)->scan_from(0);
  ASSERT_TRUE(recs.ok());
  std::set<wal::TxnId> found;
  for (const auto& r : *recs)
    if (r.kind() == LogKind::Commit) found.insert(r.txn_id);
  EXPECT_EQ(found, committed);
}

TEST(TxnFailure, LogFailuresKeepTheTransactionOpen) {
  if (::access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto w = wal::WalManager::open("/dev/full");
  ASSERT_TRUE(w.ok());
  auto tm = TransactionManager::create(*w);
  TxnHandle h = *tm->begin();
  ASSERT_TRUE(tm->log_insert(h, 1, 0, Bytes{1}).ok());  // only buffered
  const TxnHandle saved = h;
  auto c = tm->commit(h.txn_id, h.last_lsn);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().rfind("WAL I/O: ", 0), 0u);
  EXPECT_TRUE(tm->is_open(h.txn_id));
  // The log now refuses everything; a failed logging call leaves the handle.
  EXPECT_FALSE(tm->log_delete(h, 1, 0, Bytes{1}).ok());
  EXPECT_EQ(h, saved);
  EXPECT_FALSE(tm->abort(h.txn_id, h.last_lsn).ok());
  EXPECT_TRUE(tm->is_open(h.txn_id));
  // A transaction that only reads begins and ends as before: it writes nothing.
  auto reader = tm->begin();
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(tm->commit(reader->txn_id, reader->last_lsn).ok());
  EXPECT_FALSE(tm->is_open(reader->txn_id));

  // A two-step commit whose sync fails leaves it open too.
  auto w2 = wal::WalManager::open("/dev/full");
  ASSERT_TRUE(w2.ok());
  auto tm2 = TransactionManager::create(*w2);
  TxnHandle h2 = *tm2->begin();
  ASSERT_TRUE(tm2->log_insert(h2, 1, 0, Bytes{1}).ok());
  auto appended = tm2->append_commit(h2.txn_id, h2.last_lsn);
  ASSERT_TRUE(appended.ok());  // only buffered
  EXPECT_FALSE(tm2->finish_commit(h2.txn_id, *appended).ok());
  EXPECT_TRUE(tm2->is_open(h2.txn_id));
}

// A commit that failed on the log leaves the log unusable: the rollback then
// undoes the changes (still in the write buffer here) in memory, newest
// first, under LSNs past the log's end, and ends the transaction.
TEST(TxnFailure, RollbackOnAnUnusableLogUndoesInMemory) {
  if (::access("/dev/full", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto w = wal::WalManager::open("/dev/full");
  ASSERT_TRUE(w.ok());
  auto tm = TransactionManager::create(*w);
  FakePages pages(w->get());
  pages.memory_only_ = true;
  pages.put(0, 1, 1, Bytes{9});  // a row from before
  TxnHandle h = *tm->begin();
  const Lsn a = *tm->log_insert(h, 1, 0, Bytes{1});
  pages.put(a, 1, 0, Bytes{1});
  const Lsn b = *tm->log_update(h, 1, 0, Bytes{1}, Bytes{2});
  pages.put(b, 1, 0, Bytes{2});
  const Lsn c = *tm->log_delete(h, 1, 1, Bytes{9});
  pages.erase(c, 1, 1);
  ASSERT_FALSE(tm->commit(h.txn_id, h.last_lsn).ok());
  ASSERT_TRUE((*w)->failure());

  ASSERT_TRUE(tm->rollback(h.txn_id, h.last_lsn, pages).ok());
  EXPECT_FALSE(tm->is_open(h.txn_id));
  EXPECT_EQ(pages.rows_, (std::map<std::pair<PageId, SlotId>, Bytes>{{{1, 1}, Bytes{9}}}));
  ASSERT_EQ(pages.calls_.size(), 3u);
  EXPECT_EQ(pages.calls_[0].op, 'i');
  EXPECT_EQ(pages.calls_[1].op, 'u');
  EXPECT_EQ(pages.calls_[1].data, Bytes{1});
  EXPECT_EQ(pages.calls_[2].op, 'd');
  EXPECT_GT(pages.calls_[0].lsn, c);
  EXPECT_LT(pages.calls_[0].lsn, pages.calls_[1].lsn);
  EXPECT_LT(pages.calls_[1].lsn, pages.calls_[2].lsn);
}

// A pool-shaped type with its own error type, reached through the adapter.
struct FakePoolError {
  std::string text;
  std::string to_string() const { return "buffer pool I/O: " + text; }
};
struct FakePool {
  std::vector<std::string> seen;
  Result<void, FakePoolError> recover_insert(Lsn, PageId, SlotId, std::span<const uint8_t> row) {
    seen.push_back("insert " + std::to_string(row.size()));
    return {};
  }
  Result<void, FakePoolError> recover_update(Lsn, PageId, SlotId, const Bytes&) {
    return err(FakePoolError{"disk gone"});
  }
  Result<void, FakePoolError> recover_delete(Lsn lsn, PageId, SlotId) {
    seen.push_back("delete " + std::to_string(lsn));
    return {};
  }
};

TEST(PoolUndoTarget, PassesCallsAndErrorTexts) {
  FakePool pool;
  PoolUndoTarget<FakePool> undo(pool);
  UndoTarget& target = undo;
  EXPECT_TRUE(target.recover_insert(1, 2, 3, Bytes{1, 2}).ok());
  EXPECT_TRUE(target.recover_delete(40, 2, 3).ok());
  auto r = target.recover_update(5, 2, 3, Bytes{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "buffer pool I/O: disk gone");
  EXPECT_EQ(pool.seen, (std::vector<std::string>{"insert 2", "delete 40"}));
}

}  // namespace
}  // namespace marlix::txn
