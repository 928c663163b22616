// PoolPartition: one independent part of a BufferPool: the frames, page table
// and eviction order of the pages that fall to it, under a mutex of its own.
//
// Guarantees (each within the partition):
// - A page is in at most one frame; a pinned frame is never evicted.
// - Eviction ages what it remembers. The partition's clock counts the
//   pages it has placed in frames (reads, new and reused pages), so time is
//   the partition's turnover; an access stamps a frame with the clock as it
//   reads. Accesses of a frame within `burst_span()` ticks of the first one
//   of their run count as one (a statement's repeated touches of a page, or
//   of its rows); a later access starts a new run, and the page has then
//   been used twice. A frame's key is its latest stamp, raised to
//   `reuse_span()` past the end of its previous run when it has one: a page
//   used twice is kept over pages used once for a pool's turnover after its
//   earlier use, not for good, so what is used again now beats what was
//   used often long ago. Eviction takes a never-used frame first (lowest
//   index first), so a page read from the file never pushes out a cached
//   one while there is room; then, among the unpinned frames, the smallest
//   key, ties to the lowest frame index (an emptied frame has key 0). Pages
//   a scan reads once thus replace one another and the pages no one used
//   lately, never a page in use.
// - A page read again soon after its eviction counts its earlier use: an
//   evicted page leaves its last stamp in a small table by page (a slot per
//   hint slot, overwritten by the next page that falls there), which its
//   next read takes as the end of its previous run.
// - While `count_once` is set (the opening of a database: its replay and its
//   index rebuild), every access of a page counts with the ones before it
//   and evicted pages leave no stamp, so what the opening touched ranks by
//   its last touch alone after it.
// - A hit on a cached page needs no mutex: a table of hints finds its frame,
//   the pin count (an atomic, which eviction claims by moving it from 0 to
//   kClaimed) keeps the frame, the page id read after pinning proves the
//   hint, and a per-frame latch shared by such readers keeps writers out.
//   A hint that is missing or wrong only sends the caller to the mutex path.
// - An access only reads the clock and, once per tick at most, stamps the
//   frame: its stamps only grow, whatever the order of concurrent accesses,
//   and eviction checks its victim's key again once it has claimed it. The
//   order of the frames (a set by key, pinned frames included) may hold a
//   frame under an older, smaller key; keys only grow, so such keys are
//   lower bounds, and eviction re-files stale entries from the front until
//   the first unpinned one is current, which picks exactly the frame an
//   up-to-date order would.
// - Page bytes change only under the mutex and, for a frame a reader without
//   the mutex could reach, with the frame's latch held exclusively.
// - Write-ahead rule and torn-page notes as described in buffer_pool.h.
// - A page needing a frame while every frame is pinned fails with
//   NoFreeFrame, unless a flush holds some of them: it waits for the flush.
// - While a dirty page cannot be written (the log is unusable, or the
//   eviction's own write just failed), eviction takes only clean frames.
//   When every unpinned frame holds such a page, a page read from the file
//   (a fetch, an access, a recovery pin) gets an overflow frame beyond the
//   partition's count, so reads and undo in memory go on; a new or reused
//   page fails with the reason instead. Overflow frames stay until the
//   partition goes and serve like the others from then on (the hint table
//   leaves them out: their hits take the mutex). One is made only when
//   every other frame is pinned or unwritable, so the partition grows past
//   its count only to one frame more than the most pages pinned or
//   unwritable at once (the pages an undo in memory touches, the reads
//   under way).
//
// Frame ids are the pool's: the partition owns [first, first + count) and
// the overflow frames overflow_first + k * stride for k = 0, 1, ...
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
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
#include "storage/frame_memory.h"
#include "storage/page_layout.h"
#include "storage/pool_error.h"
#include "wal/wal_manager.h"

namespace marlix::storage {

using FrameId = std::size_t;

class PoolPartition {
 public:
  // `fd` (the page file) and `wal` outlive the partition. `stride` is the
  // number of partitions: page ids here are `stride` apart, and so are the
  // ids of its overflow frames from `overflow_first` on.
  PoolPartition(FrameId first, std::size_t count, std::size_t stride, FrameId overflow_first,
                int fd, wal::WalManager* wal);
  PoolPartition(const PoolPartition&) = delete;
  PoolPartition& operator=(const PoolPartition&) = delete;

