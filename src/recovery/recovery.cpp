#include "recovery/recovery.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <queue>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recovery/log_analysis.h"
#include "recovery/redo_apply.h"

namespace marlix::recovery {
namespace {

using storage::BufferPool;
using storage::PoolError;

template <class T>
Result<T, RecoveryError> lift(Result<T, wal::WalError>&& r) {
  if (!r.ok()) return err(RecoveryError(std::move(r).error()));
  return std::move(r).value();
}
Result<void, RecoveryError> lift(Result<void, wal::WalError>&& r) {
  if (!r.ok()) return err(RecoveryError(std::move(r).error()));
  return {};
}
Result<void, RecoveryError> lift(Result<void, PoolError>&& r) {
  if (!r.ok()) return err(RecoveryError(std::move(r).error()));
  return {};
}

bool is_loser(const ActiveTxnEntry& e) {
  return e.status != TxnStatus::Committed && e.last_lsn != 0;
}

// Where redo starts: the first change of each page, except that a page whose
// stored image is its latest note needs only the changes past that note.
// Pages named by a checkpoint record need not start at a record: then every
// page from its first change.
wal::Lsn redo_start(const RecoveryState& st, const std::set<wal::PageId>& trusted) {
  wal::Lsn start = kNoChangeLsn;  // none: nothing to redo
  for (const auto& [id, e] : st.dirty_page_table)
    start =
        std::min(start, st.saw_checkpoint || !trusted.count(id) ? e.rec_lsn : e.after_image_lsn);
  return start;
}

// The records the undo pass visits, read from the log by their LSN (their
// byte offset) one at a time: nothing of the log is held for the undo.
// Only records the analysis pass read count: none at or past its end.
class UndoRecords {
 public:
  UndoRecords(wal::WalManager& wal, wal::Lsn scan_end) : wal_(wal), scan_end_(scan_end) {}

  Result<const wal::LogRecord*, RecoveryError> find(wal::Lsn lsn) {
    MARLIX_ASSIGN_OR_RETURN(one, lift(wal_.read_at(lsn, scan_end_)));
    if (!one) return static_cast<const wal::LogRecord*>(nullptr);
    current_ = std::move(*one);
    return &current_;
  }

 private:
  wal::WalManager& wal_;
  wal::Lsn scan_end_;
  wal::LogRecord current_;  // valid until the next find
};

class Undo {
 public:
  Undo(wal::WalManager& wal, BufferPool& pool, UndoRecords& records)
      : wal_(wal), pool_(pool), records_(records) {}

  Result<void, RecoveryError> run(const RecoveryState& st) {
    for (const auto& [id, e] : st.txn_table)
      if (is_loser(e)) queue_.push({e.last_lsn, id});
    while (!queue_.empty()) {
      const auto [lsn, id] = queue_.top();
      queue_.pop();
      MARLIX_ASSIGN_OR_RETURN(found, records_.find(lsn));
      if (found == nullptr) continue;
      MARLIX_TRY(step(id, *found));
    }
    return {};
  }

 private:
  // Undoes or passes over one record of the loser `id`.
  Result<void, RecoveryError> step(wal::TxnId id, const wal::LogRecord& rec) {
    const wal::Lsn link = last_clr_[id];
    if (const auto* x = std::get_if<wal::LogRecord::Insert>(&rec.body)) {
      MARLIX_ASSIGN_OR_RETURN(
          clr, compensate(id, link, rec, x->page_id, x->slot, wal::ClrAction::delete_slot()));
      MARLIX_TRY(lift(pool_.recover_delete(clr, x->page_id, x->slot)));
      return continue_or_finish(id, rec, clr);
    }
    if (const auto* x = std::get_if<wal::LogRecord::Update>(&rec.body)) {
      MARLIX_ASSIGN_OR_RETURN(
          clr, compensate(id, link, rec, x->page_id, x->slot, wal::ClrAction::restore(x->before)));
      MARLIX_TRY(lift(pool_.recover_update(clr, x->page_id, x->slot, x->before)));
      return continue_or_finish(id, rec, clr);
    }
    if (const auto* x = std::get_if<wal::LogRecord::Delete>(&rec.body)) {
      MARLIX_ASSIGN_OR_RETURN(
          clr, compensate(id, link, rec, x->page_id, x->slot, wal::ClrAction::reinsert(x->row)));
      MARLIX_TRY(lift(pool_.recover_insert(clr, x->page_id, x->slot, x->row)));
      return continue_or_finish(id, rec, clr);
    }
    if (const auto* x = std::get_if<wal::LogRecord::Clr>(&rec.body)) {
      // An earlier undo got this far; 0 means it had finished.
      if (x->undo_next_lsn != 0) queue_.push({x->undo_next_lsn, id});
      return {};
    }
    if (std::holds_alternative<wal::LogRecord::Begin>(rec.body)) return write_abort(id, link);
    // Commit, Abort, Checkpoint, catalog changes and page links: nothing to
    // undo here (the catalog and the chains are recovered on their own).
    if (rec.prev_lsn != 0) {
      queue_.push({rec.prev_lsn, id});
      return {};
    }
    return write_abort(id, link);
  }

