// WalManager: one database's log file "marlix.wal". It settles where the
// valid log ends at open (cutting a damaged tail), hands out transaction ids,
// appends records at their LSNs through a 4 MiB write buffer, makes the log
// durable up to an LSN with a full sync, and reads records back in file order.
//
// Guarantees:
// - A record with LSN L is durable once L < flushed_lsn(); only flush_to syncs.
//   Records reach the file unsynced when the buffer fills and by write_out.
// - A record's LSN is its byte offset in the file.
// - The file is zero-filled ahead of the records, in steps that grow with the
//   log (64 KiB doubling up to 8 MiB), so that a commit's sync writes the new
//   records but no new file length. The log ends at its last whole record: a
//   tail of zeros after it is that reserve, not damage, and opening keeps it.
//   When the reserve cannot be written (a full disk), records are appended
//   past the file's end as before.
// - After any failed write or sync the manager is poisoned: every later append
//   and flush fails with WalError::Io until the log is reopened. A failed sync
//   is never retried (the kernel may have dropped the dirty pages).
// - What a failed commit's client hears, recovery agrees with: the failure
//   that poisons the log first cuts the file back to its durable end
//   (flushed_lsn()) and syncs the cut, under the state mutex, so no caller
//   sees the failure before the cut is done. A flush_to that succeeds made
//   its record durable, and recovery replays that commit; a flush_to that
//   fails had its record past the durable end (else it would have returned
//   at once), so the record is gone from the file, even when an earlier
//   write put it there whole, and recovery finds the transaction unended and
//   undoes it. Shrinking a file needs no free space; should the cut still
//   fail (a device error), the first such failure is handed to the observer
//   set by on_failed_cut, settle_failure() tries it again and the log must
//   not be reopened before it succeeds: until then the file may hold
//   commits whose clients were told they failed. The records cut stay in
//   memory for the in-memory undo (scan_each_with_unwritten_from).
// - scan_from never changes the file and reads only what was written to the
//   file under the lock when it started; only scan_and_cut_from (used at open
//   and by recovery before anything appends) cuts a damaged tail. Damage
//   that a later record shows was synced (a page-image note past it; see
//   detail::find_sync_past_damage) is not a tail: the scan fails with
//   CorruptRecord naming the page and cuts nothing.
// - Group commit: one sync runs at a time, outside the state mutex, and covers
//   every record appended before it started; callers whose records it covers
//   are all woken when it ends, and one of the rest starts the next sync.
// Thread-safe: one mutex over the state; it never syncs while holding it
// (but for the cut after a failure) and calls out only to the failed-cut
// observer, and records are encoded before it is taken. A second mutex
// holds who syncs and the waiting committers, each sleeping on a word of
// its own; it is released before the state mutex is taken. The durable end,
// and whether the log is still usable, are read without either, and ids
// from reserve_txn_id are handed out without either. Callers
// that hold their own lock (the buffer pool) take it first, then these.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "wal/log_record.h"
#include "wal/wal_error.h"

namespace marlix::wal {

inline constexpr size_t kWalBufferSize = 4 * 1024 * 1024;

class WalManager {
 public:
  // Opens or creates the log (mode 0666; the directory is synced after a
  // create), cuts a damaged tail and sets the next transaction id to one more
  // than the largest id in the log. `also`, when given, is handed every
  // record of the valid log in order, without row images, from the same
  // read that checks it (recovery's analysis rides along instead of reading
  // the log once more); a failed open may have handed it some already.
  static Result<std::shared_ptr<WalManager>, WalError> open(
      const std::string& path, const std::function<void(LogRecord&&)>& also = {});

  ~WalManager();
  WalManager(const WalManager&) = delete;
  WalManager& operator=(const WalManager&) = delete;

  // Hands out a new transaction id and appends its Begin record (prev_lsn 0).
  Result<TxnId, WalError> begin_txn();
  // Hands out a new transaction id without logging anything; log_begin later
  // writes its Begin, so a transaction that changes nothing costs no log bytes
  // and works even while the log is unusable.
  Result<TxnId, WalError> reserve_txn_id();
  // Hands out no id below `first` from now on: a log opened again after a
  // failure goes on above every id the earlier manager handed out.
  void reserve_ids_below(TxnId first);
  // Appends the Begin record of an id from reserve_txn_id; returns its LSN.
  Result<Lsn, WalError> log_begin(TxnId txn_id);

  // Appends a Commit record, then flushes the log up to it.
  Result<Lsn, WalError> commit_txn(TxnId txn_id, Lsn prev_lsn);
  // Appends a Commit record; not flushed (flush_to makes it durable).
  Result<Lsn, WalError> log_commit(TxnId txn_id, Lsn prev_lsn);
  // Appends an Abort record; not flushed.
  Result<Lsn, WalError> abort_txn(TxnId txn_id, Lsn prev_lsn);

