// BufferPool: the page cache of one database's page file "marlix.db" and the
// only way to read or change a page.
//
// Guarantees:
// - Write-ahead rule: a changed page reaches the file only when the log is
//   durable beyond its page LSN (eviction flushes the log first; flush_all
//   skips pages the log does not cover yet). The page file is never synced.
// - A page is in at most one frame; a pinned frame is never evicted.
// - Eviction is LRU-2: the unpinned frame whose older of its last two access
//   stamps is smallest goes first; frames touched once (and empty frames) have
//   key 0; ties go to the lowest frame index. The unpinned frames are kept
//   ordered by that key, so finding the victim does not walk the pool, and a
//   frame's page memory is allocated when the frame is first used.
// - write_logged changes a page, appends its log record and raises the page's
//   LSN as one step under the pool lock, so page order and log order agree.
//   A page's LSN never moves backwards.
// - recover_insert/update/delete apply a logged change only to a page whose
//   LSN is below the record's, so applying one twice changes nothing more;
//   recover_insert puts a row back in exactly the logged slot.
// - Before a page holding logged changes (page LSN above 0: heap pages;
//   B-tree nodes stay at 0) is written, a PageImage record with the CRC-32C
//   of the image goes to the log, so that the next opening can tell an image
//   the pool wrote whole from a torn one (see wal/page_check.h). An image the
//   file is known to hold already is not written again.
// - No page is written while the log is unusable (after a failed log write
//   or sync); eviction then takes only clean frames.
//
// Thread-safe: one mutex guards the whole pool, and page operations passed to
// read_page/write_page/write_logged run under it (they must not call back into
// the pool). The log manager is called with the pool lock held: the order is
// always pool lock, then log lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "storage/page_layout.h"
#include "storage/pool_error.h"
#include "wal/wal_manager.h"

namespace marlix::storage {

// The frame count a database's pool gets: a sixteenth of the machine's
// memory, at least 256 frames (2 MiB) and at most 32,768 (256 MiB).
std::size_t default_pool_frames();

// Position of a frame in the pool; handed out pinned by fetch and new_page.
using FrameId = std::size_t;

struct NewPage {
  PageId page_id;
  FrameId frame;
};

class BufferPool {
 public:
  // Opens or creates the page file (mode 0666, never truncated) with
  // `capacity` empty frames. Reads nothing from the file.
  static Result<std::shared_ptr<BufferPool>, PoolError> open(const std::string& path,
                                                             std::size_t capacity,
                                                             std::shared_ptr<wal::WalManager> wal);
  // Closes the file. Dirty frames are not written: the log rebuilds them.
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // Pins the page's frame once more, loading the page when it is not cached.
  // A page beyond the end of the file is an Io error.
  Result<FrameId, PoolError> fetch(PageId page_id);
  // Drops one pin (never below 0) and marks the frame dirty when asked.
  void unpin(FrameId frame, bool dirty);
  // Allocates the next page id and gives it a pinned, dirty frame holding an
  // empty heap page. The file grows only when the page is written.
  Result<NewPage, PoolError> new_page();

  // Runs `op(ConstPageBytes)` on the page under one hold of the lock,
  // loading it first when it is not cached: the access of a fetch, read_page
  // and unpin, with the same effect on eviction, but no pin is left and the
  // lock is taken once. For short reads (a B-tree node, a row).
  template <class Op>
  auto read_page_at(PageId page_id, Op&& op)
      -> Result<std::invoke_result_t<Op, ConstPageBytes>, PoolError> {
    std::lock_guard<std::mutex> lock(mu_);
    auto frame = access_locked(page_id);
    if (!frame.ok()) return err(std::move(frame).error());
    return op(ConstPageBytes(frames_[*frame].data->data(), kPageSize));
  }

  // Runs `op(ConstPageBytes)` on a pinned frame's page under the lock.
  template <class Op>
  auto read_page(FrameId frame, Op&& op) {
    std::lock_guard<std::mutex> lock(mu_);
    return op(ConstPageBytes(frame_at(frame).data->data(), kPageSize));
  }
  // Marks the frame dirty, then runs `op(PageBytes)` on its page under the lock.
  template <class Op>
  auto write_page(FrameId frame, Op&& op) {
    std::lock_guard<std::mutex> lock(mu_);
    Frame& f = frame_at(frame);
    mark_dirty_locked(frame);
    return op(PageBytes(f.data->data(), kPageSize));
  }
  // One logged change as a single step: marks the frame dirty and runs
  // `change(PageBytes)`, which changes the page and appends the change's log
  // record, returning a Result holding the record's LSN. On success the page's
  // LSN is raised to it before the lock is released.
  template <class Change>
  auto write_logged(FrameId frame, Change&& change) {
    std::lock_guard<std::mutex> lock(mu_);
    Frame& f = frame_at(frame);
    mark_dirty_locked(frame);
    PageBytes bytes(f.data->data(), kPageSize);
    auto lsn = change(bytes);
    if (lsn.ok()) raise_page_lsn(bytes, static_cast<Lsn>(lsn.value()));
    return lsn;
  }

  // Writes, in frame order, every dirty page whose LSN the durable log covers
  // (pinned or not). Others stay dirty. Neither flushes the log nor syncs.
  Result<void, PoolError> flush_all();

