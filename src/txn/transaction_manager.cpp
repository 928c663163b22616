#include "txn/transaction_manager.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace marlix::txn {
namespace {

// The transaction manager reports log failures by their display text and errno.
template <class T>
Result<T> text_of(Result<T, wal::WalError>&& r) {
  if (!r.ok()) return err(r.error().to_error());
  return std::move(r).value();
}

Result<void> text_of(Result<void, wal::WalError>&& r) {
  if (!r.ok()) return err(r.error().to_error());
  return {};
}

// A read of the log, whose failure says so.
Result<void> read_of(Result<void, wal::WalError>&& r) {
  if (!r.ok()) return err(r.error().to_error().with_access(Error::Access::kLogRead));
  return {};
}

// One record of the transaction being undone, with only what its undo
// needs: the row image it puts back is moved out of the decoded record, and
// the after-image of an update is dropped at once.
struct UndoStep {
  enum class Kind : uint8_t { kOther, kInsert, kUpdate, kDelete };
  wal::Lsn lsn = 0;
  wal::Lsn prev_lsn = 0;
  Kind kind = Kind::kOther;
  wal::PageId page_id = 0;
  wal::SlotId slot = 0;
  wal::Bytes image;  // the before-image (kUpdate) or the deleted row (kDelete)
};

UndoStep undo_step_of(wal::LogRecord&& r) {
  UndoStep step{r.lsn, r.prev_lsn, UndoStep::Kind::kOther, 0, 0, {}};
  if (auto* ins = std::get_if<wal::LogRecord::Insert>(&r.body)) {
    step.kind = UndoStep::Kind::kInsert;
    step.page_id = ins->page_id;
    step.slot = ins->slot;
  } else if (auto* upd = std::get_if<wal::LogRecord::Update>(&r.body)) {
    step.kind = UndoStep::Kind::kUpdate;
    step.page_id = upd->page_id;
    step.slot = upd->slot;
    step.image = std::move(upd->before);
  } else if (auto* del = std::get_if<wal::LogRecord::Delete>(&r.body)) {
    step.kind = UndoStep::Kind::kDelete;
    step.page_id = del->page_id;
    step.slot = del->slot;
    step.image = std::move(del->row);
  }
  return step;
}

// A transaction's records in file order (rising LSNs), walked back along the
// prev_lsn chain: each link points below the record before it, so one index
// moving down finds every record without a map by LSN.
class ChainWalk {
 public:
  explicit ChainWalk(std::vector<UndoStep>& steps) : steps_(steps), next_(steps.size()) {}

  // The record at `lsn`, or null when the transaction has none there (a
  // damaged log, or a link that does not point backwards).
  UndoStep* find(wal::Lsn lsn) {
    while (next_ > 0 && steps_[next_ - 1].lsn > lsn) --next_;
    if (next_ == 0 || steps_[next_ - 1].lsn != lsn) return nullptr;
    return &steps_[--next_];
  }

 private:
  std::vector<UndoStep>& steps_;
  size_t next_;  // records at and past it are behind the walk
};

// Kinds a transaction's chain can hold; the pool's page-image notes (not
// part of any transaction) are stepped over undecoded.
constexpr wal::KindSet kChainKinds =
    wal::kAllKinds & ~wal::kind_set({wal::LogKind::PageImage, wal::LogKind::Checkpoint});

}  // namespace

TransactionManager::TransactionManager(std::shared_ptr<wal::WalManager> wal,
                                       std::shared_ptr<HeapPages> heap_pages)
    : wal_(std::move(wal)),
      heap_pages_(heap_pages ? std::move(heap_pages) : std::make_shared<HeapPages>()) {}

std::shared_ptr<TransactionManager> TransactionManager::create(
    std::shared_ptr<wal::WalManager> wal, std::shared_ptr<HeapPages> heap_pages) {
  return std::make_shared<TransactionManager>(std::move(wal), std::move(heap_pages));
}

Result<TxnHandle> TransactionManager::begin() {
  MARLIX_ASSIGN_OR_RETURN(handle, begin_reading());
  std::lock_guard lock(mu_);
  open_[handle.txn_id] = OpenTxn{};
  return handle;
}

Result<TxnHandle> TransactionManager::begin_reading() {
  MARLIX_ASSIGN_OR_RETURN(id, text_of(wal_->reserve_txn_id()));
  return TxnHandle{id, 0};
}

Result<void> TransactionManager::end_reading(const TxnHandle& handle) {
  // Its first change would have entered it in the map (note_logged).
  if (handle.last_lsn == 0) return {};
  return commit(handle.txn_id, handle.last_lsn);
}

