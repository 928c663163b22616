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

namespace marlix::storage {

namespace {

std::uint64_t page_offset(PageId page_id) {
  return static_cast<std::uint64_t>(page_id) * kPageSize;
}

}  // namespace

std::size_t default_pool_frames() {
  constexpr std::size_t kMin = 256;
  constexpr std::size_t kMax = 32768;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kMin;
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  return std::clamp<std::size_t>(static_cast<std::size_t>(bytes / 16 / kPageSize), kMin, kMax);
}

// ---- Opening ----

BufferPool::BufferPool(int fd, std::size_t capacity, std::shared_ptr<wal::WalManager> wal)
    : fd_(fd), wal_(std::move(wal)), capacity_(capacity) {
  const std::size_t count = capacity >= kPartitionMinFrames ? kPartitions : 1;
  frames_per_part_ = std::max<std::size_t>(capacity / count, 1);
  for (std::size_t p = 0; p < count; ++p) {
    const FrameId first = p * frames_per_part_;
    const std::size_t frames = p + 1 == count ? capacity - first : frames_per_part_;
    parts_.push_back(
        std::make_unique<PoolPartition>(first, frames, count, capacity + p, fd_, wal_.get()));
  }
}

BufferPool::~BufferPool() { ::close(fd_); }

Result<std::shared_ptr<BufferPool>, PoolError> BufferPool::open(
    const std::string& path, std::size_t capacity, std::shared_ptr<wal::WalManager> wal) {
  const int fd = open_private(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC);
  if (fd < 0) return err(PoolError::io_errno(path + ": "));
  return std::shared_ptr<BufferPool>(new BufferPool(fd, capacity, std::move(wal)));
}

// ---- Pinning ----

Result<FrameId, PoolError> BufferPool::fetch(PageId page_id) {
  PoolPartition& part = partition_of_page(page_id);
  if (auto frame = part.pin_cached(page_id)) {
    part.touch(*frame);
    return *frame;
  }
  std::lock_guard<std::mutex> lock(part.mu());
  return part.fetch_locked(page_id);
}

void BufferPool::unpin(FrameId frame, bool dirty) {
  PoolPartition& part = partition_of_frame(frame);
  if (!dirty) return part.unpin(frame);
  std::lock_guard<std::mutex> lock(part.mu());
  part.unpin_locked(frame, dirty);
}

Result<NewPage, PoolError> BufferPool::new_page() {
  std::lock_guard<std::mutex> alloc(alloc_mu_);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return err(PoolError::io_errno());
  // A page allocated but not yet written is still cached (its frame is dirty,
  // so eviction writes it), so no id is handed out twice. Only new_page, under
  // alloc_mu_, caches a page beyond the file's end once recovery is over, so
  // the largest cached id cannot grow while this runs.
  std::uint64_t next = static_cast<std::uint64_t>(st.st_size) / kPageSize;
  for (auto& part : parts_) {
    std::lock_guard<std::mutex> lock(part->mu());
    if (auto max = part->max_page_locked())
      next = std::max<std::uint64_t>(next, *max + std::uint64_t{1});
  }
  if (next >= kNoPage) return err(PoolError::io("the page file has no page ids left"));
  const auto page_id = static_cast<PageId>(next);
  PoolPartition& part = partition_of_page(page_id);
  std::lock_guard<std::mutex> lock(part.mu());
  MARLIX_ASSIGN_OR_RETURN(frame, part.new_page_locked(page_id));
  return NewPage{page_id, frame};
}

Result<FrameId, PoolError> BufferPool::reuse_page(PageId page_id) {
  PoolPartition& part = partition_of_page(page_id);
  std::lock_guard<std::mutex> lock(part.mu());
  return part.reuse_page_locked(page_id);
}

void BufferPool::add_spare_index_pages(const std::vector<PageId>& pages) {
  std::lock_guard<std::mutex> lock(spare_mu_);
  spare_index_pages_.insert(spare_index_pages_.end(), pages.begin(), pages.end());
}

std::optional<PageId> BufferPool::take_spare_index_page() {
  std::lock_guard<std::mutex> lock(spare_mu_);
  if (spare_index_pages_.empty()) return std::nullopt;
  const PageId page_id = spare_index_pages_.back();
  spare_index_pages_.pop_back();
  return page_id;
}

// ---- Writing out ----

Result<void, PoolError> BufferPool::flush_all() {
  const Lsn durable_end = wal_->flushed_lsn();
  bool flushed = false;
  for (auto& part : parts_) {
    // Most partitions hold nothing dirty after a small commit; their mutex,
    // which every reader of their pages takes, is left alone.
    if (!part->may_hold_dirty()) continue;
    MARLIX_TRY(part->flush(durable_end));
    flushed = true;
  }
  // Without the notes, the next opening could not trust the last pages
  // written and would rebuild each from the whole log. A failed write is
  // the log's own failure, met by its next append or sync.
  if (flushed && !wal_->failure()) (void)wal_->write_out();
  return {};
}

// ---- Recovery operations ----

Result<bool, PoolError> BufferPool::read_stored_page(PageId page_id, PageBytes out) {
  PoolPartition& part = partition_of_page(page_id);
  std::lock_guard<std::mutex> lock(part.mu());
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return err(PoolError::io_errno());
  if (static_cast<std::uint64_t>(st.st_size) < page_offset(page_id) + kPageSize) return false;
  // Read into the cache, where redo and the scans after it find the page.
  MARLIX_ASSIGN_OR_RETURN(copied, part.copy_stored_locked(page_id, out));
  if (copied) return true;
  // Its frame holds changes the file lacks: the file's bytes, read aside.
  std::size_t done = 0;
  while (done < kPageSize) {
    const ssize_t n = ::pread(fd_, out.data() + done, kPageSize - done,
                              static_cast<off_t>(page_offset(page_id) + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(PoolError::read_failed());
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  pages_read_aside_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

template <class Apply>
Result<void, PoolError> BufferPool::recover(Lsn lsn, PageId page_id, Apply&& apply) {
  PoolPartition& part = partition_of_page(page_id);
  std::lock_guard<std::mutex> lock(part.mu());
  MARLIX_ASSIGN_OR_RETURN(index, part.pin_for_recovery_locked(page_id));
  Page page(PageBytes(part.data(index), kPageSize));
  bool ok = true;
  // A change the page already has leaves its frame as it was: a clean frame
  // then needs no write, and no new image note.
  if (page.page_lsn() < lsn) {
    PoolPartition::ExclusiveLatch latch(part, index);
    ok = apply(page);
    if (ok) {
      page.set_lsn(lsn);
      part.mark_dirty_locked(index);
    }
  }
  part.unpin_locked(index, false);
  if (!ok)
    return err(PoolError::recovery("could not apply WAL record at lsn " + std::to_string(lsn) +
                                   " to page " + std::to_string(page_id)));
  return {};
}

Result<void, PoolError> BufferPool::reset_page(PageId page_id) {
  PoolPartition& part = partition_of_page(page_id);
  std::lock_guard<std::mutex> lock(part.mu());
  return part.reset_page_locked(page_id);
}

Result<void, PoolError> BufferPool::recover_insert(Lsn lsn, PageId page_id, SlotId slot,
                                                   std::span<const std::uint8_t> row) {
  return recover(lsn, page_id, [&](Page& page) { return redo_insert(page, slot, row); });
}

Result<void, PoolError> BufferPool::recover_insert_each(PageId page_id,
                                                        std::span<const PutBack> rows,
                                                        std::size_t& done) {
  done = 0;
  if (rows.empty()) return {};
  PoolPartition& part = partition_of_page(page_id);
  std::lock_guard<std::mutex> lock(part.mu());
  MARLIX_ASSIGN_OR_RETURN(index, part.pin_for_recovery_locked(page_id));
  Page page(PageBytes(part.data(index), kPageSize));
  // The live rows, found by a search as more come back: worth sorting them
  // for several rows, not for one or two (a walk of the entries each).
  LiveRows live;
  LiveRows* const search = rows.size() >= kSearchedPutBacks ? &live : nullptr;
  Result<void, PoolError> out;
  {
    PoolPartition::ExclusiveLatch latch(part, index);
    for (; done < rows.size(); ++done) {
      const PutBack& r = rows[done];
      // As recover(): a change the page already has is passed over.
      if (!(page.page_lsn() < r.lsn)) continue;
      if (!redo_insert(page, r.slot, r.row, search)) {
        out = err(PoolError::recovery("could not apply WAL record at lsn " + std::to_string(r.lsn) +
                                      " to page " + std::to_string(page_id)));
        break;
      }
      page.set_lsn(r.lsn);
      part.mark_dirty_locked(index);
    }
  }
  part.unpin_locked(index, false);
  return out;
}

Result<void, PoolError> BufferPool::recover_update(Lsn lsn, PageId page_id, SlotId slot,
                                                   std::span<const std::uint8_t> image) {
  return recover(lsn, page_id, [&](Page& page) { return redo_update(page, slot, image); });
}

Result<void, PoolError> BufferPool::recover_delete(Lsn lsn, PageId page_id, SlotId slot) {
  return recover(lsn, page_id, [&](Page& page) { return redo_delete(page, slot); });
}

Result<void, PoolError> BufferPool::recover_link(Lsn lsn, PageId page_id, PageId next_page_id) {
  return recover(lsn, page_id, [&](Page& page) { return redo_link(page, next_page_id); });
}

}  // namespace marlix::storage
