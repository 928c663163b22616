// TransactionManager: begins transactions, logs their changes through the
// WalManager with a prev_lsn chain, and ends them by commit, abort or
// rollback with compensation records.
//
// Guarantees:
// - A transaction's Begin record is written with its first change; one that
//   logs nothing writes nothing to the log and syncs nothing, however it ends.
// - When commit succeeds, the Commit record and every record before it are
//   durable. A failed commit or abort leaves the id open; a commit
//   that failed on the log never has its Commit record in the log file (the
//   WalManager cuts the file back to its durable end first), so recovery
//   undoes it, as its caller was told.
// - Rollback appends each compensation record before its undo reaches the
//   page and syncs the log once, with its Abort record; the buffer pool's
//   rule (a page is written only once the log is durable up to its LSN)
//   keeps each compensation record on disk before the page it changed. It
//   never changes the log file other than by appending; on an unusable log
//   it undoes in memory only.
// - No change is ever logged after a rollback that stopped part way: its
//   failure makes the log unusable before the rollback returns, so recovery
//   never undoes it over a later commit.
// Thread-safe: the mutex guards only the map of open transactions and is taken
// after each log call returns, never around one; nothing is called under it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "txn/heap_pages.h"
#include "txn/txn_handle.h"
#include "txn/undo_target.h"
#include "wal/log_record.h"
#include "wal/wal_manager.h"

namespace marlix::txn {

// Errors carry the display text of the underlying WalError or pool error.
class TransactionManager {
 public:
  // `heap_pages`: the heap pages the log named before (recovery's); none
  // for an empty set.
  explicit TransactionManager(std::shared_ptr<wal::WalManager> wal,
                              std::shared_ptr<HeapPages> heap_pages = nullptr);
  static std::shared_ptr<TransactionManager> create(
      std::shared_ptr<wal::WalManager> wal, std::shared_ptr<HeapPages> heap_pages = nullptr);

  // The database's heap pages and their tables: those given at creation and
  // every page link logged since.
  const HeapPages& heap_pages() const { return *heap_pages_; }

  // A new transaction id with last_lsn 0. Nothing is logged yet.
  Result<TxnHandle> begin();

  // Each appends one record whose prev_lsn is handle.last_lsn (preceded by the
  // transaction's Begin record when it is its first change), then sets
  // handle.last_lsn to the new LSN and returns it. Only buffered, not durable.
  // On failure the handle and the map are unchanged.
  Result<wal::Lsn> log_insert(TxnHandle& handle, wal::PageId page_id, wal::SlotId slot,
                              std::span<const uint8_t> row);
  Result<wal::Lsn> log_update(TxnHandle& handle, wal::PageId page_id, wal::SlotId slot,
                              std::span<const uint8_t> before, std::span<const uint8_t> after);
  Result<wal::Lsn> log_delete(TxnHandle& handle, wal::PageId page_id, wal::SlotId slot,
                              std::span<const uint8_t> row);
  Result<wal::Lsn> log_catalog(TxnHandle& handle, std::span<const uint8_t> before,
                               std::span<const uint8_t> after);
  // Logs a change of a table's page chain: `page_id`'s next page becomes
  // `next_page_id`, or with wal::kNoPageLink, `next_page_id` becomes the first
  // page of the table whose catalog key is `table`. Recovery redoes it whatever
  // becomes of the transaction, and no undo takes it back.
  // Row storage grows a chain so that a crash at any point leaves a chain
  // recovery can follow: either log the chain start (kNoPageLink) and
  // Catalog::set_first_page, or set the old last page's next_page_id and log
  // the link in one BufferPool::write_logged step on that page; then
  // Catalog::set_last_page. The new page's first row may be placed and logged
  // before or after: recovery ends a chain before a linked page that never
  // reached the page file.
  Result<wal::Lsn> log_page_link(TxnHandle& handle, wal::PageId page_id, wal::PageId next_page_id,
                                 std::string_view table);

  // A transaction for one statement that is not meant to change anything:
  // an id as from begin(), entered in the map of open transactions only with
  // its first change, so that one that logs nothing ends without taking the
  // map's lock (is_open is false for it until it logs). End it with
  // end_reading, or on failure with abort.
  Result<TxnHandle> begin_reading();
  // Ends a transaction from begin_reading: as commit when it logged, and
  // nothing to do when it did not.
  Result<void> end_reading(const TxnHandle& handle);