  std::mutex& mu() { return mu_; }
  // Without the mutex for a frame id the caller was handed.
  bool owns(FrameId frame) const {
    if (frame >= first_ && frame < first_ + frames_.size()) return true;
    return frame >= overflow_first_ && (frame - overflow_first_) % stride_ == 0 &&
           (frame - overflow_first_) / stride_ < overflow_count_.load(std::memory_order_acquire);
  }
  // Overflow frames made so far.
  std::size_t overflow_frames() const { return overflow_count_.load(std::memory_order_relaxed); }

  // ---- Without the mutex ----
  // Pins the frame holding `page_id` when the hint table finds it; none when
  // the page is not cached, its hint is missing or eviction holds the frame
  // (the caller then takes the mutex path). Records no access.
  std::optional<FrameId> pin_cached(PageId page_id);
  // Pages read from the file into a frame since the partition was made.
  std::uint64_t pages_read() const { return pages_read_.load(std::memory_order_relaxed); }
  // Records one access of a frame the caller pins (or holds under the mutex):
  // a read of the clock and of the frame's stamp while neither moved.
  void touch(FrameId frame) {
    at(frame).record_access(clock_.load(std::memory_order_relaxed),
                            burst_span_.load(std::memory_order_relaxed));
  }
  // While set, every access counts with the ones before it (see above).
  void set_count_once(bool once) {
    burst_span_.store(once ? kCountOnce : burst_span_of(frames_.size()), std::memory_order_relaxed);
  }
  // The runs of accesses and how long a second use keeps a page, in ticks
  // of the clock (pages placed in this partition's frames).
  static std::uint64_t burst_span_of(std::size_t frames) { return frames / 4; }
  std::uint64_t reuse_span() const { return frames_.size(); }
  // Drops one pin; never below 0. Marks nothing dirty.
  void unpin(FrameId frame);
  // Shares the page's latch with other readers; false while a writer holds
  // or waits for it (the caller then reads under the mutex).
  bool try_latch_shared(FrameId frame);
  void unlatch_shared(FrameId frame) { at(frame).latch.fetch_sub(1, std::memory_order_release); }
  // Takes the latch alone, with mu() held: waits for the readers inside.
  void latch_exclusive_locked(FrameId frame);
  void unlatch_exclusive(FrameId frame) {
    at(frame).latch.fetch_and(~kWriter, std::memory_order_release);
  }

  // Scope guards for the above.
  class Pin {
   public:
    Pin(PoolPartition& part, FrameId frame) : part_(part), frame_(frame) {}
    ~Pin() { part_.unpin(frame_); }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

   private:
    PoolPartition& part_;
    const FrameId frame_;
  };
  class SharedLatch {
   public:
    SharedLatch(PoolPartition& part, FrameId frame)
        : part_(part), frame_(frame), held_(part.try_latch_shared(frame)) {}
    ~SharedLatch() {
      if (held_) part_.unlatch_shared(frame_);
    }
    SharedLatch(const SharedLatch&) = delete;
    SharedLatch& operator=(const SharedLatch&) = delete;
    bool held() const { return held_; }

   private:
    PoolPartition& part_;
    const FrameId frame_;
    const bool held_;
  };
  class ExclusiveLatch {  // with mu() held
   public:
    ExclusiveLatch(PoolPartition& part, FrameId frame) : part_(part), frame_(frame) {
      part.latch_exclusive_locked(frame);
    }
    ~ExclusiveLatch() { part_.unlatch_exclusive(frame_); }
    ExclusiveLatch(const ExclusiveLatch&) = delete;
    ExclusiveLatch& operator=(const ExclusiveLatch&) = delete;

   private:
    PoolPartition& part_;
    const FrameId frame_;
  };

  // Writes, in frame order, every dirty page whose LSN is below
  // `durable_end`; the others stay dirty. Takes the mutex itself, only to
  // copy the pages: the log notes and the file writes run without it, so
  // readers and writers of these pages do not wait for the disk. The frames
  // stay pinned until their image is written, so eviction never writes an
  // older or newer image of the same page meanwhile, and flushes of this
  // partition run one at a time, so images of a page reach the file in order.
  Result<void, PoolError> flush(Lsn durable_end);

