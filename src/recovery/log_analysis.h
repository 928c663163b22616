// The analysis pass of recovery, fed the log's records one at a time in log
// order: what redo and undo need, and nothing that grows with the log's
// length. Fed by the opening's own check of the log (wal::WalManager::open)
// or by a scan of its own (recover without a state).
#pragma once

#include <unordered_map>

#include "recovery/recovery.h"
#include "wal/log_record.h"

namespace marlix::recovery {

// Owns the state it builds; `finish` hands it over.
class LogAnalysis {
 public:
  void add(const wal::LogRecord& r);

  // The state for recover(); the analysis is not used after this.
  RecoveryState finish() { return std::move(st_); }

 private:
  bool undo_pending(const ActiveTxnEntry& e) const;
  void end(std::map<wal::TxnId, ActiveTxnEntry>::iterator txn);

  // The page's entry in the dirty page table, made when missing.
  DirtyPageEntry& dirty_entry(wal::PageId page, wal::Lsn lsn);

  RecoveryState st_;
  // The first row change of each transaction in the table that has one.
  std::unordered_map<wal::TxnId, wal::Lsn> first_change_;
  // A transaction first_change_ holds (0: none known); a run of its row
  // changes looks it up once.
  wal::TxnId first_noted_ = 0;
  // The dirty page table's entries by page: a record's page is found by
  // hash, not by a descent of the ordered table (whose entries never move
  // and are never erased here). The table of heap pages is told of a
  // changed page once, when its entry is made.
  std::unordered_map<wal::PageId, DirtyPageEntry*> dirty_index_;
  DirtyPageEntry* last_dirty_ = nullptr;  // the entry a run of one page's records finds
};

}  // namespace marlix::recovery