  // Each appends one record (buffered, not durable) and returns its LSN.
  Result<Lsn, WalError> log_insert(TxnId txn_id, Lsn prev_lsn, PageId page_id, SlotId slot,
                                   std::span<const uint8_t> row);
  Result<Lsn, WalError> log_update(TxnId txn_id, Lsn prev_lsn, PageId page_id, SlotId slot,
                                   std::span<const uint8_t> before, std::span<const uint8_t> after);
  Result<Lsn, WalError> log_delete(TxnId txn_id, Lsn prev_lsn, PageId page_id, SlotId slot,
                                   std::span<const uint8_t> row);
  Result<Lsn, WalError> log_catalog(TxnId txn_id, Lsn prev_lsn, std::span<const uint8_t> before,
                                    std::span<const uint8_t> after);
  Result<Lsn, WalError> log_clr(TxnId txn_id, Lsn prev_lsn, PageId page_id, SlotId slot,
                                Lsn undo_next_lsn, ClrAction action);
  // The same without the action's copy of the row: `data` as ClrAction's.
  Result<Lsn, WalError> log_clr(TxnId txn_id, Lsn prev_lsn, PageId page_id, SlotId slot,
                                Lsn undo_next_lsn, ClrAction::Kind action,
                                std::span<const uint8_t> data);
  // A redo-only change of a table's page chain (see LogRecord::PageLink).
  Result<Lsn, WalError> log_page_link(TxnId txn_id, Lsn prev_lsn, PageId page_id,
                                      PageId next_page_id, std::span<const uint8_t> table);
  // Notes the image of a heap page the buffer pool is about to write (see
  // LogRecord::PageImage); not flushed.
  Result<Lsn, WalError> log_page_image(PageId page_id, Lsn page_lsn, uint32_t crc);

  // Writes the buffered records to the file, without a sync, so that scans
  // see them; they are durable only once a flush_to covers them.
  Result<void, WalError> write_out();

  // Makes every record up to and including the one at `lsn` durable. Returns
  // at once when it already is; otherwise writes the buffer out and fully
  // syncs, making everything appended so far durable.
  Result<void, WalError> flush_to(Lsn lsn);

  // The durable end of the log.
  Lsn flushed_lsn() const;
  // The LSN the next record gets (file length plus buffered bytes).
  Lsn next_lsn() const;

  // The valid records from `offset` on, in file order, reading only the bytes
  // written to the file when the scan started (buffered records are not seen).
  // Stops without error at the first record that does not decode; never
  // changes the file.
  Result<std::vector<LogRecord>, WalError> scan_from(Lsn offset);
  // The same records handed to `visit` one at a time, in file order, so that
  // a caller that keeps only some of them never holds the whole log. `visit`
  // must not call into this manager (the cutting scan holds its lock).
  // With `end`, the scan also stops there. `read` narrows what is read, for
  // a stretch written before this manager was opened or by it: opening
  // checked every record of the file.
  Result<void, WalError> scan_each_from(Lsn offset, const std::function<void(LogRecord&&)>& visit,
                                        std::optional<Lsn> end = std::nullopt,
                                        CheckedRead read = {});
  // The one record that starts at byte `lsn` of the file (two reads, not a
  // scan); none when no whole record that decodes starts there, or `lsn` is
  // at or past what has been written (or `end`). For walking a
  // transaction's links.
  Result<std::optional<LogRecord>, WalError> read_at(Lsn lsn, std::optional<Lsn> end = {});

  // Like scan_from over the whole file, but cuts the file at the first record
  // that does not decode and moves the append position there. Sound only
  // while nothing else appends: at open and during recovery.
  Result<std::vector<LogRecord>, WalError> scan_and_cut_from(Lsn offset);
  // With `row_bytes` false, row images come back empty (see CheckedRead).
  Result<void, WalError> scan_each_and_cut_from(Lsn offset,
                                                const std::function<void(LogRecord&&)>& visit,
                                                bool row_bytes = true);

  // Why the log became unusable (the failed write's or sync's text and errno,
  // as a failed log write, or the cause given to fail); none while it is
  // usable. Once set it stays: only a reopen clears it.
  std::optional<Error> failure() const;

  // Makes the log unusable for `cause` as a failed write would (cut back to
  // its durable end, every later append and flush refused until a reopen):
  // for a failure outside the log after which no change may follow, such
  // as an undo that could not reach its pages. The first cause stays, with
  // its errno and the access that failed, if any.
  void fail(const Error& cause);

  // For an unusable log: makes sure the file ends at its durable end, trying
  // the cut again when the one at the failure did not succeed. The log may be
  // opened again only once this has succeeded.
  Result<void, WalError> settle_failure();

  // Why the cut back to the durable end after a failure has not succeeded
  // (its error); none while the log is usable and once the cut succeeded.
  // While there is one, the file may still hold refused commits that the
  // next opening would replay.
  std::optional<Error> failed_cut() const;

