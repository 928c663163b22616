#include "storage/buffer_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/private_files.h"
#include "storage/page.h"
#include "storage/page_redo.h"
#include "wal/crc32c.h"

namespace marlix::storage {

namespace {

std::string errno_text() { return std::strerror(errno); }

std::uint64_t page_offset(PageId page_id) {
  return static_cast<std::uint64_t>(page_id) * kPageSize;
}

// Gives `data` fresh zeroed bytes with the empty heap header of `page_id`.
void make_empty_page(std::array<std::uint8_t, kPageSize>& data, PageId page_id) {
  data.fill(0);
  Page(PageBytes(data)).init(page_id);
}

}  // namespace

std::size_t default_pool_frames() {
  constexpr std::size_t kMin = 256;
  constexpr std::size_t kMax = 32768;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kMin;
  const std::uint64_t bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  return std::clamp<std::size_t>(static_cast<std::size_t>(bytes / 16 / kPageSize), kMin, kMax);
}

// ---- Frame ----

void BufferPool::Frame::record_access(std::uint64_t stamp) {
  if (history_len == 2) {
    history[0] = history[1];
    history[1] = stamp;
  } else {
    history[history_len++] = stamp;
  }
}

// ---- Opening ----

BufferPool::BufferPool(int fd, std::size_t capacity, std::shared_ptr<wal::WalManager> wal)
    : fd_(fd), wal_(std::move(wal)), frames_(capacity) {}

BufferPool::~BufferPool() { ::close(fd_); }

Result<std::shared_ptr<BufferPool>, PoolError> BufferPool::open(
    const std::string& path, std::size_t capacity, std::shared_ptr<wal::WalManager> wal) {
  const int fd = open_private(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC);
  if (fd < 0) return err(PoolError::io(path + ": " + errno_text()));
  return std::shared_ptr<BufferPool>(new BufferPool(fd, capacity, std::move(wal)));
}

// ---- File access ----

Result<std::uint64_t, PoolError> BufferPool::file_length_locked() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return err(PoolError::io(errno_text()));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void, PoolError> BufferPool::load_page_locked(Frame& frame, PageId page_id) {
  std::size_t done = 0;
  while (done < kPageSize) {
    const ssize_t n = ::pread(fd_, frame.data->data() + done, kPageSize - done,
                              static_cast<off_t>(page_offset(page_id) + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(PoolError::io(errno_text()));
    if (n == 0)
      return err(PoolError::io("page " + std::to_string(page_id) +
                               " lies beyond the end of the page file"));
    done += static_cast<std::size_t>(n);
  }
  frame.page_id = page_id;
  frame.dirty = false;
  frame.stored.reset();
  return {};
}

Result<bool, PoolError> BufferPool::read_stored_page(PageId page_id, PageBytes out) {
  std::lock_guard<std::mutex> lock(mu_);
  MARLIX_ASSIGN_OR_RETURN(length, file_length_locked());
  if (length < page_offset(page_id) + kPageSize) return false;
  std::size_t done = 0;
  while (done < kPageSize) {
    const ssize_t n = ::pread(fd_, out.data() + done, kPageSize - done,
                              static_cast<off_t>(page_offset(page_id) + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(PoolError::io(errno_text()));
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Result<void, PoolError> BufferPool::load_or_create_page_locked(Frame& frame, PageId page_id) {
  MARLIX_ASSIGN_OR_RETURN(length, file_length_locked());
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
  frame.page_id = page_id;
  frame.dirty = false;
  frame.stored.reset();
  return {};
}

Result<void, PoolError> BufferPool::write_frame_locked(Frame& frame) {
  if (!frame.page_id) return {};
  // While the log is unusable no image is written, index pages included: a
  // page may hold changes undone in memory only (see TransactionManager).
  if (auto failure = wal_->failure())
    return err(PoolError::wal("page not written: the log is unusable (" + *failure + ")"));
  const ConstPageBytes image(frame.data->data(), kPageSize);
  const Lsn lsn = page_lsn_of(image);
  std::optional<std::pair<Lsn, std::uint32_t>> written;
  if (lsn != 0) {
    // A page with logged changes: its image is noted in the log first. The
    // note need not be durable before the write: an image without a durable
    // note is rebuilt from the log at the next opening.
    written.emplace(lsn, wal::crc32c(image));
    if (frame.stored == written) {
      frame.dirty = false;
      return {};
    }
    auto noted = wal_->log_page_image(*frame.page_id, lsn, written->second);
    if (!noted.ok()) return err(PoolError::wal(noted.error().to_string()));
  }
  std::size_t done = 0;
  while (done < kPageSize) {
    const ssize_t n = ::pwrite(fd_, frame.data->data() + done, kPageSize - done,
                               static_cast<off_t>(page_offset(*frame.page_id) + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      frame.stored.reset();  // the file may hold part of the image
      return err(PoolError::io(n < 0 ? errno_text() : "short write"));
    }
    done += static_cast<std::size_t>(n);
  }
  frame.dirty = false;
  frame.stored = written;
  return {};
}

// ---- Eviction ----

void BufferPool::pin_locked(FrameId frame) {
  Frame& f = frames_[frame];
  if (f.pin_count++ == 0) f.parked = evictable_.extract({f.evict_key, frame});
}

void BufferPool::release_locked(FrameId frame) {
  Frame& f = frames_[frame];
  if (f.pin_count == 0 || --f.pin_count != 0) return;
  f.evict_key = f.key();
  if (f.parked) {
    f.parked.value() = {f.evict_key, frame};
    evictable_.insert(std::move(f.parked));
  } else {
    evictable_.insert({f.evict_key, frame});
  }
}

void BufferPool::rekey_locked(FrameId frame, std::uint64_t key) {
  Frame& f = frames_[frame];
  if (key == f.evict_key) return;
  auto node = evictable_.extract({f.evict_key, frame});
  f.evict_key = key;
  if (node) {
    node.value() = {key, frame};
    evictable_.insert(std::move(node));
  } else {
    evictable_.insert({key, frame});
  }
}

void BufferPool::touch_locked(FrameId frame, std::uint64_t stamp) {
  Frame& f = frames_[frame];
  f.record_access(stamp);
  if (f.pin_count == 0) rekey_locked(frame, f.key());
}

Result<FrameId, PoolError> BufferPool::access_locked(PageId page_id) {
  const std::uint64_t stamp = ++clock_;
  if (auto it = page_table_.find(page_id); it != page_table_.end()) {
    touch_locked(it->second, stamp);
    return it->second;
  }
  MARLIX_ASSIGN_OR_RETURN(index, evict_locked());
  MARLIX_TRY(load_page_locked(frames_[index], page_id));
  map_page_locked(page_id, index);
  touch_locked(index, stamp);
  return index;
}

void BufferPool::map_page_locked(PageId page_id, FrameId frame) {
  page_table_[page_id] = frame;
  if (!table_max_stale_ && (!table_max_ || page_id > *table_max_)) table_max_ = page_id;
}

Result<FrameId, PoolError> BufferPool::evict_locked() {
  // The smallest (key, index) among the unpinned frames: the ordered ones,
  // and the first never-used frame, which has key 0.
  const bool unused_first =
      next_unused_ < frames_.size() &&
      (evictable_.empty() || std::pair<std::uint64_t, FrameId>{0, next_unused_} < *evictable_.begin());
  if (!unused_first && evictable_.empty()) return err(PoolError::no_free_frame());
  if (unused_first) {
    const FrameId victim = next_unused_++;
    Frame& f = frames_[victim];
    f.data = std::make_unique<PageData>();
    f.evict_key = 0;
    evictable_.insert({0, victim});
    return victim;
  }
  // A dirty page cannot be written while the log is unusable: reads go on
  // in the clean frames.
  FrameId victim = evictable_.begin()->second;
  if (wal_->failure()) {
    auto it = evictable_.begin();
    while (it != evictable_.end() && frames_[it->second].dirty && frames_[it->second].page_id) ++it;
    if (it == evictable_.end()) return err(PoolError::no_free_frame());
    victim = it->second;
  }

  Frame& f = frames_[victim];
  if (f.dirty && f.page_id) {
    const Lsn lsn = page_lsn_of(ConstPageBytes(f.data->data(), kPageSize));
    if (!(lsn < wal_->flushed_lsn())) {
      auto flushed = wal_->flush_to(lsn);
      if (!flushed.ok()) return err(PoolError::wal(flushed.error().to_string()));
    }
    MARLIX_TRY(write_frame_locked(f));
  }
  if (f.page_id) {
    page_table_.erase(*f.page_id);
    if (table_max_ && *f.page_id == *table_max_) table_max_stale_ = true;
  }
  f.page_id.reset();
  f.stored.reset();
  f.dirty = false;
  f.history_len = 0;
  rekey_locked(victim, 0);
  return victim;
}

// ---- Pinning ----

Result<FrameId, PoolError> BufferPool::fetch(PageId page_id) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::uint64_t stamp = ++clock_;
  if (auto it = page_table_.find(page_id); it != page_table_.end()) {
    pin_locked(it->second);
    frames_[it->second].record_access(stamp);
    return it->second;
  }
  MARLIX_ASSIGN_OR_RETURN(index, evict_locked());
  Frame& f = frames_[index];
  MARLIX_TRY(load_page_locked(f, page_id));
  pin_locked(index);
  f.record_access(stamp);
  map_page_locked(page_id, index);
  return index;
}

void BufferPool::unpin(FrameId frame, bool dirty) {
  std::lock_guard<std::mutex> lock(mu_);
  (void)frame_at(frame);
  release_locked(frame);
  if (dirty) mark_dirty_locked(frame);
}

Result<NewPage, PoolError> BufferPool::new_page() {
  std::lock_guard<std::mutex> lock(mu_);
  const std::uint64_t stamp = ++clock_;
  MARLIX_ASSIGN_OR_RETURN(length, file_length_locked());
  // A page allocated but not yet written is still cached (its frame is dirty,
  // so eviction writes it), so no id is handed out twice.
  std::uint64_t next = length / kPageSize;
  if (table_max_stale_) {
    table_max_.reset();
    for (const auto& [id, frame] : page_table_)
      if (!table_max_ || id > *table_max_) table_max_ = id;
    table_max_stale_ = false;
  }
  if (table_max_) next = std::max<std::uint64_t>(next, *table_max_ + std::uint64_t{1});
  if (next >= kNoPage) return err(PoolError::io("the page file has no page ids left"));
  const auto page_id = static_cast<PageId>(next);

  MARLIX_ASSIGN_OR_RETURN(index, evict_locked());
  Frame& f = frames_[index];
  make_empty_page(*f.data, page_id);
  f.page_id = page_id;
  f.stored.reset();
  pin_locked(index);
  mark_dirty_locked(index);
  f.history_len = 0;
  f.record_access(stamp);
  map_page_locked(page_id, index);
  return NewPage{page_id, index};
}

// ---- Writing out ----

Result<void, PoolError> BufferPool::flush_all() {
  std::lock_guard<std::mutex> lock(mu_);
  const Lsn durable_end = wal_->flushed_lsn();
  // Only the listed frames can be dirty; frame order as a walk of the pool.
  std::sort(dirty_frames_.begin(), dirty_frames_.end());
  std::vector<FrameId> still_dirty;
  for (std::size_t k = 0; k < dirty_frames_.size(); ++k) {
    const FrameId i = dirty_frames_[k];
    Frame& f = frames_[i];
    if (f.dirty && f.page_id && page_lsn_of(ConstPageBytes(f.data->data(), kPageSize)) < durable_end) {
      if (auto written = write_frame_locked(f); !written.ok()) {
        still_dirty.insert(still_dirty.end(), dirty_frames_.begin() + static_cast<std::ptrdiff_t>(k),
                           dirty_frames_.end());
        dirty_frames_ = std::move(still_dirty);
        return written;
      }
    }
    if (f.dirty)
      still_dirty.push_back(i);
    else
      f.listed_dirty = false;
  }
  dirty_frames_ = std::move(still_dirty);
  return {};
}

// ---- Recovery operations ----

Result<FrameId, PoolError> BufferPool::pin_for_recovery_locked(PageId page_id) {
  const std::uint64_t stamp = ++clock_;
  FrameId index;
  if (auto it = page_table_.find(page_id); it != page_table_.end()) {
    index = it->second;
  } else {
    MARLIX_ASSIGN_OR_RETURN(victim, evict_locked());
    MARLIX_TRY(load_or_create_page_locked(frames_[victim], page_id));
    map_page_locked(page_id, victim);
    index = victim;
  }
  pin_locked(index);
  frames_[index].record_access(stamp);
  return index;
}

template <class Apply>
Result<void, PoolError> BufferPool::recover_locked(Lsn lsn, PageId page_id, Apply&& apply) {
  std::lock_guard<std::mutex> lock(mu_);
  MARLIX_ASSIGN_OR_RETURN(index, pin_for_recovery_locked(page_id));
  Frame& f = frames_[index];
  Page page(PageBytes(f.data->data(), kPageSize));
  bool ok = true;
  // A change the page already has leaves its frame as it was: a clean frame
  // then needs no write, and no new image note.
  if (page.page_lsn() < lsn) {
    ok = apply(page);
    if (ok) {
      page.set_lsn(lsn);
      mark_dirty_locked(index);
    }
  }
  release_locked(index);
  if (!ok)
    return err(PoolError::recovery("could not apply WAL record at lsn " + std::to_string(lsn) +
                                   " to page " + std::to_string(page_id)));
  return {};
}

Result<void, PoolError> BufferPool::reset_page(PageId page_id) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::uint64_t stamp = ++clock_;
  FrameId index;
  if (auto it = page_table_.find(page_id); it != page_table_.end()) {
    index = it->second;
  } else {
    MARLIX_ASSIGN_OR_RETURN(victim, evict_locked());
    map_page_locked(page_id, victim);
    index = victim;
  }
  Frame& f = frames_[index];
  make_empty_page(*f.data, page_id);
  f.page_id = page_id;
  f.stored.reset();
  mark_dirty_locked(index);
  touch_locked(index, stamp);
  return {};
}

Result<void, PoolError> BufferPool::recover_insert(Lsn lsn, PageId page_id, SlotId slot,
                                                   std::span<const std::uint8_t> row) {
  return recover_locked(lsn, page_id, [&](Page& page) { return redo_insert(page, slot, row); });
}

Result<void, PoolError> BufferPool::recover_update(Lsn lsn, PageId page_id, SlotId slot,
                                                   std::span<const std::uint8_t> image) {
  return recover_locked(lsn, page_id, [&](Page& page) { return redo_update(page, slot, image); });
}

Result<void, PoolError> BufferPool::recover_delete(Lsn lsn, PageId page_id, SlotId slot) {
  return recover_locked(lsn, page_id, [&](Page& page) { return redo_delete(page, slot); });
}

Result<void, PoolError> BufferPool::recover_link(Lsn lsn, PageId page_id, PageId next_page_id) {
  return recover_locked(lsn, page_id,
                        [&](Page& page) { return redo_link(page, next_page_id); });
}

}  // namespace marlix::storage
