/*
 * Recovers the log and page file at opening: recover reads every record from LSN 0, analyse
 * rebuilds the transaction table and dirty page table, redo replays page changes from the smallest
 * recorded rec_lsn, and Undo rolls back each queued transaction that did not commit. Undo writes
 * and flushes a compensation record before each page change, and an abort record when a
 * transaction's chain ends. Finally all pages are flushed. The returned state is the one analysis
 * built, not changed by undo.
 */
#include "wal/recovery.h"

#include <algorithm>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marlix::wal {
namespace {

using storage::BufferPool;
using storage::PoolError;

// Turns a WAL or buffer pool error into a RecoveryError and passes a success value through
// unchanged, so one MARLIX_TRY can cover calls of both layers.
template <class T>
Result<T, RecoveryError> lift(Result<T, WalError>&& r) {
  if (!r.ok()) return err(RecoveryError(std::move(r).error()));
  return std::move(r).value();
}
Result<void, RecoveryError> lift(Result<void, WalError>&& r) {
  if (!r.ok()) return err(RecoveryError(std::move(r).error()));
  return {};
}
Result<void, RecoveryError> lift(Result<void, PoolError>&& r) {
  if (!r.ok()) return err(RecoveryError(std::move(r).error()));
  return {};
}

// The page a record changes, when it changes one.
std::optional<PageId> page_of(const LogRecord& r) {
  if (const auto* x = std::get_if<LogRecord::Insert>(&r.body)) return x->page_id;
  if (const auto* x = std::get_if<LogRecord::Update>(&r.body)) return x->page_id;
  if (const auto* x = std::get_if<LogRecord::Delete>(&r.body)) return x->page_id;
  if (const auto* x = std::get_if<LogRecord::Clr>(&r.body)) return x->page_id;
  // A link with page_id kNoPageLink sets a table's first page and changes no page, so it marks
  // nothing dirty.
  if (const auto* x = std::get_if<LogRecord::PageLink>(&r.body))
    if (x->page_id != kNoPageLink) return x->page_id;
  return std::nullopt;
}

// Reads records in the order given; last_record_lsn ends as the last record's LSN and stays 0 for
// an empty log.
RecoveryState analyse(const std::vector<LogRecord>& records) {
  RecoveryState st;
  for (const LogRecord& r : records) {
    st.last_record_lsn = r.lsn;
    auto txn = st.txn_table.find(r.txn_id);
    const bool known = txn != st.txn_table.end();
    if (std::holds_alternative<LogRecord::Begin>(r.body)) {
      // A Begin replaces any entry already held for the same id.
      st.txn_table[r.txn_id] = ActiveTxnEntry{r.txn_id, r.lsn, TxnStatus::Active};
      continue;
    }
    if (std::holds_alternative<LogRecord::Commit>(r.body)) {
      // Commit and Abort change only transactions seen before; for one never seen, the record is
      // skipped.
      if (known) txn->second = ActiveTxnEntry{r.txn_id, r.lsn, TxnStatus::Committed};
      continue;
    }
    if (std::holds_alternative<LogRecord::Abort>(r.body)) {
      if (known) txn->second = ActiveTxnEntry{r.txn_id, r.lsn, TxnStatus::Aborted};
      continue;
    }
    if (const auto* cp = std::get_if<LogRecord::Checkpoint>(&r.body)) {
      // try_emplace keeps entries already built from earlier records; a transaction known only
      // from a checkpoint has last_lsn 0 and is not queued for undo unless a later record of it
      // sets last_lsn.
      for (TxnId id : cp->active_txns)
        st.txn_table.try_emplace(id, ActiveTxnEntry{id, 0, TxnStatus::Active});
      for (const auto& d : cp->dirty_pages)
        st.dirty_page_table.try_emplace(d.page_id, DirtyPageEntry{d.page_id, d.rec_lsn});
      continue;
    }
    // try_emplace keeps the first LSN that touched the page, so rec_lsn is its earliest change;
    // this runs before the known test, so changes of untracked transactions (such as txn 0) still
    // mark pages dirty.
    if (auto page = page_of(r)) st.dirty_page_table.try_emplace(*page, DirtyPageEntry{*page, r.lsn});
    if (!known) continue;
    // After a CLR the next record to undo is the one it points past, so undo resumes where an
    // earlier undo stopped.
    if (const auto* clr = std::get_if<LogRecord::Clr>(&r.body))
      txn->second.last_lsn = clr->undo_next_lsn;
    else
      txn->second.last_lsn = r.lsn;  // row changes, catalog changes, page links
  }
  return st;
}

// Applies one record's page change under its own LSN.
Result<void, RecoveryError> redo_one(BufferPool& pool, const LogRecord& r) {
  if (const auto* x = std::get_if<LogRecord::Insert>(&r.body))
    return lift(pool.recover_insert(r.lsn, x->page_id, x->slot, x->row));
  if (const auto* x = std::get_if<LogRecord::Update>(&r.body))
    return lift(pool.recover_update(r.lsn, x->page_id, x->slot, x->after));
  if (const auto* x = std::get_if<LogRecord::Delete>(&r.body))
    return lift(pool.recover_delete(r.lsn, x->page_id, x->slot));
  if (const auto* x = std::get_if<LogRecord::Clr>(&r.body)) {
    switch (x->action.kind) {
      case ClrAction::Kind::Reinsert:
        return lift(pool.recover_insert(r.lsn, x->page_id, x->slot, x->action.data));
      case ClrAction::Kind::Restore:
        return lift(pool.recover_update(r.lsn, x->page_id, x->slot, x->action.data));
      case ClrAction::Kind::DeleteSlot:
        return lift(pool.recover_delete(r.lsn, x->page_id, x->slot));
    }
  }
  if (const auto* x = std::get_if<LogRecord::PageLink>(&r.body)) {
    if (x->page_id != kNoPageLink)
      return lift(pool.recover_link(r.lsn, x->page_id, x->next_page_id));
  }
  return {};
}

Result<void, RecoveryError> redo(BufferPool& pool, const RecoveryState& st,
                                 const std::vector<LogRecord>& records) {
  Lsn start = 0;
  // With no dirty pages start stays 0 and every record is replayed; with rec_lsns 400 and 120,
  // start is 120.
  if (!st.dirty_page_table.empty()) {
    start = st.dirty_page_table.begin()->second.rec_lsn;
    for (const auto& [id, e] : st.dirty_page_table) start = std::min(start, e.rec_lsn);
  }
  for (const LogRecord& r : records)
    if (r.lsn >= start) MARLIX_TRY(redo_one(pool, r));
  return {};
}

class Undo {
 public:
  Undo(WalManager& wal, BufferPool& pool, const std::vector<LogRecord>& records)
      : wal_(wal), pool_(pool) {
    // Entries point into `records`, which must outlive this object.
    by_lsn_.reserve(records.size());
    for (const LogRecord& r : records) by_lsn_.emplace(r.lsn, &r);
  }

