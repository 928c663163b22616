#include "recovery/log_analysis.h"

#include <optional>
#include <variant>

#include "recovery/redo_apply.h"

namespace marlix::recovery {

// A transaction leaves the table at its end: at its Commit, and at an Abort
// once nothing of it is left to undo (a rollback that finished, or an
// earlier recovery's undo). What is kept is bounded by the database (pages)
// and its open work (transactions without an end).
void LogAnalysis::add(const wal::LogRecord& r) {
  st_.last_record_lsn = r.lsn;
  if (const auto* image = std::get_if<wal::LogRecord::PageImage>(&r.body)) {
    st_.page_images.add(*image);
    st_.heap_pages->note_named(image->page_id);
    if (auto page = dirty_index_.find(image->page_id); page != dirty_index_.end()) {
      // A change past the image may precede its note (the page is written
      // while the change is being logged); its place is not kept, so redo
      // of the page then starts at its first change.
      DirtyPageEntry& e = *page->second;
      e.after_image_lsn = e.last_lsn <= image->page_lsn ? kNoChangeLsn : e.rec_lsn;
    }
    return;
  }
  const std::optional<wal::PageId> page = changed_page(r);
  // Catalog recovery wants no record that changes a page (a chain start
  // changes none).
  if (!page) st_.catalog_records.offer(r);
  // A row change's page is noted with its dirty entry; links name a second page.
  if (!page || std::holds_alternative<wal::LogRecord::PageLink>(r.body))
    st_.heap_pages->note_record(r);
  auto txn = st_.txn_table.find(r.txn_id);
  const bool known = txn != st_.txn_table.end();
  if (std::holds_alternative<wal::LogRecord::Begin>(r.body)) {
    st_.txn_table[r.txn_id] = ActiveTxnEntry{r.txn_id, r.lsn, TxnStatus::Active};
    first_change_.erase(r.txn_id);
    first_noted_ = 0;
    return;
  }
  if (std::holds_alternative<wal::LogRecord::Commit>(r.body)) {
    if (known) end(txn);
    return;
  }
  if (std::holds_alternative<wal::LogRecord::Abort>(r.body)) {
    if (!known) return;
    if (undo_pending(txn->second))
      txn->second = ActiveTxnEntry{r.txn_id, r.lsn, TxnStatus::Aborted};
    else
      end(txn);
    return;
  }
  if (const auto* cp = std::get_if<wal::LogRecord::Checkpoint>(&r.body)) {
    st_.saw_checkpoint = true;
    for (wal::TxnId id : cp->active_txns)
      st_.txn_table.try_emplace(id, ActiveTxnEntry{id, 0, TxnStatus::Active});
    for (const auto& d : cp->dirty_pages) (void)dirty_entry(d.page_id, d.rec_lsn);
    return;
  }
  if (page) {
    DirtyPageEntry& e = dirty_entry(*page, r.lsn);
    e.last_lsn = r.lsn;
    if (e.after_image_lsn == kNoChangeLsn) e.after_image_lsn = r.lsn;
  }
  if (!known) return;
  if (const auto* clr = std::get_if<wal::LogRecord::Clr>(&r.body)) {
    txn->second.last_lsn = clr->undo_next_lsn;
    return;
  }
  txn->second.last_lsn = r.lsn;  // row changes, catalog changes, page links
  if (std::holds_alternative<wal::LogRecord::Insert>(r.body) ||
      std::holds_alternative<wal::LogRecord::Update>(r.body) ||
      std::holds_alternative<wal::LogRecord::Delete>(r.body)) {
    if (r.txn_id != first_noted_) first_change_.try_emplace(r.txn_id, r.lsn);
    first_noted_ = r.txn_id;
  }
}

DirtyPageEntry& LogAnalysis::dirty_entry(wal::PageId page, wal::Lsn lsn) {
  if (last_dirty_ != nullptr && last_dirty_->page_id == page) return *last_dirty_;
  auto [it, added] = dirty_index_.try_emplace(page, nullptr);
  if (added) {
    it->second = &st_.dirty_page_table.try_emplace(page, DirtyPageEntry{page, lsn}).first->second;
    st_.heap_pages->note_named(page);
  }
  last_dirty_ = it->second;
  return *last_dirty_;
}

// Whether the undo, walking back from the transaction's last_lsn, would
// still meet a row change: the chain holds every record of the transaction,
// so that is whether its first row change lies at or before where the undo
// would start.
bool LogAnalysis::undo_pending(const ActiveTxnEntry& e) const {
  auto first = first_change_.find(e.txn_id);
  return first != first_change_.end() && e.last_lsn >= first->second;
}

void LogAnalysis::end(std::map<wal::TxnId, ActiveTxnEntry>::iterator txn) {
  first_change_.erase(txn->first);
  first_noted_ = 0;
  st_.txn_table.erase(txn);
}

}  // namespace marlix::recovery
