#include "storage/pool_partition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "storage/page.h"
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

Result<std::uint64_t, PoolError> file_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(PoolError::io(errno_text()));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

void PoolPartition::Frame::record_access(std::uint64_t stamp) {
  if (history_len == 2) {
    history[0] = history[1];
    history[1] = stamp;
  } else {
    history[history_len++] = stamp;
  }
}

PoolPartition::PoolPartition(FrameId first, std::size_t count, int fd, wal::WalManager* wal)
    : first_(first), fd_(fd), wal_(wal), frames_(count), next_unused_(first) {}

// ---- File access ----

Result<void, PoolError> PoolPartition::load_page_locked(Frame& frame, PageId page_id) {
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
  frame.page_id = page_id;
  frame.dirty = false;
  frame.stored.reset();
  return {};
}

Result<void, PoolError> PoolPartition::write_frame_locked(Frame& frame) {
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

void PoolPartition::pin_locked(FrameId frame) {
  Frame& f = at(frame);
  if (f.pin_count++ == 0) f.parked = evictable_.extract({f.evict_key, frame});
}

void PoolPartition::release_locked(FrameId frame) {
  Frame& f = at(frame);
  if (f.pin_count == 0 || --f.pin_count != 0) return;
  f.evict_key = f.key();
  if (f.parked) {
    f.parked.value() = {f.evict_key, frame};
    evictable_.insert(std::move(f.parked));
  } else {
    evictable_.insert({f.evict_key, frame});
  }
}

void PoolPartition::rekey_locked(FrameId frame, std::uint64_t key) {
  Frame& f = at(frame);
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

void PoolPartition::refresh_order_locked(bool all) {
  if (all) {
    for (FrameId id = first_; id < next_unused_; ++id)
      if (at(id).pin_count == 0) rekey_locked(id, at(id).key());
    return;
  }
  while (!evictable_.empty()) {
    const auto [key, frame] = *evictable_.begin();
    const std::uint64_t now = at(frame).key();
    if (now == key) return;
    rekey_locked(frame, now);
  }
}

Result<FrameId, PoolError> PoolPartition::access_locked(PageId page_id) {
  const std::uint64_t stamp = ++clock_;
  if (auto it = page_table_.find(page_id); it != page_table_.end()) {
    // A hit only stamps the frame; eviction re-files it when it matters.
    at(it->second).record_access(stamp);
    return it->second;
  }
  MARLIX_ASSIGN_OR_RETURN(index, evict_locked());
  MARLIX_TRY(load_page_locked(at(index), page_id));
  map_page_locked(page_id, index);
  at(index).record_access(stamp);
  return index;
}

void PoolPartition::map_page_locked(PageId page_id, FrameId frame) {
  page_table_[page_id] = frame;
  if (!table_max_stale_ && (!table_max_ || page_id > *table_max_)) table_max_ = page_id;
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

Result<FrameId, PoolError> PoolPartition::evict_locked() {
  const bool log_failed = wal_->failure().has_value();
  refresh_order_locked(/*all=*/log_failed);
  // The smallest (key, frame) among the unpinned frames: the ordered ones,
  // and the first never-used frame, which has key 0.
  const FrameId end = first_ + frames_.size();
  const bool unused_first =
      next_unused_ < end &&
      (evictable_.empty() || std::pair<std::uint64_t, FrameId>{0, next_unused_} < *evictable_.begin());
  if (!unused_first && evictable_.empty()) return err(PoolError::no_free_frame());
  if (unused_first) {
    const FrameId victim = next_unused_++;
    Frame& f = at(victim);
    f.data = std::make_unique<PageData>();
    f.evict_key = 0;
    evictable_.insert({0, victim});
    return victim;
  }
  // A dirty page cannot be written while the log is unusable: reads go on
  // in the clean frames.
  FrameId victim = evictable_.begin()->second;
  if (log_failed) {
    auto it = evictable_.begin();
    while (it != evictable_.end() && at(it->second).dirty && at(it->second).page_id) ++it;
    if (it == evictable_.end()) return err(PoolError::no_free_frame());
    victim = it->second;
  }

  Frame& f = at(victim);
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

Result<FrameId, PoolError> PoolPartition::fetch_locked(PageId page_id) {
  const std::uint64_t stamp = ++clock_;
  if (auto it = page_table_.find(page_id); it != page_table_.end()) {
    pin_locked(it->second);
    at(it->second).record_access(stamp);
    return it->second;
  }
  MARLIX_ASSIGN_OR_RETURN(index, evict_locked());
  Frame& f = at(index);
  MARLIX_TRY(load_page_locked(f, page_id));
  pin_locked(index);
  f.record_access(stamp);
  map_page_locked(page_id, index);
  return index;
}

void PoolPartition::unpin_locked(FrameId frame, bool dirty) {
  release_locked(frame);
  if (dirty) mark_dirty_locked(frame);
}

Result<FrameId, PoolError> PoolPartition::new_page_locked(PageId page_id) {
  const std::uint64_t stamp = ++clock_;
  MARLIX_ASSIGN_OR_RETURN(index, evict_locked());
  Frame& f = at(index);
  make_empty_page(*f.data, page_id);
  f.page_id = page_id;
  f.stored.reset();
  pin_locked(index);
  mark_dirty_locked(index);
  f.history_len = 0;
  f.record_access(stamp);
  map_page_locked(page_id, index);
  return index;
}

// ---- Writing out ----

Result<void, PoolError> PoolPartition::flush_locked(Lsn durable_end) {
  // Only the listed frames can be dirty; frame order as a walk of the frames.
  std::sort(dirty_frames_.begin(), dirty_frames_.end());
  std::vector<FrameId> still_dirty;
  for (std::size_t k = 0; k < dirty_frames_.size(); ++k) {
    const FrameId i = dirty_frames_[k];
    Frame& f = at(i);
    if (f.dirty && f.page_id && page_lsn_of(ConstPageBytes(f.data->data(), kPageSize)) < durable_end) {
      if (auto written = write_frame_locked(f); !written.ok()) {
        still_dirty.insert(still_dirty.end(), dirty_frames_.begin() + static_cast<std::ptrdiff_t>(k),
                           dirty_frames_.end());
        dirty_frames_ = std::move(still_dirty);
        listed_any_.store(!dirty_frames_.empty(), std::memory_order_release);
        return written;
      }
    }
    if (f.dirty)
      still_dirty.push_back(i);
    else
      f.listed_dirty = false;
  }
  dirty_frames_ = std::move(still_dirty);
  listed_any_.store(!dirty_frames_.empty(), std::memory_order_release);
  return {};
}

// ---- Recovery ----

Result<FrameId, PoolError> PoolPartition::pin_for_recovery_locked(PageId page_id) {
  const std::uint64_t stamp = ++clock_;
  FrameId index;
  if (auto it = page_table_.find(page_id); it != page_table_.end()) {
    index = it->second;
  } else {
    MARLIX_ASSIGN_OR_RETURN(victim, evict_locked());
    MARLIX_TRY(load_or_create_page_locked(at(victim), page_id));
    map_page_locked(page_id, victim);
    index = victim;
  }
  pin_locked(index);
  at(index).record_access(stamp);
  return index;
}

Result<void, PoolError> PoolPartition::reset_page_locked(PageId page_id) {
  const std::uint64_t stamp = ++clock_;
  FrameId index;
  if (auto it = page_table_.find(page_id); it != page_table_.end()) {
    index = it->second;
  } else {
    MARLIX_ASSIGN_OR_RETURN(victim, evict_locked());
    map_page_locked(page_id, victim);
    index = victim;
  }
  Frame& f = at(index);
  make_empty_page(*f.data, page_id);
  f.page_id = page_id;
  f.stored.reset();
  mark_dirty_locked(index);
  f.record_access(stamp);
  return {};
}

}  // namespace marlix::storage