  // ---- All below require mu() held. `frame` arguments must be owned. ----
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
  // Finds or brings in the page for a recovery operation (a page the file
  // lacks or holds as zeros starts empty) and pins it.
  Result<FrameId, PoolError> pin_for_recovery_locked(PageId page_id);
  // For recovery: copies the page's bytes as the file holds them into `out`
  // and leaves the page cached, as a read of it would, unpinned (a page the
  // file holds as zeros cached empty, as for a recovery operation); false,
  // copying nothing, when its frame holds changes the file lacks. The page
  // must lie inside the file.
  Result<bool, PoolError> copy_stored_locked(PageId page_id, PageBytes out);
  // The page becomes an empty heap page with LSN 0 in a dirty, unpinned frame.
  Result<void, PoolError> reset_page_locked(PageId page_id);
  // The same in a pinned frame, cached or not, without reading the file.
  Result<FrameId, PoolError> reuse_page_locked(PageId page_id);
  // Both: the page made empty in its frame, which takes `pins` pins.
  Result<FrameId, PoolError> place_empty_page_locked(PageId page_id, std::uint32_t pins);

  // The page memory of a frame that holds a page (or that eviction holds).
  std::uint8_t* data(FrameId frame) { return at(frame).data->data(); }
  // Keeps a copy of a clean node's image before it is changed, so that a
  // flush that finds it as it was (a rollback puts back what its statement
  // took out) need not write it; at most max_clean_copies() at once.
  void keep_clean_copy_locked(FrameId frame);
  void mark_dirty_locked(FrameId frame) {
    Frame& f = at(frame);
    f.dirty = true;
    if (!f.listed_dirty) {
      f.listed_dirty = true;
      dirty_frames_.push_back(frame);
      if (!listed_any_.load(std::memory_order_relaxed))
        listed_any_.store(true, std::memory_order_relaxed);
    }
  }
  // Read without the mutex: false only when no frame was listed dirty as of
  // the last change the caller can have seen (its own included) and no flush
  // is still writing one, so a flush after a commit may pass the partition
  // by without taking the mutex.
  bool may_hold_dirty() const { return listed_any_.load(std::memory_order_acquire); }

 private:
  using PageData = std::array<std::uint8_t, kPageSize>;
  // The pin count of a frame that eviction has taken: no pin can be added.
  static constexpr std::uint32_t kClaimed = 0xFFFFFFFF;
  // The latch's writer bit; the bits below count the readers inside.
  static constexpr std::uint32_t kWriter = 0x80000000;
  static constexpr std::uint32_t kNoHint = 0xFFFFFFFF;
  // The burst span that makes every access count with the ones before it.
  static constexpr std::uint64_t kCountOnce = ~std::uint64_t{0};
  // The note a page image gets in the log before it is written: its page LSN
  // and CRC-32C; none for a page without logged changes (LSN 0, an index node).
  using ImageNote = std::optional<std::pair<Lsn, std::uint32_t>>;
  static ImageNote image_note(ConstPageBytes image);

  // One cache slot, on cache lines of its own. data is allocated once the
  // frame is first used; page is kNoPage when empty.
  struct alignas(64) Frame {
    // Touched by readers without the mutex.
    std::atomic<std::uint32_t> pins{0};   // or kClaimed
    std::atomic<std::uint32_t> latch{0};  // readers inside, kWriter
    // Stored (release) after the page's bytes, before the frame is unclaimed.
    std::atomic<PageId> page{kNoPage};
    // Access stamps, 0 for none: the latest, the first of the latest run,
    // and the last of the run before it (or of the page's use before its
    // last eviction). They make the eviction key and only grow.
    std::atomic<std::uint64_t> last{0};
    std::atomic<std::uint64_t> run{0};
    std::atomic<std::uint64_t> before{0};
    // Under the mutex only. The frame's page memory, set at its first use
    // and kept: a page of memory_, or of owned_pages_.
    PageData* data = nullptr;
    bool dirty = false;
    bool listed_dirty = false;    // in dirty_frames_
    std::uint64_t evict_key = 0;  // its key in order_ (may be stale)
    // The page LSN and CRC-32C of the image this pool last wrote for the page
    // (so the file holds it); none when the page was loaded or made since.
    ImageNote stored;
    // Whether the file holds the page as the frame held it when last clean
    // (read from it or written to it whole).
    bool file_holds = false;
    // A flush is writing its image (the frame reads as clean meanwhile).
    bool writing = false;
    // A node's image as the file holds it, copied before its first change
    // since it was clean; none for other frames.
    std::unique_ptr<PageData> clean_copy;