  // Called once, the first time the cut after a failure fails, with its
  // error; with the log's lock held, so it must not call into this manager.
  // Set before the log is shared.
  void on_failed_cut(std::function<void(const Error&)> observer);

  // Sets aside room for the next records, as appends do ahead of time; the
  // write's error when the file system has no room for it (a disk that is
  // still full). Nothing to do when the room is there already.
  Result<void, WalError> reserve_room();

  // Where opening cut a damaged or torn tail, and how many bytes went; none
  // when the log ended cleanly (a tail of zeros is the reserve, not a cut).
  struct TailCut {
    uint64_t offset = 0;
    uint64_t bytes = 0;
  };
  std::optional<TailCut> tail_cut_at_open() const { return tail_cut_; }

  // For an unusable log: the records from `offset` on that the file holds
  // whole and, after them, the ones still waiting in the write buffer (which
  // never reached the file), in LSN order; for undoing a transaction in
  // memory. Never changes the file.
  Result<void, WalError> scan_each_with_unwritten_from(
      Lsn offset, const std::function<void(LogRecord&&)>& visit);

  const std::string& path() const { return path_; }

 private:
  WalManager(std::string path, int fd, uint64_t length);

  // The leader's part of flush_to: writes the buffer out and syncs.
  Result<void, WalError> sync_for(Lsn lsn);
  // Encodes the record, then appends it under mu_.
  Result<Lsn, WalError> append_record(TxnId txn_id, Lsn prev_lsn, LogRecord::Body body);
  // Appends a record already encoded (encode_row_change, encode_clr).
  Result<Lsn, WalError> append_encoded(const Bytes& bytes);

  // All below run with mu_ held.
  // Appends one encoded record (LogRecord::serialize) and returns its LSN.
  Result<Lsn, WalError> append_bytes_locked(const Bytes& bytes);
  Result<void, WalError> write_buffer_locked();
  // Writes `n` bytes at written_end_, zero-filling the reserve first when
  // they would pass it; a failed write poisons the log.
  Result<void, WalError> write_at_end_locked(const uint8_t* data, size_t n);
  // Zero-fills the file up to past `end` when it is shorter. A failure cuts
  // the file back and is returned, but poisons nothing: appends go on past
  // the file's end and the next try waits a whole step.
  Result<void, WalError> reserve_locked(uint64_t end);
  Result<void, WalError> check_usable_locked() const;
  // Marks the log unusable and cuts it back to its durable end.
  WalError poison_locked(const WalError& cause);
  // Moves the file's records past the durable end into the front of the
  // write buffer, then truncates the file there and syncs; sets cut_failure_
  // when the truncation or its sync fails (and tells the observer the first
  // time).
  void cut_to_durable_end_locked();

  const std::string path_;
  mutable std::mutex mu_;
  // A flush_to caller waiting for a running sync; lives on its own stack.
  // It sleeps on `state` itself (a futex on Linux): one wake-up per waiter,
  // and no lock to take once woken.
  struct SyncWaiter {
    enum State : uint32_t { kWaiting, kCovered, kLead };
    const Lsn lsn;
    std::atomic<uint32_t> state{kWaiting};
  };
  // Wakes the waiters the finished sync covers and hands the next sync to
  // one of the rest (or notes that no sync runs).
  void end_sync();

  std::mutex sync_mu_;    // guards syncing_ and sync_waiters_; never held while taking mu_
  bool syncing_ = false;  // a thread is writing and syncing for flush_to
  std::vector<SyncWaiter*> sync_waiters_;  // in arrival order
  const int fd_;                           // opened for reading and appending
  std::vector<uint8_t> buffer_;            // bytes appended but not yet written to the file
  uint64_t written_end_;           // end of the records in the file (where the next write goes)
  uint64_t allocated_end_;         // file length: written_end_ <= allocated_end_; zeros between
  uint64_t next_reserve_try_ = 0;  // after a failed reserve: no new try before the log reaches this
  Lsn next_lsn_;                   // == written_end_ + buffer_.size()
  std::atomic<Lsn>
      flushed_lsn_;  // <= written_end_ <= next_lsn_; written under mu_, read without it
  std::atomic<TxnId> next_txn_id_{
      1};  // handed out without mu_: a read-only transaction's id takes no lock
  std::optional<Error> poisoned_;           // the failure that made the log unusable
  std::atomic<bool> poisoned_flag_{false};  // poisoned_.has_value(), readable without mu_
  // Set while the file may still hold bytes past flushed_lsn_ after a failure.
  std::optional<WalError> cut_failure_;
  bool cut_failure_told_ = false;                    // the observer has heard of one
  std::function<void(const Error&)> on_failed_cut_;  // set before the log is shared
  std::optional<TailCut> tail_cut_;  // set by the cutting scan at open, then constant
};

// Sets the file at `path` to `length` bytes and fully syncs it.
Result<void, WalError> truncate_wal_tail(const std::string& path, uint64_t length);

}  // namespace marlix::wal