  // A compensation record for `rec`, remembered as the transaction's latest;
  // the page change follows under its LSN. It is only buffered: the pool
  // writes no page before the log is durable up to the page's LSN, and the
  // whole undo is synced once at its end.
  Result<wal::Lsn, RecoveryError> compensate(wal::TxnId id, wal::Lsn link,
                                             const wal::LogRecord& rec, wal::PageId page,
                                             wal::SlotId slot, wal::ClrAction action) {
    MARLIX_ASSIGN_OR_RETURN(
        clr, lift(wal_.log_clr(id, link, page, slot, rec.prev_lsn, std::move(action))));
    last_clr_[id] = clr;
    return clr;
  }

  Result<void, RecoveryError> continue_or_finish(wal::TxnId id, const wal::LogRecord& rec,
                                                 wal::Lsn clr) {
    if (rec.prev_lsn != 0) {
      queue_.push({rec.prev_lsn, id});
      return {};
    }
    return write_abort(id, clr);
  }

  // Buffered like the compensation records; synced with them at the end.
  Result<void, RecoveryError> write_abort(wal::TxnId id, wal::Lsn prev) {
    MARLIX_TRY(lift(wal_.abort_txn(id, prev)));
    return {};
  }

  wal::WalManager& wal_;
  BufferPool& pool_;
  UndoRecords& records_;
  // Greatest pair first: LSN, then transaction id.
  std::priority_queue<std::pair<wal::Lsn, wal::TxnId>> queue_;
  std::unordered_map<wal::TxnId, wal::Lsn> last_clr_;  // 0: none written in this undo
};

}  // namespace

std::string RecoveryError::to_string() const {
  return std::visit([](const auto& e) { return e.to_string(); }, error_);
}

Error RecoveryError::to_error() const {
  return std::visit(
      [](const auto& e) -> Error {
        if constexpr (requires { e.to_error(); })
          return e.to_error();
        else
          return Error(e.to_string());
      },
      error_);
}

namespace {

// What the page file holds of the pages redo touches. `untrusted`: those
// whose stored image cannot be trusted, emptied in the pool so that redo
// rebuilds them. `checked`: the log was first read to show that each of them
// can be rebuilt (otherwise a change that fails on one of them during redo
// stops recovery with UnrebuildablePage). `trusted`: those whose image is
// their latest note.
struct StoredImages {
  std::set<wal::PageId> untrusted;
  bool checked = false;
  std::set<wal::PageId> trusted;
};

// A page that cannot be rebuilt stops recovery before anything is written.
// When every page redo touches fits in the pool at once, nothing is written
// before redo ends (no frame is evicted), so redo itself is that check and
// the log is not read an extra time; otherwise the rebuild is checked first
// in memory.
Result<StoredImages, RecoveryError> rebuild_untrusted_pages(wal::WalManager& wal, BufferPool& pool,
                                                            const RecoveryState& st,
                                                            wal::Lsn scan_end) {
  StoredImages out;
  std::vector<wal::PageId> pages;
  pages.reserve(st.dirty_page_table.size());
  for (const auto& [id, entry] : st.dirty_page_table) pages.push_back(id);
  auto stored = check_stored_pages(pool, st.page_images, pages);
  if (!stored.ok()) return err(RecoveryError(std::move(stored).error()));
  std::vector<wal::PageId> untrusted;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if ((*stored)[i] == StoredPage::Untrusted) untrusted.push_back(pages[i]);
    if ((*stored)[i] == StoredPage::Trusted) out.trusted.insert(out.trusted.end(), pages[i]);
  }
  if (untrusted.empty()) return out;
  if (st.dirty_page_table.size() > pool.frames_per_partition()) {
    MARLIX_ASSIGN_OR_RETURN(failed, lift(check_rebuild(wal, untrusted, scan_end)));
    if (failed) return err(RecoveryError(std::move(*failed)));
    out.checked = true;
  }
  for (wal::PageId id : untrusted) MARLIX_TRY(lift(pool.reset_page(id)));
  out.untrusted.insert(untrusted.begin(), untrusted.end());
  return out;
}

}  // namespace

