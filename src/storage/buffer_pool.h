// BufferPool: the page cache of one database's page file "marlix.db" and the
// only way to read or change a page.
//
// Guarantees:
// - Write-ahead rule: a changed page reaches the file only when the log is
//   durable beyond its page LSN (eviction flushes the log first; flush_all
//   skips pages the log does not cover yet). The page file is never synced.
// - A page is in at most one frame; a pinned frame is never evicted.
// - A pool of kPartitionMinFrames frames or more is split into kPartitions
//   independent partitions (see pool_partition.h), page id modulo
//   kPartitions choosing a page's partition and each partition holding an
//   equal run of the frames (the last one the remainder); a smaller pool is
//   one partition. Eviction ages within a partition (pool_partition.h):
//   never-used frames go first, so a database that fits the pool is read
//   from the file once; then the frame whose page was used least lately,
//   repeated accesses close together counting as one use, and a page used
//   again (or read again soon after its eviction) kept over pages used once
//   for about a pool's turnover after its earlier use. So pages a scan reads
//   once replace one another, not the pages in use, and what was used often
//   long ago gives way to what is used now.
//   A frame's page memory is allocated when the frame is first used.
// - write_logged changes a page, appends its log record and raises the page's
//   LSN as one step under the page's partition lock, so page order and log
//   order agree. A page's LSN never moves backwards.
// - recover_insert/update/delete apply a logged change only to a page whose
//   LSN is below the record's, so applying one twice changes nothing more;
//   recover_insert puts a row back in exactly the logged slot.
// - Before a page holding logged changes (page LSN above 0: heap pages;
//   B-tree nodes stay at 0) is written, a PageImage record with the CRC-32C
//   of the image goes to the log, so that the next opening can tell an image
//   the pool wrote whole from a torn one (see recovery/page_check.h). An image the
//   file is known to hold already is not written again.
// - No page is written while the log is unusable (after a failed log write
//   or sync); eviction then takes only clean frames, as it does once a page
//   write has failed. A page read from the file that finds no frame it may
//   empty but pinned ones and dirty ones that cannot be written gets an
//   overflow frame beyond the capacity (pool_partition.h), so reads and an
//   undo in memory go on whatever the pool holds; a new page fails with the
//   reason, never as if every frame were pinned.
//
// Thread-safe: each partition has its own mutex. Page changes passed to
// write_page/write_logged run under the page's partition mutex and its
// frame's latch held alone; reads passed to read_page/read_page_at run under
// the frame's latch shared (a hit takes no mutex; see pool_partition.h) or
// under the mutex. Operations must not call back into the pool. Lock order:
// index write mutex, then the page-allocation mutex, then a partition's
// flush mutex, then one partition mutex (never two), then a frame latch,
// then the log's lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "common/result.h"
#include "storage/page_layout.h"
#include "storage/pool_error.h"
#include "storage/pool_partition.h"
#include "wal/wal_manager.h"

namespace marlix::storage {

// The frame count a database's pool gets: a sixteenth of the machine's
// memory, at least 256 frames (2 MiB) and at most 32,768 (256 MiB).
std::size_t default_pool_frames();

// FrameId (pool_partition.h): position of a frame in the pool (an overflow
// frame's lies at capacity or beyond); handed out pinned by fetch and
// new_page.

struct NewPage {
  PageId page_id;
  FrameId frame;
};

// A row recover_insert_each puts back at `slot` under `lsn`.
struct PutBack {
  Lsn lsn;
  SlotId slot;
  std::span<const std::uint8_t> row;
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
  // Gives the existing page `page_id` a pinned, dirty frame holding an empty
  // heap page, whatever the file or the cache held for it, without reading
  // the file: for an index rebuild taking back the pages of old trees.
  Result<FrameId, PoolError> reuse_page(PageId page_id);

  // Index pages no tree uses any more (what a rebuild left of the trees it
  // replaced), kept for the next tree nodes until the database closes:
  // never heap pages, each in the list once. Guarded by its own mutex.
  void add_spare_index_pages(const std::vector<PageId>& pages);
  std::optional<PageId> take_spare_index_page();