    // An access at `stamp`; one within `span` ticks of the start of the
    // latest run belongs to it.
    void record_access(std::uint64_t stamp, std::uint64_t span) {
      const std::uint64_t seen = last.load(std::memory_order_relaxed);
      if (stamp > seen) record_new_stamp(stamp, seen, span);
    }
    void record_new_stamp(std::uint64_t stamp, std::uint64_t seen, std::uint64_t span);
    // The latest stamp, raised to `reuse` past the previous run's end when
    // there is one; 0 for a frame without a page. It only grows.
    std::uint64_t key(std::uint64_t reuse) const {
      const std::uint64_t l = last.load(std::memory_order_relaxed);
      const std::uint64_t b = before.load(std::memory_order_relaxed);
      return b != 0 ? std::max(l, b + reuse) : l;
    }
    bool holds_page() const { return page.load(std::memory_order_relaxed) != kNoPage; }
    PageId page_id() const { return page.load(std::memory_order_relaxed); }
  };

  Frame& at(FrameId frame) {
    if (const std::size_t i = frame - first_; i < frames_.size()) return frames_[i];
    return overflow_at((frame - overflow_first_) / stride_);
  }
  // Overflow frame k: chunk c holds kOverflowChunk << c frames, so frames
  // never move and a reader finds one without the mutex.
  static constexpr std::size_t kOverflowChunk = 16;
  static constexpr std::size_t kOverflowChunks = 48;
  static std::pair<std::size_t, std::size_t> overflow_place(std::size_t k) {
    const std::size_t chunk = std::bit_width(k / kOverflowChunk + 1) - 1;
    return {chunk, k - kOverflowChunk * ((std::size_t{1} << chunk) - 1)};
  }
  Frame& overflow_at(std::size_t k) {
    const auto [chunk, offset] = overflow_place(k);
    return overflow_chunks_[chunk].load(std::memory_order_acquire)[offset];
  }
  // Points a page's hint at its frame; overflow frames get none.
  void set_hint_locked(PageId page_id, FrameId frame) {
    if (frame - first_ < frames_.size())
      hint_of(page_id).store(static_cast<std::uint32_t>(frame - first_), std::memory_order_relaxed);
  }
  std::size_t slot_of(PageId page_id) const { return (page_id / stride_) & hint_mask_; }
  std::atomic<std::uint32_t>& hint_of(PageId page_id) { return hints_[slot_of(page_id)]; }
  std::uint64_t key_of(const Frame& f) const { return f.key(reuse_span()); }
  // A claimed frame taking `page_id` at `stamp`: its first run starts, after
  // the page's stamp from before its eviction when one is kept.
  void start_stamps_locked(Frame& f, PageId page_id, std::uint64_t stamp);

  // Moves a frame's entry in order_ to `key` (no allocation).
  void rekey_locked(FrameId frame, std::uint64_t key);
  // From `it` on, the first entry of order_ that is current and unpinned
  // (and, with `clean_only`, not holding a dirty page, `passed_dirty` set
  // when it passes an unpinned one), re-filing stale entries on the way.
  std::set<std::pair<std::uint64_t, FrameId>>::iterator next_candidate_locked(
      std::set<std::pair<std::uint64_t, FrameId>>::iterator it, bool clean_only,
      bool& passed_dirty);
  // An empty frame (its page written first when dirty), claimed: pins is
  // kClaimed until install_locked or unclaim_locked. When every unpinned
  // frame holds a page that cannot be written: with `may_overflow` a new
  // overflow frame, else the reason.
  Result<FrameId, PoolError> evict_locked(bool may_overflow);
  // A new overflow frame, claimed.
  FrameId add_overflow_locked();
  // Page memory of the partition's own, allocated now and kept.
  PageData* own_page_locked();
  // evict_locked, but when it finds every frame pinned while a flush holds
  // some of them: waits until the flush has let go and returns none (mu_ was
  // released meanwhile, so the caller must look at the page table again).
  Result<std::optional<FrameId>, PoolError> evict_or_wait_locked(bool may_overflow);
  // Maps a claimed frame, whose bytes now hold `page_id`, and hands it out
  // with `pins` pins.
  void install_locked(FrameId frame, PageId page_id, std::uint32_t pins);
  // The frame of `page_id`, found or brought in. A frame that holds it goes
  // to `hit` (a std::nullptr_t `hit`: the page is new, the table is not
  // searched). Else the access is stamped, a frame evicted (when a flush held
  // every frame: after the wait, looked up again; an overflow frame only for
  // a page read in, `from_file`), filled by `fill(frame)` (whose failure
  // gives the frame back), stamped and installed with `pins`.
  template <class Hit, class Fill>
  Result<FrameId, PoolError> place_page_locked(PageId page_id, std::uint32_t pins, bool from_file,
                                               const Hit& hit, const Fill& fill);
  // A hit of access_locked or fetch_locked: the access recorded, the hint set.
  void note_hit_locked(FrameId frame, PageId page_id);
  // The frame's bytes become an empty heap page `page_id`, dirty, with no
  // stored image.
  void make_empty_locked(FrameId frame, PageId page_id);
  // Gives back a claimed frame that stays empty.
  void unclaim_locked(FrameId frame) { at(frame).pins.store(0, std::memory_order_release); }
  // Whether the frame's copy of its clean image is there and equals it.
  bool same_as_clean_copy_locked(const Frame& f) const;
  void drop_clean_copy_locked(Frame& f);
  std::size_t max_clean_copies() const { return std::max<std::size_t>(frames_.size() / 16, 8); }
  Result<void, PoolError> load_page_locked(Frame& frame, PageId page_id);
  Result<void, PoolError> load_or_create_page_locked(Frame& frame, PageId page_id);
  Result<void, PoolError> write_frame_locked(Frame& frame);
  // Eviction's write of a dirty frame: the log made durable beyond the
  // page's LSN first, then write_frame_locked.
  Result<void, PoolError> write_out_locked(Frame& frame);
  // Notes the image in the log (when `note` is given), then writes it at
  // the page's place in the file. Needs no lock.
  Result<void, PoolError> note_and_write(PageId page_id, const std::uint8_t* image,
                                         const ImageNote& note);