Result<RecoveryState, RecoveryError> recover(const std::shared_ptr<wal::WalManager>& wal,
                                             const std::shared_ptr<BufferPool>& pool) {
  LogAnalysis analysis;
  // The analysis needs where changes went, not their row images.
  MARLIX_TRY(lift(wal->scan_each_from(
      0, [&](wal::LogRecord&& r) { analysis.add(r); }, std::nullopt,
      wal::CheckedRead{wal::kAllKinds, true, false})));
  return recover(wal, pool, analysis.finish());
}

Result<RecoveryState, RecoveryError> recover(const std::shared_ptr<wal::WalManager>& wal,
                                             const std::shared_ptr<BufferPool>& pool,
                                             RecoveryState analysed) {
  // The log is read record by record, never held in memory: the analysis
  // (already made), then the redo pass from the first change some page
  // lacks; the undo reads the losers' records back by their LSN.
  RecoveryState st = std::move(analysed);
  const wal::Lsn scan_end = wal->next_lsn();

  MARLIX_ASSIGN_OR_RETURN(stored, rebuild_untrusted_pages(*wal, *pool, st, scan_end));
  std::set<wal::PageId>& rebuilt = stored.untrusted;

  // Redo. A change that does not apply to a page read from the file means the
  // image is not what its notes say: the page is rebuilt like an untrusted
  // one and redo goes on from its first change (the rest is idempotent).
  // A checkpoint's page entries need not start at a record: the scan then
  // starts at the log's beginning and passes over what lies before `from`.
  const bool from_record = !st.saw_checkpoint;
  for (wal::Lsn from = redo_start(st, stored.trusted); from != kNoChangeLsn;) {
    struct Failure {
      wal::PageId page;
      wal::Lsn lsn;
      PoolError cause;
    };
    std::optional<Failure> failure;
    MARLIX_TRY(lift(wal->scan_each_from(
        from_record ? from : 0,
        [&](wal::LogRecord&& r) {
          if (failure || r.lsn < from) return;
          auto applied = redo_record(*pool, r);
          if (!applied.ok())
            failure.emplace(
                Failure{changed_page(r).value_or(0), r.lsn, std::move(applied).error()});
        },
        scan_end, wal::CheckedRead{wal::kPageChangeKinds, true})));
    if (!failure) break;
    const auto& [page, lsn, cause] = *failure;
    if (cause.kind() == PoolError::Kind::Recovery && rebuilt.count(page) && !stored.checked)
      return err(RecoveryError(unapplied_change(page, lsn)));
    if (cause.kind() != PoolError::Kind::Recovery || rebuilt.count(page))
      return err(RecoveryError(cause));
    MARLIX_ASSIGN_OR_RETURN(failed, lift(check_rebuild(*wal, {page}, scan_end)));
    if (failed) return err(RecoveryError(std::move(*failed)));
    MARLIX_TRY(lift(pool->reset_page(page)));
    rebuilt.insert(page);
    from = st.dirty_page_table.at(page).rec_lsn;
  }

  UndoRecords records(*wal, scan_end);
  Undo undo(*wal, *pool, records);
  MARLIX_TRY(undo.run(st));
  // One sync for every compensation and Abort record of the undo, before
  // any page it changed is written (flush_all writes only what the durable
  // log covers).
  MARLIX_TRY(lift(wal->flush_to(wal->next_lsn())));
  MARLIX_TRY(lift(pool->flush_all()));
  // The notes of the page images just written; without them the next
  // opening would rebuild those pages again.
  MARLIX_TRY(lift(wal->flush_to(wal->next_lsn())));
  return st;
}

}  // namespace marlix::recovery