  // Runs `op(ConstPageBytes)` on the page, loading it first when it is not
  // cached: the access of a fetch, read_page and unpin, with the same effect
  // on eviction, but no pin is left. A cached page is read without the
  // partition lock, pinned and under its frame's shared latch; a miss takes
  // the lock once. For short reads (a B-tree node, a row).
  template <class Op>
  auto read_page_at(PageId page_id, Op&& op)
      -> Result<std::invoke_result_t<Op, ConstPageBytes>, PoolError> {
    PoolPartition& part = partition_of_page(page_id);
    if (auto frame = part.pin_cached(page_id)) {
      PoolPartition::Pin pin(part, *frame);
      PoolPartition::SharedLatch latch(part, *frame);
      if (latch.held()) {
        part.touch(*frame);
        return op(ConstPageBytes(part.data(*frame), kPageSize));
      }
    }
    std::lock_guard<std::mutex> lock(part.mu());
    auto frame = part.access_locked(page_id);
    if (!frame.ok()) return err(std::move(frame).error());
    return op(ConstPageBytes(part.data(*frame), kPageSize));
  }

  // Runs `op(ConstPageBytes)` on a pinned frame's page under its shared
  // latch, or under the lock while a writer holds the latch.
  template <class Op>
  auto read_page(FrameId frame, Op&& op) {
    PoolPartition& part = partition_of_frame(frame);
    if (PoolPartition::SharedLatch latch(part, frame); latch.held())
      return op(ConstPageBytes(part.data(frame), kPageSize));
    std::lock_guard<std::mutex> lock(part.mu());
    return op(ConstPageBytes(part.data(frame), kPageSize));
  }
  // Marks the frame dirty, then runs `op(PageBytes)` on its page under the
  // lock and the frame's latch. A node clean until now keeps a copy of its
  // image, so that a flush finding it unchanged by then does not write it.
  template <class Op>
  auto write_page(FrameId frame, Op&& op) {
    PoolPartition& part = partition_of_frame(frame);
    std::lock_guard<std::mutex> lock(part.mu());
    PoolPartition::ExclusiveLatch latch(part, frame);
    part.keep_clean_copy_locked(frame);
    part.mark_dirty_locked(frame);
    return op(PageBytes(part.data(frame), kPageSize));
  }
  // One logged change as a single step: marks the frame dirty and runs
  // `change(PageBytes)`, which changes the page and appends the change's log
  // record, returning a Result holding the record's LSN. On success the page's
  // LSN is raised to it before the lock is released.
  template <class Change>
  auto write_logged(FrameId frame, Change&& change) {
    PoolPartition& part = partition_of_frame(frame);
    std::lock_guard<std::mutex> lock(part.mu());
    PoolPartition::ExclusiveLatch latch(part, frame);
    part.mark_dirty_locked(frame);
    PageBytes bytes(part.data(frame), kPageSize);
    auto lsn = change(bytes);
    if (lsn.ok()) raise_page_lsn(bytes, static_cast<Lsn>(lsn.value()));
    return lsn;
  }

  // Writes, in frame order, every dirty page whose LSN the durable log covers
  // (pinned or not), one partition at a time, but for those the file is
  // known to hold as they are (see write_page). Others stay dirty. Neither
  // flushes the log nor syncs; the page-image notes of the pages written go
  // to the log file unsynced, so that an opening after the process ends
  // (but not after a power cut) finds them and trusts the pages.
  Result<void, PoolError> flush_all();

  // Idempotent page changes for recovery and rollback, applied under `lsn`.
  // Puts `row` at exactly `slot`: an identical live row is already there; a
  // deleted slot is restored in place; slot_count gets a new slot.
  Result<void, PoolError> recover_insert(Lsn lsn, PageId page_id, SlotId slot,
                                         std::span<const std::uint8_t> row);
  // recover_insert of each of `rows` on one page in turn, under one pin and
  // one hold of the page: a rollback puts back the rows its statement
  // deleted from a page one after another. `done` counts the rows passed
  // (applied, or already there); the first that cannot be applied ends it.
  Result<void, PoolError> recover_insert_each(PageId page_id, std::span<const PutBack> rows,
                                              std::size_t& done);
  static constexpr std::size_t kSearchedPutBacks = 4;
  // Overwrites the live row at `slot` with an image of the same length.
  Result<void, PoolError> recover_update(Lsn lsn, PageId page_id, SlotId slot,
                                         std::span<const std::uint8_t> image);
  // Deletes the slot when it is live; succeeds in every case.
  Result<void, PoolError> recover_delete(Lsn lsn, PageId page_id, SlotId slot);
  // Sets the heap page's next_page_id (a logged page-chain link); succeeds in
  // every case.
  Result<void, PoolError> recover_link(Lsn lsn, PageId page_id, PageId next_page_id);

