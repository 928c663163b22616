// PoolPartition: one independent part of a BufferPool: the frames, page table
// and eviction order of the pages that fall to it, under a mutex of its own.
//
// Guarantees (each within the partition, with its mutex held by the caller):
// - A page is in at most one frame; a pinned frame is never evicted.
// - Eviction is LRU-2 over the partition's frames: the unpinned frame whose
//   older of its last two access stamps (from the partition's own clock) is
//   smallest goes first; frames touched once (and empty frames) have key 0;
//   ties go to the lowest frame index.
// - An access to an unpinned frame only stamps the frame. The order of the
//   unpinned frames (a set by key) may hold a frame under an older, smaller
//   key; stamps only grow, so such keys are lower bounds, and eviction
//   re-files stale entries from the front until the first is current, which
//   picks exactly the frame an up-to-date order would.
// - Write-ahead rule and torn-page notes as described in buffer_pool.h.
//
// Frame ids are the pool's: the partition owns [first, first + count).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "storage/page_layout.h"
#include "storage/pool_error.h"
#include "wal/wal_manager.h"

namespace marlix::storage {

using FrameId = std::size_t;

class PoolPartition {
 public:
  // `fd` (the page file) and `wal` outlive the partition.
  PoolPartition(FrameId first, std::size_t count, int fd, wal::WalManager* wal);
  PoolPartition(const PoolPartition&) = delete;
  PoolPartition& operator=(const PoolPartition&) = delete;

  std::mutex& mu() { return mu_; }
  bool owns(FrameId frame) const { return frame >= first_ && frame < first_ + frames_.size(); }

  // All below require mu() held. `frame` arguments must be owned.
  // Pins the page's frame once more, loading it when missing.
  Result<FrameId, PoolError> fetch_locked(PageId page_id);
  // Drops one pin (never below 0) and marks the frame dirty when asked.
  void unpin_locked(FrameId frame, bool dirty);
  // The frame holding the page, loaded when missing, with one access recorded
  // as by a fetch and unpin; not pinned.
  Result<FrameId, PoolError> access_locked(PageId page_id);
  // A pinned, dirty frame holding an empty heap page `page_id`.
  Result<FrameId, PoolError> new_page_locked(PageId page_id);
  // The largest page id cached here.
  std::optional<PageId> max_page_locked();
  // Writes, in frame order, every dirty page whose LSN is below
  // `durable_end`; the others stay dirty.
  Result<void, PoolError> flush_locked(Lsn durable_end);
  // Finds or brings in the page for a recovery operation (a page the file
  // lacks or holds as zeros starts empty) and pins it.
  Result<FrameId, PoolError> pin_for_recovery_locked(PageId page_id);
  // The page becomes an empty heap page with LSN 0 in a dirty, unpinned frame.
  Result<void, PoolError> reset_page_locked(PageId page_id);

  std::uint8_t* data(FrameId frame) { return at(frame).data->data(); }
  void mark_dirty_locked(FrameId frame) {
    Frame& f = at(frame);
    f.dirty = true;
    if (!f.listed_dirty) {
      f.listed_dirty = true;
      dirty_frames_.push_back(frame);
      if (!listed_any_.load(std::memory_order_relaxed)) listed_any_.store(true, std::memory_order_relaxed);
    }
  }
  // Read without the mutex: false only when no frame was listed dirty as of
  // the last change the caller can have seen (its own included), so a flush
  // after a commit may pass the partition by without taking the mutex.
  bool may_hold_dirty() const { return listed_any_.load(std::memory_order_acquire); }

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
    std::uint64_t evict_key = 0;   // its key in evictable_ while unpinned (may be stale)
    // The page LSN and CRC-32C of the image this pool last wrote for the page
    // (so the file holds it); none when the page was loaded or made since.
    std::optional<std::pair<Lsn, std::uint32_t>> stored;
    // While pinned: the frame's node taken out of evictable_, put back on the
    // last unpin, so pinning allocates nothing.
    std::set<std::pair<std::uint64_t, FrameId>>::node_type parked;

    void record_access(std::uint64_t stamp);
    std::uint64_t key() const { return history_len == 2 ? history[0] : 0; }
  };

  Frame& at(FrameId frame) { return frames_[frame - first_]; }

  void pin_locked(FrameId frame);
  void release_locked(FrameId frame);
  // Moves an unpinned frame's entry in evictable_ to `key` (no allocation).
  void rekey_locked(FrameId frame, std::uint64_t key);
  // Re-files stale entries until the first of evictable_ is current; `all`
  // re-files every stale entry.
  void refresh_order_locked(bool all);
  void map_page_locked(PageId page_id, FrameId frame);
  Result<FrameId, PoolError> evict_locked();
  Result<void, PoolError> load_page_locked(Frame& frame, PageId page_id);
  Result<void, PoolError> load_or_create_page_locked(Frame& frame, PageId page_id);
  Result<void, PoolError> write_frame_locked(Frame& frame);

  std::mutex mu_;
  const FrameId first_;
  const int fd_;
  wal::WalManager* const wal_;
  std::vector<Frame> frames_;                        // fixed size
  std::unordered_map<PageId, FrameId> page_table_;  // page -> frame holding it
  std::uint64_t clock_ = 0;                          // access counter
  // Unpinned frames that were ever used, by (key, frame); frames from
  // next_unused_ on were never used and count as (0, frame).
  std::set<std::pair<std::uint64_t, FrameId>> evictable_;
  FrameId next_unused_;
  // Every dirty frame is listed (a listed frame may be clean by now).
  std::vector<FrameId> dirty_frames_;
  // !dirty_frames_.empty(), written under mu_ and read without it.
  std::atomic<bool> listed_any_{false};
  // The largest page id in page_table_, recomputed when it left (stale).
  std::optional<PageId> table_max_;
  bool table_max_stale_ = false;
};

}  // namespace marlix::storage