Result<std::optional<wal::Lsn>> TransactionManager::begin_if_first(const TxnHandle& handle) {
  if (handle.last_lsn != 0) return std::optional<wal::Lsn>{};
  MARLIX_ASSIGN_OR_RETURN(lsn, text_of(wal_->log_begin(handle.txn_id)));
  return std::optional<wal::Lsn>{lsn};
}

void TransactionManager::note_logged(TxnHandle& handle, wal::Lsn lsn,
                                     std::optional<wal::Lsn> begin_lsn) {
  handle.last_lsn = lsn;
  std::lock_guard lock(mu_);
  OpenTxn& t = open_[handle.txn_id];
  t.last_lsn = lsn;
  if (begin_lsn) t.begin_lsn = begin_lsn;
}

template <class Append>
Result<wal::Lsn> TransactionManager::log_step(TxnHandle& handle, Append&& append) {
  MARLIX_ASSIGN_OR_RETURN(begin_lsn, begin_if_first(handle));
  MARLIX_ASSIGN_OR_RETURN(lsn, text_of(append()));
  note_logged(handle, lsn, begin_lsn);
  return lsn;
}

Result<wal::Lsn> TransactionManager::log_insert(TxnHandle& handle, wal::PageId page_id,
                                                wal::SlotId slot, std::span<const uint8_t> row) {
  return log_step(
      handle, [&] { return wal_->log_insert(handle.txn_id, handle.last_lsn, page_id, slot, row); });
}

Result<wal::Lsn> TransactionManager::log_update(TxnHandle& handle, wal::PageId page_id,
                                                wal::SlotId slot, std::span<const uint8_t> before,
                                                std::span<const uint8_t> after) {
  return log_step(handle, [&] {
    return wal_->log_update(handle.txn_id, handle.last_lsn, page_id, slot, before, after);
  });
}

Result<wal::Lsn> TransactionManager::log_delete(TxnHandle& handle, wal::PageId page_id,
                                                wal::SlotId slot, std::span<const uint8_t> row) {
  return log_step(
      handle, [&] { return wal_->log_delete(handle.txn_id, handle.last_lsn, page_id, slot, row); });
}

Result<wal::Lsn> TransactionManager::log_catalog(TxnHandle& handle, std::span<const uint8_t> before,
                                                 std::span<const uint8_t> after) {
  return log_step(handle,
                  [&] { return wal_->log_catalog(handle.txn_id, handle.last_lsn, before, after); });
}

Result<wal::Lsn> TransactionManager::log_page_link(TxnHandle& handle, wal::PageId page_id,
                                                   wal::PageId next_page_id,
                                                   std::string_view table) {
  const std::span<const uint8_t> key(reinterpret_cast<const uint8_t*>(table.data()), table.size());
  // Noted before the record: a page is never in a chain without its table
  // known here, whatever becomes of the append.
  if (page_id != wal::kNoPageLink) heap_pages_->note_named(page_id);
  heap_pages_->note_link(next_page_id, table);
  return log_step(handle, [&] {
    return wal_->log_page_link(handle.txn_id, handle.last_lsn, page_id, next_page_id, key);
  });
}

Result<void> TransactionManager::commit(wal::TxnId txn_id, wal::Lsn last_lsn) {
  // Nothing was logged, so there is nothing to make durable.
  if (last_lsn != 0) MARLIX_TRY(text_of(wal_->commit_txn(txn_id, last_lsn)));
  close(txn_id);
  return {};
}

Result<wal::Lsn> TransactionManager::append_commit(wal::TxnId txn_id, wal::Lsn last_lsn) {
  if (last_lsn == 0) return wal::Lsn{0};
  return text_of(wal_->log_commit(txn_id, last_lsn));
}

Result<void> TransactionManager::finish_commit(wal::TxnId txn_id, wal::Lsn commit_lsn) {
  if (commit_lsn != 0) MARLIX_TRY(text_of(wal_->flush_to(commit_lsn)));
  close(txn_id);
  return {};
}

Result<void> TransactionManager::abort(wal::TxnId txn_id, wal::Lsn last_lsn) {
  if (last_lsn != 0) {
    MARLIX_ASSIGN_OR_RETURN(lsn, text_of(wal_->abort_txn(txn_id, last_lsn)));
    MARLIX_TRY(text_of(wal_->flush_to(lsn)));
  }
  close(txn_id);
  return {};
}