  // For recovery: copies the page's bytes as the file holds them into `out`;
  // false when the page lies beyond the file's end. The page is read into
  // the cache as a read of it would (a page the file holds as zeros is
  // cached empty, as for a recovery operation), so the file is read once for
  // the check and the redo and scans after it; a page whose frame holds
  // changes the file lacks is read aside.
  Result<bool, PoolError> read_stored_page(PageId page_id, PageBytes out);
  // For recovery: the page becomes an empty heap page with LSN 0 in a dirty
  // frame, whatever the file holds, so that redo rebuilds it from its first
  // logged change. The frame is not left pinned.
  Result<void, PoolError> reset_page(PageId page_id);

  // Held by the B-trees over this pool across the steps of one insert or
  // delete, so each tree has one writer at a time. Taken before the pool lock.
  std::mutex& index_write_mutex() { return index_write_mu_; }

  std::size_t capacity() const { return capacity_; }
  // Pages read from the file since the pool opened, into the cache or aside
  // (read_stored_page).
  std::uint64_t pages_read() const {
    std::uint64_t n = pages_read_aside_.load(std::memory_order_relaxed);
    for (const auto& part : parts_) n += part->pages_read();
    return n;
  }
  // Frames made beyond the capacity while no other could take a page read
  // from the file (see pool_partition.h).
  std::size_t overflow_frames() const {
    std::size_t n = 0;
    for (const auto& part : parts_) n += part->overflow_frames();
    return n;
  }
  // The fewest frames any partition has: that many distinct pages always fit
  // without an eviction.
  std::size_t frames_per_partition() const { return frames_per_part_; }

  // While set, every access of a page counts as one use with the ones before
  // it, and evicted pages are not remembered: for the opening of a database,
  // whose replay and index rebuild touch pages once per record and row, so
  // that what they touched gives way to the first statements' pages.
  void set_count_once(bool once) {
    for (auto& part : parts_) part->set_count_once(once);
  }

  // Pools of at least kPartitionMinFrames frames have kPartitions partitions.
  static constexpr std::size_t kPartitions = 16;
  static constexpr std::size_t kPartitionMinFrames = 4096;
  // The partitions, and the one a page goes to: threads working on pages of
  // different partitions share no lock, and each partition sees its pages
  // in the order its one thread takes them.
  std::size_t partition_count() const { return parts_.size(); }
  std::size_t partition_index(PageId page_id) const {
    return parts_.size() == 1 ? 0 : page_id % parts_.size();
  }

 private:
  BufferPool(int fd, std::size_t capacity, std::shared_ptr<wal::WalManager> wal);

  PoolPartition& partition_of_page(PageId page_id) { return *parts_[partition_index(page_id)]; }
  // A frame index outside the pool is a caller's bug; it ends the process
  // rather than touch memory outside the pool. Overflow frames lie beyond
  // capacity_, partition by partition in turn.
  PoolPartition& partition_of_frame(FrameId frame) {
    if (frame < capacity_) return *parts_[std::min(frame / frames_per_part_, parts_.size() - 1)];
    PoolPartition& part = *parts_[(frame - capacity_) % parts_.size()];
    if (!part.owns(frame)) std::abort();
    return part;
  }
  template <class Apply>
  Result<void, PoolError> recover(Lsn lsn, PageId page_id, Apply&& apply);

  std::mutex index_write_mu_;
  std::atomic<std::uint64_t> pages_read_aside_{0};
  std::mutex spare_mu_;
  std::vector<PageId> spare_index_pages_;  // guarded by spare_mu_
  // Held by new_page while it picks the next page id and caches the page, so
  // no id is handed out twice.
  std::mutex alloc_mu_;
  const int fd_;  // the page file, read-write
  const std::shared_ptr<wal::WalManager> wal_;
  const std::size_t capacity_;
  std::size_t frames_per_part_ = 0;
  std::vector<std::unique_ptr<PoolPartition>> parts_;  // fixed, at least one
};

}  // namespace marlix::storage