  std::mutex mu_;
  const FrameId first_;
  const std::size_t stride_;
  const FrameId overflow_first_;
  const int fd_;
  wal::WalManager* const wal_;
  std::vector<Frame> frames_;  // fixed size
  FrameMemory memory_;         // frames_'s page memory
  // The page memory of overflow frames (and of every frame when memory_
  // could not be set aside), under mu_.
  std::vector<std::unique_ptr<PageData>> owned_pages_;
  std::unordered_map<PageId, FrameId> page_table_;  // page -> frame holding it
  // Page -> frame index (from first_) hints for readers without the mutex,
  // by page id; kNoHint when none. Written under the mutex.
  std::unique_ptr<std::atomic<std::uint32_t>[]> hints_;
  std::size_t hint_mask_ = 0;
  // Every frame that was ever used, by (key, frame), pinned or not; frames
  // from next_unused_ on were never used and go before all of them.
  std::set<std::pair<std::uint64_t, FrameId>> order_;
  FrameId next_unused_;
  // Frames holding a clean copy, and copies kept for reuse (no more than
  // the most held at once).
  std::size_t clean_copies_ = 0;
  std::vector<std::unique_ptr<PageData>> spare_copies_;
  // Every dirty frame is listed (a listed frame may be clean by now).
  std::vector<FrameId> dirty_frames_;
  // !dirty_frames_.empty() or a flush still writing; written under mu_ and
  // read without it.
  std::atomic<bool> listed_any_{false};
  // Held by flush from its copy to its last write; taken before mu_.
  std::mutex flush_mu_;
  std::vector<std::uint8_t> flush_images_;        // under flush_mu_: the copies being written
  static constexpr std::size_t kFlushBatch = 64;  // images copied, then written, at a time
  // Frames a flush holds pinned while it writes, under mu_; eviction that
  // finds every frame pinned waits on write_back_done_ while there are any.
  std::size_t writing_back_ = 0;
  std::condition_variable_any write_back_done_;
  // The largest page id in page_table_, recomputed when it left (stale).
  std::optional<PageId> table_max_;
  bool table_max_stale_ = false;
  std::atomic<std::uint64_t> pages_read_{0};  // written under mu_
  // Overflow chunks, published (release) before a frame in them is handed
  // out; owned by overflow_owned_, which only grows, under mu_.
  std::array<std::atomic<Frame*>, kOverflowChunks> overflow_chunks_{};
  std::vector<std::unique_ptr<Frame[]>> overflow_owned_;
  std::atomic<std::size_t> overflow_count_{0};  // written under mu_
  // The last stamp of each recently evicted page, by hint slot (under mu_).
  struct Evicted {
    PageId page = kNoPage;
    std::uint64_t stamp = 0;
  };
  std::unique_ptr<Evicted[]> evicted_;
  // Pages placed in frames, on a line of its own: written under mu_, read by
  // every access.
  alignas(64) std::atomic<std::uint64_t> clock_{0};
  std::atomic<std::uint64_t> burst_span_{0};
};

}  // namespace marlix::storage