Result<void> TransactionManager::rollback(wal::TxnId txn_id, wal::Lsn last_lsn, UndoTarget& undo) {
  if (last_lsn == 0) {  // nothing logged, nothing to undo or to write
    close(txn_id);
    return {};
  }
  // From the first log failure on, the rest of the undo is done in memory.
  if (wal_->failure()) return finish_in_memory(txn_id, last_lsn, undo);
  wal::Lsn remaining = last_lsn;
  Result<void> undone = undo_logged(txn_id, last_lsn, undo, remaining);
  if (undone.ok()) return {};
  // An undo that stopped part way must not let another change follow:
  // a later commit over these pages would be undone with this transaction
  // at the next opening. The log refuses from here on (the database takes
  // no more changes until it is reopened) and the rest is undone in memory,
  // so readers never see what was refused; the log still holds every
  // record, and the reopen's recovery undoes the transaction from it.
  if (!wal_->failure()) {
    wal_->fail(
        undone.error().with_message("a change could not be undone (" + undone.error() + ")"));
  }
  return finish_in_memory(txn_id, remaining, undo);
}

Result<void> TransactionManager::undo_logged(wal::TxnId txn_id, wal::Lsn last_lsn, UndoTarget& undo,
                                             wal::Lsn& remaining) {
  // The scan reads the file: the transaction's records go there first, not
  // yet synced (nothing here needs them durable).
  MARLIX_TRY(text_of(wal_->write_out()));
  wal::Lsn scan_start = 0;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(txn_id);
    if (it != open_.end() && it->second.begin_lsn) scan_start = *it->second.begin_lsn;
  }
  // Only this transaction's records are kept, in file order.
  std::vector<UndoStep> steps;
  MARLIX_TRY(read_of(wal_->scan_each_from(
      scan_start,
      [&](wal::LogRecord&& r) {
        if (r.txn_id == txn_id) steps.push_back(undo_step_of(std::move(r)));
      },
      std::nullopt, wal::CheckedRead{kChainKinds, false, true})));

  ChainWalk walk(steps);
  wal::Lsn link = 0;  // the last compensation record written, 0 for none
  // Deletes undone one after another on one page (a statement deletes the
  // rows of a page in turn): each logged as it comes, then all put back
  // under one hold of the page, each under its own record's LSN, before any
  // other page change. `remaining` moves past them once they are back.
  std::vector<UndoTarget::PutBack> run;
  wal::PageId run_page = 0;
  wal::Lsn after_run = 0;
  auto put_back_run = [&]() -> Result<void> {
    if (run.empty()) return {};
    MARLIX_TRY(undo.recover_insert_each(run_page, run));
    run.clear();
    remaining = after_run;
    return {};
  };
  for (wal::Lsn cur = last_lsn; cur != 0;) {
    UndoStep* step = walk.find(cur);
    // Every record of the chain was flushed before the scan, so a missing one
    // means the file is damaged: stopping here would report an undo that did
    // not happen.
    if (!step) return missing_record(txn_id, cur);
    // Catalog changes and any other kind are passed over.
    if (step->kind != UndoStep::Kind::kOther) {
      // Each undo: a compensation record first, then the page change under
      // its LSN, so recovery's redo test sees the undo like any change. The
      // record is only buffered: the pool writes the page only once the log
      // is durable up to its LSN, so the record is on disk before the page,
      // and a crash before the Abort's sync leaves a prefix of the records,
      // from whose last one recovery goes on undoing.
      const wal::PageId page_id = step->page_id;
      const wal::SlotId slot = step->slot;
      if (step->kind != UndoStep::Kind::kDelete || run_page != page_id) MARLIX_TRY(put_back_run());
      const wal::ClrAction::Kind action = step->kind == UndoStep::Kind::kInsert
                                              ? wal::ClrAction::Kind::DeleteSlot
                                          : step->kind == UndoStep::Kind::kUpdate
                                              ? wal::ClrAction::Kind::Restore
                                              : wal::ClrAction::Kind::Reinsert;
      MARLIX_ASSIGN_OR_RETURN(clr, text_of(wal_->log_clr(txn_id, link, page_id, slot,
                                                         step->prev_lsn, action, step->image)));
      switch (step->kind) {
        case UndoStep::Kind::kInsert:
          MARLIX_TRY(undo.recover_delete(clr, page_id, slot));
          break;
        case UndoStep::Kind::kUpdate:
          MARLIX_TRY(undo.recover_update(clr, page_id, slot, step->image));
          break;
        case UndoStep::Kind::kDelete:
          run_page = page_id;
          run.push_back({clr, slot, &step->image});
          after_run = step->prev_lsn;
          break;
        case UndoStep::Kind::kOther:
          break;
      }
      link = clr;
    }
    cur = step->prev_lsn;
    if (run.empty()) remaining = cur;
  }
  MARLIX_TRY(put_back_run());

  // The compensation records and the Abort go to the file unsynced: a
  // rollback needs nothing durable. A crash before a later sync loses a
  // suffix of them, and the next opening, finding the transaction unended,
  // undoes again from the last one kept; no page whose undo they log is
  // written before they are durable. A later commit's sync takes them along.
  // Every change is undone here: without its Abort record (the log failed)
  // the next opening finds the transaction unended and undoes it again from
  // the log, which changes nothing more.
  auto aborted = wal_->abort_txn(txn_id, link != 0 ? link : last_lsn);
  if (aborted.ok()) {
    if (auto written = wal_->write_out(); !written.ok()) aborted = err(written.error());
  }
  if (!aborted.ok() && !wal_->failure()) return err(aborted.error().to_error());
  close(txn_id);
  return {};
}

