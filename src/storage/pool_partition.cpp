#include "storage/pool_partition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "common/allocation_account.h"
#include "common/crc32c.h"
#include "storage/page.h"

namespace marlix::storage {

namespace {

std::uint64_t page_offset(PageId page_id) {
  return static_cast<std::uint64_t>(page_id) * kPageSize;
}

// Gives `data` fresh zeroed bytes with the empty heap header of `page_id`.
void make_empty_page(std::array<std::uint8_t, kPageSize>& data, PageId page_id) {
  data.fill(0);
  Page(PageBytes(data)).init(page_id);
}

// Writes one page image at the page's place in the file.
Result<void, PoolError> write_image(int fd, PageId page_id, const std::uint8_t* image) {
  std::size_t done = 0;
  while (done < kPageSize) {
    const ssize_t n = ::pwrite(fd, image + done, kPageSize - done,
                               static_cast<off_t>(page_offset(page_id) + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return err(n < 0 ? PoolError::write_failed()
                       : PoolError::io("short write").as(Error::Access::kPageWrite));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::uint64_t, PoolError> file_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(PoolError::io_errno());
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

void PoolPartition::Frame::record_new_stamp(std::uint64_t stamp, std::uint64_t seen,
                                            std::uint64_t span) {
  std::uint64_t l = seen;
  while (l < stamp && !last.compare_exchange_weak(l, stamp, std::memory_order_relaxed)) {
  }
  std::uint64_t r = run.load(std::memory_order_relaxed);
  if (stamp <= r || stamp - r <= span) return;  // within the latest run
  // A new run; of concurrent accesses starting it, one records the end of
  // the run before: the latest stamp seen before them.
  if (!run.compare_exchange_strong(r, stamp, std::memory_order_relaxed)) return;
  std::uint64_t b = before.load(std::memory_order_relaxed);
  while (b < seen && !before.compare_exchange_weak(b, seen, std::memory_order_relaxed)) {
  }
}

PoolPartition::PoolPartition(FrameId first, std::size_t count, std::size_t stride,
                             FrameId overflow_first, int fd, wal::WalManager* wal)
    : first_(first),
      stride_(std::max<std::size_t>(stride, 1)),
      overflow_first_(overflow_first),
      fd_(fd),
      wal_(wal),
      frames_(count),
      memory_(count),
      next_unused_(first) {
  // Four hint slots a frame, so that pages of a file up to four times the
  // partition's size rarely share a slot.
  std::size_t slots = 1;
  while (slots < count * 4) slots *= 2;
  hints_ = std::make_unique<std::atomic<std::uint32_t>[]>(slots);
  for (std::size_t i = 0; i < slots; ++i) hints_[i].store(kNoHint, std::memory_order_relaxed);
  hint_mask_ = slots - 1;
  evicted_ = std::make_unique<Evicted[]>(slots);
  set_count_once(false);
}

// ---- Without the mutex ----

std::optional<FrameId> PoolPartition::pin_cached(PageId page_id) {
  const std::uint32_t index = hint_of(page_id).load(std::memory_order_relaxed);
  if (index >= frames_.size()) return std::nullopt;
  Frame& f = frames_[index];
  std::uint32_t pins = f.pins.load(std::memory_order_relaxed);
  do {
    if (pins == kClaimed) return std::nullopt;
  } while (!f.pins.compare_exchange_weak(pins, pins + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed));
  // Pinned, the frame keeps its page; the page id proves the hint, and its
  // acquire makes the page's bytes visible.
  if (f.page.load(std::memory_order_acquire) != page_id) {
    unpin(first_ + index);
    return std::nullopt;
  }
  return first_ + index;
}

void PoolPartition::unpin(FrameId frame) {
  Frame& f = at(frame);
  std::uint32_t pins = f.pins.load(std::memory_order_relaxed);
  do {
    if (pins == 0 || pins == kClaimed) return;
  } while (!f.pins.compare_exchange_weak(pins, pins - 1, std::memory_order_release,
                                         std::memory_order_relaxed));
}

bool PoolPartition::try_latch_shared(FrameId frame) {
  Frame& f = at(frame);
  if (f.latch.fetch_add(1, std::memory_order_acquire) & kWriter) {
    f.latch.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void PoolPartition::latch_exclusive_locked(FrameId frame) {
  Frame& f = at(frame);
  // Writers hold the mutex, so the writer bit is free here. Readers inside
  // are short (one node or row); new ones see the bit and take the mutex.
  f.latch.fetch_or(kWriter, std::memory_order_acquire);
  for (int spins = 0; (f.latch.load(std::memory_order_acquire) & ~kWriter) != 0; ++spins)
    if (spins >= 100) std::this_thread::yield();
}

// ---- File access ----

Result<void, PoolError> PoolPartition::load_page_locked(Frame& frame, PageId page_id) {
  std::size_t done = 0;
  while (done < kPageSize) {
    const ssize_t n = ::pread(fd_, frame.data->data() + done, kPageSize - done,
                              static_cast<off_t>(page_offset(page_id) + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(PoolError::read_failed());
    if (n == 0)
      return err(PoolError::io("page " + std::to_string(page_id) +
                               " lies beyond the end of the page file"));
    done += static_cast<std::size_t>(n);
  }
  pages_read_.store(pages_read_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  frame.dirty = false;
  frame.stored.reset();
  drop_clean_copy_locked(frame);
  frame.file_holds = true;
  return {};
}

Result<void, PoolError> PoolPartition::load_or_create_page_locked(Frame& frame, PageId page_id) {
  MARLIX_ASSIGN_OR_RETURN(length, file_length(fd_));
  if (length >= page_offset(page_id) + kPageSize) {
    MARLIX_TRY(load_page_locked(frame, page_id));
    // A page that was never written but lies before one that was (pages are
    // written in eviction order) reads back as zeros; like a page beyond the
    // end, it is rebuilt from the log, starting empty.
    const auto& data = *frame.data;
    if (std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; })) return {};
  }
  // The page never reached the file: rebuild it from the log, starting empty.
  make_empty_page(*frame.data, page_id);
  frame.dirty = false;
  frame.stored.reset();
  frame.file_holds = false;
  return {};
}

PoolPartition::ImageNote PoolPartition::image_note(ConstPageBytes image) {
  const Lsn lsn = page_lsn_of(image);
  if (lsn == 0) return std::nullopt;
  return std::make_pair(lsn, crc32c(image));
}

Result<void, PoolError> PoolPartition::note_and_write(PageId page_id, const std::uint8_t* image,
                                                      const ImageNote& note) {
  // The note need not be durable before the write: an image without a
  // durable note is rebuilt from the log at the next opening.
  if (note) {
    auto noted = wal_->log_page_image(page_id, note->first, note->second);
    if (!noted.ok())
      return err(PoolError::wal(noted.error().to_string(), noted.error().sys_errno()));
  }
  return write_image(fd_, page_id, image);
}

Result<void, PoolError> PoolPartition::write_frame_locked(Frame& frame) {
  if (!frame.holds_page()) return {};
  // While the log is unusable no image is written, index pages included: a
  // page may hold changes undone in memory only (see TransactionManager).
  if (auto failure = wal_->failure())
    return err(PoolError::wal("page not written: the log is unusable (" + *failure + ")",
                              failure->sys_errno()));
  const auto note = image_note(ConstPageBytes(frame.data->data(), kPageSize));
  if (note && frame.stored == note) {
    frame.dirty = false;
    return {};
  }
  drop_clean_copy_locked(frame);
  if (auto w = note_and_write(frame.page_id(), frame.data->data(), note); !w.ok()) {
    frame.stored.reset();  // the file may hold part of the image
    frame.file_holds = false;
    return w;
  }
  frame.dirty = false;
  frame.stored = note;
  frame.file_holds = true;
  return {};
}

// ---- Copies of clean nodes ----

void PoolPartition::keep_clean_copy_locked(FrameId frame) {
  Frame& f = at(frame);
  // Only a node (LSN 0: a heap page's next change raises its LSN, so its
  // image never comes back) whose frame holds what the file holds.
  if (f.dirty || f.writing || !f.file_holds || f.clean_copy || !f.holds_page()) return;
  if (page_lsn_of(ConstPageBytes(f.data->data(), kPageSize)) != 0) return;
  if (clean_copies_ >= max_clean_copies()) return;
  if (spare_copies_.empty()) {
    // The pool's own memory, as its frames are, whichever request asked.
    const UncountedAllocations pool_memory;
    f.clean_copy = std::make_unique_for_overwrite<PageData>();
  } else {
    f.clean_copy = std::move(spare_copies_.back());
    spare_copies_.pop_back();
  }
  std::memcpy(f.clean_copy->data(), f.data->data(), kPageSize);
  ++clean_copies_;
}

bool PoolPartition::same_as_clean_copy_locked(const Frame& f) const {
  return f.clean_copy && f.file_holds &&
         std::memcmp(f.clean_copy->data(), f.data->data(), kPageSize) == 0;
}

void PoolPartition::drop_clean_copy_locked(Frame& f) {
  if (!f.clean_copy) return;
  --clean_copies_;
  const UncountedAllocations pool_memory;  // the list's room is the pool's
  spare_copies_.push_back(std::move(f.clean_copy));
}

// ---- Eviction ----

Result<void, PoolError> PoolPartition::write_out_locked(Frame& frame) {
  const Lsn lsn = page_lsn_of(ConstPageBytes(frame.data->data(), kPageSize));
  if (!(lsn < wal_->flushed_lsn())) {
    if (auto flushed = wal_->flush_to(lsn); !flushed.ok())
      return err(PoolError::wal(flushed.error().to_string(), flushed.error().sys_errno()));
  }
  return write_frame_locked(frame);
}

void PoolPartition::rekey_locked(FrameId frame, std::uint64_t key) {
  Frame& f = at(frame);
  if (key == f.evict_key) return;
  auto node = order_.extract({f.evict_key, frame});
  f.evict_key = key;
  if (node) {
    node.value() = {key, frame};
    order_.insert(std::move(node));
  } else {
    order_.insert({key, frame});
  }
}

std::set<std::pair<std::uint64_t, FrameId>>::iterator PoolPartition::next_candidate_locked(
    std::set<std::pair<std::uint64_t, FrameId>>::iterator it, bool clean_only, bool& passed_dirty) {
  while (it != order_.end()) {
    const auto [key, id] = *it;
    Frame& f = at(id);
    if (const std::uint64_t now = key_of(f); now != key) {
      // Stale: re-file it further on and go on from its old place.
      rekey_locked(id, now);
      it = order_.lower_bound({key, id});
      continue;
    }
    if (f.pins.load(std::memory_order_acquire) != 0) {
      ++it;
      continue;
    }
    if (clean_only && f.dirty && f.holds_page()) {
      passed_dirty = true;
      ++it;
      continue;
    }
    return it;
  }
  return it;
}

void PoolPartition::note_hit_locked(FrameId frame, PageId page_id) {
  touch(frame);
  set_hint_locked(page_id, frame);
}

void PoolPartition::make_empty_locked(FrameId frame, PageId page_id) {
  Frame& f = at(frame);
  make_empty_page(*f.data, page_id);
  f.stored.reset();
  drop_clean_copy_locked(f);
  f.file_holds = false;
  mark_dirty_locked(frame);
}

template <class Hit, class Fill>
Result<FrameId, PoolError> PoolPartition::place_page_locked(PageId page_id, std::uint32_t pins,
                                                            bool from_file, const Hit& hit,
                                                            const Fill& fill) {
  for (;;) {
    if constexpr (!std::is_same_v<Hit, std::nullptr_t>) {
      if (auto it = page_table_.find(page_id); it != page_table_.end()) {
        const FrameId found = it->second;
        hit(found);
        return found;
      }
    }
    // Every page placed in a frame is one tick of the clock.
    const std::uint64_t stamp = clock_.load(std::memory_order_relaxed) + 1;
    clock_.store(stamp, std::memory_order_relaxed);
    MARLIX_ASSIGN_OR_RETURN(victim, evict_or_wait_locked(from_file));
    if (!victim) continue;  // a flush let go of its frames: look again
    const FrameId index = *victim;
    if (auto filled = fill(index); !filled.ok()) {
      unclaim_locked(index);
      return err(std::move(filled).error());
    }
    start_stamps_locked(at(index), page_id, stamp);
    install_locked(index, page_id, pins);
    rekey_locked(index, key_of(at(index)));
    return index;
  }
}

Result<FrameId, PoolError> PoolPartition::access_locked(PageId page_id) {
  // A hit only stamps the frame; eviction re-files it when it matters.
  return place_page_locked(
      page_id, 0, /*from_file=*/true, [&](FrameId found) { note_hit_locked(found, page_id); },
      [&](FrameId index) { return load_page_locked(at(index), page_id); });
}

void PoolPartition::start_stamps_locked(Frame& f, PageId page_id, std::uint64_t stamp) {
  std::uint64_t before = 0;
  Evicted& kept = evicted_[slot_of(page_id)];
  if (kept.page == page_id) {
    const std::uint64_t span = burst_span_.load(std::memory_order_relaxed);
    // Read again after the run of its last use: its second use.
    if (stamp - kept.stamp > span) before = kept.stamp;
    kept = Evicted{};
  }
  f.last.store(stamp, std::memory_order_relaxed);
  f.run.store(stamp, std::memory_order_relaxed);
  f.before.store(before, std::memory_order_relaxed);
}

void PoolPartition::install_locked(FrameId frame, PageId page_id, std::uint32_t pins) {
  Frame& f = at(frame);
  page_table_[page_id] = frame;
  if (!table_max_stale_ && (!table_max_ || page_id > *table_max_)) table_max_ = page_id;
  f.page.store(page_id, std::memory_order_release);
  f.pins.store(pins, std::memory_order_release);
  set_hint_locked(page_id, frame);
}

std::optional<PageId> PoolPartition::max_page_locked() {
  if (table_max_stale_) {
    table_max_.reset();
    for (const auto& [id, frame] : page_table_)
      if (!table_max_ || id > *table_max_) table_max_ = id;
    table_max_stale_ = false;
  }
  return table_max_;
}

Result<FrameId, PoolError> PoolPartition::evict_locked(bool may_overflow) {
  // A never-used frame goes first: while there is one, a page read from the
  // file takes it and every cached page stays.
  if (next_unused_ < first_ + frames_.size()) {
    const FrameId unused = next_unused_++;
    Frame& f = at(unused);
    // The pool keeps the frame for every request: none of them holds it.
    const UncountedAllocations pool_memory;
    // Not cleared: every use of a frame writes all of its bytes first (a
    // read of the page or an empty page), so the memory is touched once.
    f.data = memory_.page(unused - first_);
    if (f.data == nullptr) f.data = own_page_locked();
    f.evict_key = 0;
    f.pins.store(kClaimed, std::memory_order_relaxed);
    order_.insert({0, unused});
    return unused;
  }
  // Why a dirty page cannot go: while the log is unusable none is written,
  // and after one write failed the others are not tried by this eviction.
  std::optional<PoolError> unwritable;
  if (auto failure = wal_->failure())
    unwritable = PoolError::wal(
        "no frame can be freed: every unpinned frame holds a change that cannot be written "
        "while the log is unusable (" +
            *failure + ")",
        failure->sys_errno());
  FrameId victim = 0;
  for (;;) {
    // The smallest (key, frame) among the unpinned frames (only clean ones
    // while a dirty page cannot be written: reads go on in the rest).
    bool passed_dirty = false;
    const auto it = next_candidate_locked(order_.begin(), unwritable.has_value(), passed_dirty);
    if (it == order_.end()) {
      if (!passed_dirty) return err(PoolError::no_free_frame());
      if (may_overflow) return add_overflow_locked();
      return err(*unwritable);
    }
    const auto [key, id] = *it;
    Frame& f = at(id);
    // A reader without the mutex may have pinned the frame since, or pinned,
    // stamped and left it: then look again.
    std::uint32_t unpinned = 0;
    if (!f.pins.compare_exchange_strong(unpinned, kClaimed, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      continue;
    if (key_of(f) != key) {
      unclaim_locked(id);
      continue;
    }
    if (f.dirty && f.holds_page()) {
      if (auto written = write_out_locked(f); !written.ok()) {
        unclaim_locked(id);
        unwritable = std::move(written).error();
        continue;
      }
    }
    victim = id;
    break;
  }

  Frame& f = at(victim);
  if (f.holds_page()) {
    const PageId old = f.page_id();
    // Its use is remembered for a while, except the opening's.
    if (burst_span_.load(std::memory_order_relaxed) != kCountOnce)
      evicted_[slot_of(old)] = Evicted{old, f.last.load(std::memory_order_relaxed)};
    page_table_.erase(old);
    if (table_max_ && old == *table_max_) table_max_stale_ = true;
    auto& hint = hint_of(old);
    if (victim - first_ < frames_.size() && hint.load(std::memory_order_relaxed) == victim - first_)
      hint.store(kNoHint, std::memory_order_relaxed);
  }
  f.page.store(kNoPage, std::memory_order_relaxed);
  f.stored.reset();
  drop_clean_copy_locked(f);
  f.file_holds = false;
  f.dirty = false;
  f.last.store(0, std::memory_order_relaxed);
  f.run.store(0, std::memory_order_relaxed);
  f.before.store(0, std::memory_order_relaxed);
  rekey_locked(victim, 0);
  return victim;
}

PoolPartition::PageData* PoolPartition::own_page_locked() {
  owned_pages_.push_back(std::make_unique_for_overwrite<PageData>());
  return owned_pages_.back().get();
}

FrameId PoolPartition::add_overflow_locked() {
  const std::size_t k = overflow_count_.load(std::memory_order_relaxed);
  const auto [chunk, offset] = overflow_place(k);
  // The pool keeps the frame for every request: none of them holds it.
  const UncountedAllocations pool_memory;
  if (offset == 0) {
    // 48 doubling chunks outnumber any memory: the index stays in range.
    overflow_owned_.push_back(std::make_unique<Frame[]>(kOverflowChunk << chunk));
    overflow_chunks_[chunk].store(overflow_owned_.back().get(), std::memory_order_release);
  }
  Frame& f = overflow_at(k);
  f.data = own_page_locked();  // written whole before use
  f.evict_key = 0;
  f.pins.store(kClaimed, std::memory_order_relaxed);
  const FrameId id = overflow_first_ + k * stride_;
  order_.insert({0, id});
  overflow_count_.store(k + 1, std::memory_order_release);
  return id;
}

// ---- Pinning ----

Result<FrameId, PoolError> PoolPartition::fetch_locked(PageId page_id) {
  return place_page_locked(
      page_id, 1, /*from_file=*/true,
      [&](FrameId found) {
        at(found).pins.fetch_add(1, std::memory_order_acquire);
        note_hit_locked(found, page_id);
      },
      [&](FrameId index) { return load_page_locked(at(index), page_id); });
}

Result<std::optional<FrameId>, PoolError> PoolPartition::evict_or_wait_locked(bool may_overflow) {
  auto victim = evict_locked(may_overflow);
  if (victim.ok()) return std::optional<FrameId>(*victim);
  if (victim.error().kind() != PoolError::Kind::NoFreeFrame || writing_back_ == 0)
    return err(std::move(victim).error());
  write_back_done_.wait(mu_, [&] { return writing_back_ == 0; });
  return std::optional<FrameId>();
}

void PoolPartition::unpin_locked(FrameId frame, bool dirty) {
  unpin(frame);
  if (dirty) mark_dirty_locked(frame);
}

Result<FrameId, PoolError> PoolPartition::new_page_locked(PageId page_id) {
  // A new page is in no frame yet: the table is not searched.
  return place_page_locked(page_id, 1, /*from_file=*/false, nullptr, [&](FrameId index) {
    make_empty_locked(index, page_id);
    return Result<void, PoolError>();
  });
}

// ---- Writing out ----

Result<void, PoolError> PoolPartition::flush(Lsn durable_end) {
  std::lock_guard<std::mutex> flushing(flush_mu_);
  // A page on its way to the file: its frame, pinned, and the note its
  // image gets (none for a page without logged changes).
  struct Out {
    FrameId frame;
    PageId page;
    ImageNote note;
    bool written = false;
  };
  std::vector<Out> outs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto due = [&](const Frame& f) {
      return f.dirty && f.holds_page() &&
             page_lsn_of(ConstPageBytes(f.data->data(), kPageSize)) < durable_end;
    };
    // While the log is unusable no image is written, index pages included:
    // a page may hold changes undone in memory only.
    if (auto failure = wal_->failure()) {
      for (const FrameId i : dirty_frames_)
        if (due(at(i)))
          return err(PoolError::wal("page not written: the log is unusable (" + *failure + ")",
                                    failure->sys_errno()));
      return {};
    }
    // Only the listed frames can be dirty; frame order as a walk of the frames.
    std::sort(dirty_frames_.begin(), dirty_frames_.end());
    std::vector<FrameId> still_dirty;
    for (const FrameId i : dirty_frames_) {
      Frame& f = at(i);
      if (due(f)) {
        const auto note = image_note(ConstPageBytes(f.data->data(), kPageSize));
        f.dirty = false;
        // An image the file is known to hold already is not written again:
        // a heap page by its note, a node by the copy made before it changed
        // (a rollback puts back the entries its statement took out).
        const bool held = note ? f.stored == note : same_as_clean_copy_locked(f);
        drop_clean_copy_locked(f);
        if (!held) {
          f.pins.fetch_add(1, std::memory_order_acquire);
          f.writing = true;
          f.file_holds = false;
          outs.push_back(Out{i, f.page_id(), note});
        }
      }
      if (f.dirty)
        still_dirty.push_back(i);
      else
        f.listed_dirty = false;
    }
    dirty_frames_ = std::move(still_dirty);
    listed_any_.store(!dirty_frames_.empty() || !outs.empty(), std::memory_order_release);
    writing_back_ = outs.size();
  }

  // kFlushBatch images at a time are copied under the mutex, then written
  // without it, through one buffer: a flush of thousands of pages (the
  // trees an opening rebuilt) needs no copy of them all in fresh memory,
  // and the buffer kept is small. A page changed since it was chosen is
  // copied as it is now, its note made again from that copy; one changed
  // past what the durable log holds is not written (it is dirty again).
  flush_images_.resize(std::min(outs.size(), kFlushBatch) * kPageSize);
  Result<void, PoolError> result;
  for (std::size_t from = 0; from < outs.size() && result.ok(); from += kFlushBatch) {
    const std::size_t n = std::min(kFlushBatch, outs.size() - from);
    std::vector<bool> copied(n, false);
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (std::size_t k = 0; k < n; ++k) {
        Out& o = outs[from + k];
        const Frame& f = at(o.frame);
        const ConstPageBytes image(f.data->data(), kPageSize);
        if (page_lsn_of(image) >= durable_end) continue;
        std::memcpy(flush_images_.data() + k * kPageSize, image.data(), kPageSize);
        // A change marks its frame dirty: one still clean holds the image
        // its note was made from when it was chosen.
        if (f.dirty) o.note = image_note(image);
        copied[k] = true;
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (!copied[k]) continue;
      Out& o = outs[from + k];
      result = note_and_write(o.page, flush_images_.data() + k * kPageSize, o.note);
      if (!result.ok()) break;
      o.written = true;
    }
  }

  std::unique_lock<std::mutex> lock(mu_);
  for (const Out& o : outs) {
    Frame& f = at(o.frame);
    f.writing = false;
    if (o.written) {
      f.stored = o.note;
      // Changed since its image was copied (dirty again): the file holds an
      // older image, and the frame is written again.
      f.file_holds = !f.dirty;
    } else {
      // Not written, or maybe in part: the page goes out again later.
      f.stored.reset();
      mark_dirty_locked(o.frame);
    }
    unpin(o.frame);
  }
  listed_any_.store(!dirty_frames_.empty(), std::memory_order_release);
  writing_back_ = 0;
  lock.unlock();
  write_back_done_.notify_all();
  return result;
}

// ---- Recovery ----

Result<FrameId, PoolError> PoolPartition::pin_for_recovery_locked(PageId page_id) {
  // An undo in memory while no page can be written needs its pages all the
  // same: they may take overflow frames.
  return place_page_locked(
      page_id, 1, /*from_file=*/true,
      [&](FrameId found) {
        at(found).pins.fetch_add(1, std::memory_order_acquire);
        touch(found);
      },
      [&](FrameId index) { return load_or_create_page_locked(at(index), page_id); });
}

Result<bool, PoolError> PoolPartition::copy_stored_locked(PageId page_id, PageBytes out) {
  bool copied = true;
  MARLIX_TRY(place_page_locked(
      page_id, 0, /*from_file=*/true,
      [&](FrameId found) {
        Frame& f = at(found);
        if (f.dirty) {
          copied = false;
          return;
        }
        std::memcpy(out.data(), f.data->data(), kPageSize);
        note_hit_locked(found, page_id);
      },
      [&](FrameId index) -> Result<void, PoolError> {
        Frame& f = at(index);
        MARLIX_TRY(load_page_locked(f, page_id));
        std::memcpy(out.data(), f.data->data(), kPageSize);
        // Never written, it is rebuilt from the log, starting empty.
        if (std::all_of(f.data->begin(), f.data->end(), [](std::uint8_t b) { return b == 0; })) {
          make_empty_page(*f.data, page_id);
          f.file_holds = false;
        }
        return {};
      }));
  return copied;
}

Result<void, PoolError> PoolPartition::reset_page_locked(PageId page_id) {
  MARLIX_TRY(place_empty_page_locked(page_id, 0));
  return {};
}

Result<FrameId, PoolError> PoolPartition::reuse_page_locked(PageId page_id) {
  return place_empty_page_locked(page_id, 1);
}

Result<FrameId, PoolError> PoolPartition::place_empty_page_locked(PageId page_id,
                                                                  std::uint32_t pins) {
  return place_page_locked(
      page_id, pins, /*from_file=*/false,
      [&](FrameId found) {
        if (pins > 0) at(found).pins.fetch_add(pins, std::memory_order_acquire);
        {
          ExclusiveLatch latch(*this, found);
          make_empty_locked(found, page_id);
        }
        touch(found);
      },
      [&](FrameId index) {
        make_empty_locked(index, page_id);
        return Result<void, PoolError>();
      });
}

}  // namespace marlix::storage