  // Idempotent page changes for recovery and rollback, applied under `lsn`.
  // Puts `row` at exactly `slot`: an identical live row is already there; a
  // deleted slot is restored in place; slot_count gets a new slot.
  Result<void, PoolError> recover_insert(Lsn lsn, PageId page_id, SlotId slot,
                                         std::span<const std::uint8_t> row);
  // Overwrites the live row at `slot` with an image of the same length.
  Result<void, PoolError> recover_update(Lsn lsn, PageId page_id, SlotId slot,
                                         std::span<const std::uint8_t> image);
  // Deletes the slot when it is live; succeeds in every case.
  Result<void, PoolError> recover_delete(Lsn lsn, PageId page_id, SlotId slot);
  // Sets the heap page's next_page_id (a logged page-chain link); succeeds in
  // every case.
  Result<void, PoolError> recover_link(Lsn lsn, PageId page_id, PageId next_page_id);

  // For recovery, before the page is cached: copies the page's bytes as the
  // file holds them into `out`; false when the page lies beyond the file's end.
  Result<bool, PoolError> read_stored_page(PageId page_id, PageBytes out);
  // For recovery: the page becomes an empty heap page with LSN 0 in a dirty
  // frame, whatever the file holds, so that redo rebuilds it from its first
  // logged change. The frame is not left pinned.
  Result<void, PoolError> reset_page(PageId page_id);

  // Held by the B-trees over this pool across the steps of one insert or
  // delete, so each tree has one writer at a time. Taken before the pool lock.
  std::mutex& index_write_mutex() { return index_write_mu_; }

  std::size_t capacity() const { return frames_.size(); }

 private:
  using PageData = std::array<std::uint8_t, kPageSize>;

  // One cache slot. data is allocated once the frame is first used; page_id
  // is none when empty.
  struct Frame {
    std::array<std::uint64_t, 2> history{};  // access stamps, oldest first
    std::size_t history_len = 0;
    std::optional<PageId> page_id;
    std::unique_ptr<PageData> data;
    std::uint32_t pin_count = 0;
    bool dirty = false;
    bool listed_dirty = false;     // in dirty_frames_
    std::uint64_t evict_key = 0;   // its key in evictable_ while unpinned
    // The page LSN and CRC-32C of the image this pool last wrote for the page
    // (so the file holds it); none when the page was loaded or made since.
    std::optional<std::pair<Lsn, std::uint32_t>> stored;
    // While pinned: the frame's node taken out of evictable_, put back on the
    // last unpin, so pinning allocates nothing.
    std::set<std::pair<std::uint64_t, FrameId>>::node_type parked;

    void record_access(std::uint64_t stamp);
    std::uint64_t key() const { return history_len == 2 ? history[0] : 0; }
  };

  BufferPool(int fd, std::size_t capacity, std::shared_ptr<wal::WalManager> wal);

  // A frame index outside the pool is a caller's bug; it ends the process
  // rather than touch memory outside the pool.
  Frame& frame_at(FrameId frame) {
    if (frame >= frames_.size()) std::abort();
    return frames_[frame];
  }

  // All below run with mu_ held.
  // Pin and unpin, keeping evictable_ to the unpinned used frames.
  void pin_locked(FrameId frame);
  void release_locked(FrameId frame);
  // Records an access, moving an unpinned frame to its new place in evictable_.
  void touch_locked(FrameId frame, std::uint64_t stamp);
  // The frame holding the page, loaded when missing, with one access recorded
  // as by fetch and unpin; not pinned.
  Result<FrameId, PoolError> access_locked(PageId page_id);
  // Moves an unpinned frame's entry in evictable_ to `key` (no allocation).
  void rekey_locked(FrameId frame, std::uint64_t key);
  void mark_dirty_locked(FrameId frame) {
    Frame& f = frames_[frame];
    f.dirty = true;
    if (!f.listed_dirty) {
      f.listed_dirty = true;
      dirty_frames_.push_back(frame);
    }
  }
  void map_page_locked(PageId page_id, FrameId frame);
  Result<FrameId, PoolError> evict_locked();
  Result<void, PoolError> load_page_locked(Frame& frame, PageId page_id);
  Result<void, PoolError> load_or_create_page_locked(Frame& frame, PageId page_id);
  Result<void, PoolError> write_frame_locked(Frame& frame);
  Result<std::uint64_t, PoolError> file_length_locked() const;
  // Finds or brings in the page for a recovery operation and pins it.
  Result<FrameId, PoolError> pin_for_recovery_locked(PageId page_id);
  // Runs `apply` (true on success) for a recovery operation under the lock.
  template <class Apply>
  Result<void, PoolError> recover_locked(Lsn lsn, PageId page_id, Apply&& apply);

  std::mutex index_write_mu_;
  std::mutex mu_;
  const int fd_;  // the page file, read-write
  const std::shared_ptr<wal::WalManager> wal_;
  std::vector<Frame> frames_;                        // fixed size
  std::unordered_map<PageId, FrameId> page_table_;  // page -> frame holding it
  std::uint64_t clock_ = 0;                          // access counter
  // Unpinned frames that were ever used, by (key, index); frames from
  // next_unused_ on were never used and count as (0, index).
  std::set<std::pair<std::uint64_t, FrameId>> evictable_;
  FrameId next_unused_ = 0;
  // Every dirty frame is listed (a listed frame may be clean by now).
  std::vector<FrameId> dirty_frames_;
  // The largest page id in page_table_, recomputed when it left (stale).
  std::optional<PageId> table_max_;
  bool table_max_stale_ = false;
};

}  // namespace marlix::storage
