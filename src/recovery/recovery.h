// Page recovery: makes the page file agree with the log when a database is
// opened, whether or not the last run ended cleanly.
//
// Guarantees:
// - Every logged page change (row changes, compensations, page-chain links)
//   that a page lacks is applied again; a page whose LSN shows the change is
//   left alone, so recovery can be repeated any number of times. Redo of a
//   page the file holds as its latest page-image note says starts past that
//   note: the changes before it are on the page.
// - Every change of a transaction that did not commit is undone, newest first
//   across all such transactions, each undo behind a compensation record
//   appended before the page sees it; a transaction whose undo completes
//   gets an Abort record. The undo syncs the log once, at its end, before
//   any page it changed is written (the pool writes a page only once the log
//   is durable up to its LSN), so every compensation record is on disk
//   before its page. A recovery cut short resumes after the last durable
//   compensation record the next time.
// - Page-chain links are never undone: the chain is shared by every writer.
// - A heap page whose stored image is not one the buffer pool noted in the
//   log whole (a write torn by a power cut, or one whose note was lost), or
//   on which a logged change cannot be applied, is rebuilt from an empty page
//   by applying every logged change of the page in order (recovery/page_check.h).
//   A page whose history does not apply fails recovery with
//   UnrebuildablePage before anything is written.
// - At the end every page recovery touched is written to the page file and
//   the log is synced, so the notes of those writes are durable.
// - Memory follows the database and its open work, not the log's length:
//   the log is read record by record (an analysis pass, which the opening
//   makes in the same read as its check of the log, then a redo pass over
//   the page changes only), the analysis keeps the transactions without
//   an end, an entry per page and the catalog's own records, and the undo
//   reads each record it needs back by its LSN.
// Runs before the log and the pool are shared; it takes their locks only
// inside the calls it makes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>

#include "common/result.h"
#include "recovery/catalog_recovery.h"
#include "recovery/page_check.h"
#include "storage/buffer_pool.h"
#include "storage/pool_error.h"
#include "txn/heap_pages.h"
#include "wal/log_record.h"
#include "wal/wal_error.h"
#include "wal/wal_manager.h"

namespace marlix::recovery {

enum class TxnStatus { Active, Committed, Aborted };

// One transaction seen in the log. `last_lsn` is where its undo starts; 0
// when there is nothing to undo.
struct ActiveTxnEntry {
  wal::TxnId txn_id = 0;
  wal::Lsn last_lsn = 0;
  TxnStatus status = TxnStatus::Active;
  bool operator==(const ActiveTxnEntry&) const = default;
};

inline constexpr wal::Lsn kNoChangeLsn = ~wal::Lsn{0};

// One page a logged change touched; `rec_lsn` is the first such change.
// `after_image_lsn` is a change at or before the first one past the page's
// latest page-image note (kNoChangeLsn: none past it): redo of a page whose
// stored image is that note's starts there, the changes before it being on
// the page already.
struct DirtyPageEntry {
  wal::PageId page_id = 0;
  wal::Lsn rec_lsn = 0;
  wal::Lsn last_lsn = 0;  // the latest change
  wal::Lsn after_image_lsn = kNoChangeLsn;
  bool operator==(const DirtyPageEntry&) const = default;
};

// What the analysis of the log found: bounded by the database's pages and
// the transactions without an end, whatever the log's length.
struct RecoveryState {
  // The transactions without an end: neither committed nor finished by an
  // Abort with nothing left to undo. Committed ones are not kept.
  std::map<wal::TxnId, ActiveTxnEntry> txn_table;
  std::map<wal::PageId, DirtyPageEntry> dirty_page_table;
  wal::Lsn last_record_lsn = 0;  // 0 when the log is empty
  // Every heap page the log names, with the table of each chain link.
  std::shared_ptr<txn::HeapPages> heap_pages = std::make_shared<txn::HeapPages>();
  // The latest page-image note of each page.
  PageImageIndex page_images;
  // What catalog recovery reads of the log, gathered in the same pass.
  CatalogLogRecords catalog_records;
  // The log holds a checkpoint record (readable, never written here): its
  // page entries need not start at a record.
  bool saw_checkpoint = false;
};

// The log or pool failure, or the page that cannot be rebuilt, that stopped
// recovery.
class RecoveryError {
 public:
  RecoveryError() = default;
  RecoveryError(wal::WalError e) : error_(std::move(e)) {}
  RecoveryError(storage::PoolError e) : error_(std::move(e)) {}
  RecoveryError(UnrebuildablePage e) : error_(std::move(e)) {}

  const std::variant<wal::WalError, storage::PoolError, UnrebuildablePage>& error() const {
    return error_;
  }
  // The underlying error's display text.
  std::string to_string() const;
  // The display text with the failed call's errno, where one failed.
  Error to_error() const;

 private:
  std::variant<wal::WalError, storage::PoolError, UnrebuildablePage> error_;
};

// Analysis, redo, undo of the transactions that did not commit, then
// BufferPool::flush_all. Reads the log from its first byte.
Result<RecoveryState, RecoveryError> recover(const std::shared_ptr<wal::WalManager>& wal,
                                             const std::shared_ptr<storage::BufferPool>& pool);

// The same from an analysis already made of the whole valid log, as the
// opening's check of the log makes it (recovery/log_analysis.h).
Result<RecoveryState, RecoveryError> recover(const std::shared_ptr<wal::WalManager>& wal,
                                             const std::shared_ptr<storage::BufferPool>& pool,
                                             RecoveryState analysed);

}  // namespace marlix::recovery