  Result<void, RecoveryError> run(const RecoveryState& st) {
    for (const auto& [id, e] : st.txn_table)
      if (e.status != TxnStatus::Committed && e.last_lsn != 0) queue_.push({e.last_lsn, id});
    // The queue yields the greatest LSN of all losers first, so changes are undone in reverse log
    // order across transactions: with losers at 900 and 700, 900 is undone, its prev_lsn 500 is
    // pushed, and 700 comes before 500.
    while (!queue_.empty()) {
      const auto [lsn, id] = queue_.top();
      queue_.pop();
      auto found = by_lsn_.find(lsn);
      // An LSN matching no scanned record ends that chain here, with no abort record written.
      if (found == by_lsn_.end()) continue;
      MARLIX_TRY(step(id, *found->second));
    }
    return {};
  }

 private:
  // Undoes or passes over one record of the loser `id`.
  Result<void, RecoveryError> step(TxnId id, const LogRecord& rec) {
    // operator[] inserts 0 on a first visit: no CLR written yet in this undo, so the next CLR or
    // abort links to nothing.
    const Lsn link = last_clr_[id];
    if (const auto* x = std::get_if<LogRecord::Insert>(&rec.body)) {
      // An insert is undone by emptying the slot; the page change carries the CLR's LSN, not the
      // undone record's.
      MARLIX_ASSIGN_OR_RETURN(clr, compensate(id, link, rec, x->page_id, x->slot,
                                              ClrAction::delete_slot()));
      MARLIX_TRY(lift(pool_.recover_delete(clr, x->page_id, x->slot)));
      return continue_or_finish(id, rec, clr);
    }
    if (const auto* x = std::get_if<LogRecord::Update>(&rec.body)) {
      MARLIX_ASSIGN_OR_RETURN(clr, compensate(id, link, rec, x->page_id, x->slot,
                                              ClrAction::restore(x->before)));
      MARLIX_TRY(lift(pool_.recover_update(clr, x->page_id, x->slot, x->before)));
      return continue_or_finish(id, rec, clr);
    }
    if (const auto* x = std::get_if<LogRecord::Delete>(&rec.body)) {
      MARLIX_ASSIGN_OR_RETURN(clr, compensate(id, link, rec, x->page_id, x->slot,
                                              ClrAction::reinsert(x->row)));
      MARLIX_TRY(lift(pool_.recover_insert(clr, x->page_id, x->slot, x->row)));
      return continue_or_finish(id, rec, clr);
    }
    if (const auto* x = std::get_if<LogRecord::Clr>(&rec.body)) {
      // An earlier undo got this far; 0 means it had finished.
      if (x->undo_next_lsn != 0) queue_.push({x->undo_next_lsn, id});
      return {};
    }
    // Reaching Begin ends the chain: the abort record links to the last CLR written.
    if (std::holds_alternative<LogRecord::Begin>(rec.body)) return write_abort(id, link);
    // Commit, Abort, Checkpoint, catalog changes and page links: nothing to
    // undo here (the catalog and the chains are recovered on their own).
    if (rec.prev_lsn != 0) {
      queue_.push({rec.prev_lsn, id});
      return {};
    }
    // A chain that ends without a Begin still gets its abort record.
    return write_abort(id, link);
  }