Result<void> TransactionManager::missing_record(wal::TxnId txn_id, wal::Lsn lsn) {
  return err(Error(wal::WalError::corrupt_record("record at LSN " + std::to_string(lsn) +
                                                 " of transaction " + std::to_string(txn_id) +
                                                 " is missing or damaged")
                       .to_string())
                 .with_access(Error::Access::kLogRead));
}

Result<void> TransactionManager::finish_in_memory(wal::TxnId txn_id, wal::Lsn last_lsn,
                                                  UndoTarget& undo) {
  Result<void> undone = undo_in_memory(txn_id, last_lsn, undo);
  if (undone.ok()) return undone;
  // Some refused change stays in the pages: only the reopen's recovery,
  // which undoes the transaction from the log, shows the rows again.
  close(txn_id);
  note_lost_undo(undone.error());
  return undone;
}

void TransactionManager::note_lost_undo(const Error& cause) {
  std::lock_guard lock(mu_);
  if (!lost_undo_) lost_undo_ = cause;
  lost_undo_flag_.store(true, std::memory_order_release);
}

std::optional<Error> TransactionManager::lost_undo() const {
  if (!lost_undo_flag_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mu_);
  return lost_undo_;
}

Result<void> TransactionManager::undo_in_memory(wal::TxnId txn_id, wal::Lsn last_lsn,
                                                UndoTarget& undo) {
  wal::Lsn scan_start = 0;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(txn_id);
    if (it != open_.end() && it->second.begin_lsn) scan_start = *it->second.begin_lsn;
  }
  std::vector<UndoStep> steps;
  MARLIX_TRY(read_of(wal_->scan_each_with_unwritten_from(scan_start, [&](wal::LogRecord&& r) {
    if (r.txn_id == txn_id) steps.push_back(undo_step_of(std::move(r)));
  })));
  // Each undo goes under an LSN past the log's end, above every page LSN
  // and rising, so that each applies: no record will ever have such an LSN,
  // since this log takes no more records, and the pages it changes are
  // never written (the pool refuses while the log is unusable) and are
  // dropped when the database is opened again.
  wal::Lsn undo_lsn = wal_->next_lsn();
  {
    std::lock_guard lock(mu_);
    undo_lsn = std::max(memory_undo_lsn_, undo_lsn);
  }
  ChainWalk walk(steps);
  for (wal::Lsn cur = last_lsn; cur != 0;) {
    const UndoStep* step = walk.find(cur);
    if (!step) return missing_record(txn_id, cur);
    switch (step->kind) {
      case UndoStep::Kind::kInsert:
        MARLIX_TRY(undo.recover_delete(++undo_lsn, step->page_id, step->slot));
        break;
      case UndoStep::Kind::kUpdate:
        MARLIX_TRY(undo.recover_update(++undo_lsn, step->page_id, step->slot, step->image));
        break;
      case UndoStep::Kind::kDelete:
        MARLIX_TRY(undo.recover_insert(++undo_lsn, step->page_id, step->slot, step->image));
        break;
      case UndoStep::Kind::kOther:
        break;
    }
    cur = step->prev_lsn;
  }
  // No Abort record can be written: the next opening finds the transaction
  // without an end and undoes it from the log.
  {
    std::lock_guard lock(mu_);
    memory_undo_lsn_ = std::max(memory_undo_lsn_, undo_lsn);
  }
  close(txn_id);
  return {};
}

bool TransactionManager::is_open(wal::TxnId txn_id) const {
  std::lock_guard lock(mu_);
  return open_.count(txn_id) != 0;
}

void TransactionManager::close(wal::TxnId txn_id) {
  std::lock_guard lock(mu_);
  open_.erase(txn_id);
}

}  // namespace marlix::txn