  // Appends a Commit record (prev_lsn = last_lsn) and syncs the log up to it.
  Result<void> commit(wal::TxnId txn_id, wal::Lsn last_lsn);
  // commit in two steps, so that a caller can let other writers go on while
  // the sync runs: append_commit appends the Commit record and returns its
  // LSN (0 when the transaction logged nothing); finish_commit syncs up to it
  // and only then closes the id. The commit has succeeded once finish_commit
  // has; a failure of either leaves the id open.
  Result<wal::Lsn> append_commit(wal::TxnId txn_id, wal::Lsn last_lsn);
  Result<void> finish_commit(wal::TxnId txn_id, wal::Lsn commit_lsn);
  // Appends an Abort record and flushes up to it. Nothing is undone.
  Result<void> abort(wal::TxnId txn_id, wal::Lsn last_lsn);
  // Undoes the transaction's page changes, newest first, each with a
  // compensation record applied to `undo` under that record's LSN (deletes
  // of one page in a row logged first, then put back together), then logs
  // an Abort and syncs the log once, up to it. Catalog changes are passed over; the caller restores
  // its catalog copy. Reads the log from the transaction's Begin record on.
  // A record of the chain that cannot be read fails the rollback.
  // The caller keeps other writers off the transaction's pages from its first
  // change until the rollback ends (the server's per-database write lock): a
  // change another transaction made to a page after a compensation record was
  // appended would raise the page LSN past it, and the undo would be skipped
  // as already applied; a slot another transaction reused would get this
  // one's before-image.
  // While the log is unusable (a failed write or sync) no compensation or
  // Abort record can be written: the rollback then undoes the changes in
  // memory only, from the records the log file and its write buffer hold,
  // and closes the id; the next opening of the database undoes the
  // transaction from the log as one that did not end.
  // An undo that fails for any other reason (a page the pool cannot write
  // to make room, a record it cannot read) makes the log unusable first, so
  // that no change can follow the half-done undo, then goes on in memory
  // as above. Only when the in-memory undo fails too does the rollback
  // fail: the id is closed, and lost_undo() tells that pages may show the
  // refused changes until the database is opened again.
  Result<void> rollback(wal::TxnId txn_id, wal::Lsn last_lsn, UndoTarget& undo);

  // Whether the id is between begin and a successful end.
  bool is_open(wal::TxnId txn_id) const;

  // Why some rollback could not take its changes out of the pages, even in
  // memory (see rollback); none while every rollback has. Reading the
  // database is unsound once there is one, until it is opened again.
  std::optional<Error> lost_undo() const;
  // Notes that an undo outside this manager (a caller's index upkeep) left
  // the pages disagreeing with what the log says was kept.
  void note_lost_undo(const Error& cause);

 private:
  struct OpenTxn {
    wal::Lsn last_lsn = 0;
    std::optional<wal::Lsn> begin_lsn;  // where the transaction's records start
  };

  // Writes the Begin record when the handle has logged nothing yet.
  Result<std::optional<wal::Lsn>> begin_if_first(const TxnHandle& handle);
  // Enters the new last LSN (and the Begin's LSN, when just written) in the map.
  void note_logged(TxnHandle& handle, wal::Lsn lsn, std::optional<wal::Lsn> begin_lsn);
  // One record of the transaction: the Begin first when nothing is logged
  // yet, then the record `append()` writes, then the new last LSN noted.
  template <class Append>
  Result<wal::Lsn> log_step(TxnHandle& handle, Append&& append);
  void close(wal::TxnId txn_id);
  // rollback on a usable log: each change undone under a compensation
  // record, then the Abort; `remaining` follows the newest record not yet
  // undone, so that a failure part way says where the undo stopped.
  Result<void> undo_logged(wal::TxnId txn_id, wal::Lsn last_lsn, UndoTarget& undo,
                           wal::Lsn& remaining);
  // rollback on an unusable log.
  Result<void> undo_in_memory(wal::TxnId txn_id, wal::Lsn last_lsn, UndoTarget& undo);
  // undo_in_memory, noting a failure as a lost undo.
  Result<void> finish_in_memory(wal::TxnId txn_id, wal::Lsn last_lsn, UndoTarget& undo);
  static Result<void> missing_record(wal::TxnId txn_id, wal::Lsn lsn);

  const std::shared_ptr<wal::WalManager> wal_;
  const std::shared_ptr<HeapPages> heap_pages_;  // never null
  mutable std::mutex mu_;
  std::unordered_map<wal::TxnId, OpenTxn> open_;  // guarded by mu_
  wal::Lsn memory_undo_lsn_ = 0;             // the last LSN an in-memory undo used; guarded by mu_
  std::optional<Error> lost_undo_;           // guarded by mu_
  std::atomic<bool> lost_undo_flag_{false};  // lost_undo_.has_value(), read without mu_
};

}  // namespace marlix::txn