  // A durable compensation record for `rec`, remembered as the transaction's
  // latest; the page change follows under its LSN.
  Result<Lsn, RecoveryError> compensate(TxnId id, Lsn link, const LogRecord& rec, PageId page,
                                        SlotId slot, ClrAction action) {
    // The CLR's undo_next_lsn is rec.prev_lsn; flushing it before the page is touched keeps the
    // page's new LSN from outrunning the durable log.
    MARLIX_ASSIGN_OR_RETURN(clr,
                            lift(wal_.log_clr(id, link, page, slot, rec.prev_lsn, std::move(action))));
    MARLIX_TRY(lift(wal_.flush_to(clr)));
    last_clr_[id] = clr;
    return clr;
  }

  Result<void, RecoveryError> continue_or_finish(TxnId id, const LogRecord& rec, Lsn clr) {
    if (rec.prev_lsn != 0) {
      queue_.push({rec.prev_lsn, id});
      return {};
    }
    // The chain is done; the abort record links to the CLR just written.
    return write_abort(id, clr);
  }

  Result<void, RecoveryError> write_abort(TxnId id, Lsn prev) {
    // The abort is flushed before returning, so a later recovery sees the transaction as finished.
    MARLIX_ASSIGN_OR_RETURN(lsn, lift(wal_.abort_txn(id, prev)));
    return lift(wal_.flush_to(lsn));
  }

  WalManager& wal_;
  BufferPool& pool_;
  std::unordered_map<Lsn, const LogRecord*> by_lsn_;
  // Greatest pair first: LSN, then transaction id.
  std::priority_queue<std::pair<Lsn, TxnId>> queue_;
  std::unordered_map<TxnId, Lsn> last_clr_;  // 0: none written in this undo
};

}  // namespace

// Delegates to the to_string of whichever error alternative is held.
std::string RecoveryError::to_string() const {
  return std::visit([](const auto& e) { return e.to_string(); }, error_);
}

Result<RecoveryState, RecoveryError> recover(const std::shared_ptr<WalManager>& wal,
                                             const std::shared_ptr<BufferPool>& pool) {
  // Undo appends records to the log, but only these scanned records are ever looked up by LSN.
  MARLIX_ASSIGN_OR_RETURN(records, lift(wal->scan_from(0)));
  RecoveryState st = analyse(records);
  MARLIX_TRY(redo(*pool, st, records));
  Undo undo(*wal, *pool, records);
  MARLIX_TRY(undo.run(st));
  // Writes out the pages changed by redo and undo; a failure here fails recovery.
  MARLIX_TRY(lift(pool->flush_all()));
  return st;
}

}  // namespace marlix::wal
