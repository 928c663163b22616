#include "wal/wal_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

#include "common/private_files.h"
#include "wal/log_file.h"

namespace marlix::wal {

using detail::io_error;

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a waiter's word is used as a futex");

// A waiter of flush_to sleeps until its word leaves kWaiting (0) and returns
// the new value. Spurious wake-ups only loop.
uint32_t wait_for_turn(std::atomic<uint32_t>& word) {
  for (;;) {
    const uint32_t seen = word.load(std::memory_order_acquire);
    if (seen != 0) return seen;
#if defined(__linux__)
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 0u, nullptr,
              nullptr, 0);
#else
    word.wait(0, std::memory_order_acquire);
#endif
  }
}

// Sets a waiter's word and wakes it. The waiter may return, and its word go
// out of scope, as soon as the store is seen: the wake-up that follows then
// finds nobody (or a later sleeper on the same address, which loops), and
// touches no memory of the waiter's.
void hand_turn(std::atomic<uint32_t>& word, uint32_t value) {
  word.store(value, std::memory_order_release);
#if defined(__linux__)
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
#else
  word.notify_one();
#endif
}

}  // namespace

Result<std::shared_ptr<WalManager>, WalError> WalManager::open(
    const std::string& path, const std::function<void(LogRecord&&)>& also) {
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  // Not O_APPEND: records go at the end of the log, which the zero-filled
  // reserve puts before the end of the file.
  const int fd = open_private(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC);
  if (fd < 0) return err(io_error("open " + path));
  // From here the manager owns the descriptor and closes it on every path.
  std::shared_ptr<WalManager> wal(new WalManager(path, fd, 0));
  if (!existed) MARLIX_TRY(detail::sync_parent_dir(path));
  if (::fstat(fd, &st) != 0) return err(io_error("stat " + path));
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  wal->written_end_ = wal->next_lsn_ = wal->flushed_lsn_ = wal->allocated_end_ = length;

  TxnId max_id = 0;
  MARLIX_TRY(
      // Every record is checked whole; only the ids are kept, so row images
      // are not copied out.
      // A damaged tail is cut where the scan stopped, so every record
      // visited belongs to the valid log.
      wal->scan_each_and_cut_from(
          0,
          [&](LogRecord&& r) {
            max_id = std::max(max_id, r.txn_id);
            if (also) also(std::move(r));
          },
          false));

  uint64_t valid_end;
  {
    std::lock_guard lock(wal->mu_);
    valid_end = wal->written_end_;
  }
  // What an earlier run wrote may still sit unsynced in the page cache; the
  // log counts as durable up to its end only after this sync.
  if (valid_end > 0) MARLIX_TRY(detail::full_sync(fd, "sync " + path));
  std::lock_guard lock(wal->mu_);
  wal->next_txn_id_ = max_id + 1;
  wal->written_end_ = wal->next_lsn_ = wal->flushed_lsn_ = valid_end;
  return wal;
}

WalManager::WalManager(std::string path, int fd, uint64_t length)
    : path_(std::move(path)),
      fd_(fd),
      written_end_(length),
      allocated_end_(length),
      next_lsn_(length),
      flushed_lsn_(length) {
  buffer_.reserve(kWalBufferSize);
}

WalManager::~WalManager() {
  // Buffered records are dropped: only what flush_to made durable survives.
  if (fd_ >= 0) ::close(fd_);
}

Result<TxnId, WalError> WalManager::begin_txn() {
  std::lock_guard lock(mu_);
  MARLIX_TRY(check_usable_locked());
  // Taken under mu_ with its Begin appended, so these ids reach the log in
  // order; an id lost to a failed append is never handed out again.
  const TxnId id = next_txn_id_.fetch_add(1, std::memory_order_relaxed);
  LogRecord rec;
  rec.txn_id = id;
  rec.body = LogRecord::Begin{};
  MARLIX_TRY(append_bytes_locked(rec.serialize()));
  return id;
}

Result<TxnId, WalError> WalManager::reserve_txn_id() {
  // Not refused on an unusable log: an id costs no log bytes, and a
  // transaction that only reads must go on when the disk is full. Its first
  // change fails instead, at log_begin.
  return next_txn_id_.fetch_add(1, std::memory_order_relaxed);
}

void WalManager::reserve_ids_below(TxnId first) {
  TxnId seen = next_txn_id_.load(std::memory_order_relaxed);
  while (seen < first &&
         !next_txn_id_.compare_exchange_weak(seen, first, std::memory_order_relaxed)) {
  }
}

Result<Lsn, WalError> WalManager::log_begin(TxnId txn_id) {
  return append_record(txn_id, 0, LogRecord::Begin{});
}

Result<Lsn, WalError> WalManager::commit_txn(TxnId txn_id, Lsn prev_lsn) {
  // Appended under the lock, flushed after it is released: records other
  // threads append in between are made durable by the same sync.
  MARLIX_ASSIGN_OR_RETURN(lsn, append_record(txn_id, prev_lsn, LogRecord::Commit{}));
  MARLIX_TRY(flush_to(lsn));
  return lsn;
}

Result<Lsn, WalError> WalManager::log_commit(TxnId txn_id, Lsn prev_lsn) {
  return append_record(txn_id, prev_lsn, LogRecord::Commit{});
}

Result<Lsn, WalError> WalManager::abort_txn(TxnId txn_id, Lsn prev_lsn) {
  return append_record(txn_id, prev_lsn, LogRecord::Abort{});
}

namespace {

// Each thread's room for the row records it encodes, kept between records.
Bytes& record_room() {
  thread_local Bytes room;
  return room;
}

}  // namespace

Result<Lsn, WalError> WalManager::log_insert(TxnId txn_id, Lsn prev_lsn, PageId page_id,
                                             SlotId slot, std::span<const uint8_t> row) {
  Bytes& room = record_room();
  encode_row_change(room, LogKind::Insert, prev_lsn, txn_id, page_id, slot, row);
  return append_encoded(room);
}

Result<Lsn, WalError> WalManager::log_update(TxnId txn_id, Lsn prev_lsn, PageId page_id,
                                             SlotId slot, std::span<const uint8_t> before,
                                             std::span<const uint8_t> after) {
  return append_record(txn_id, prev_lsn,
                       LogRecord::Update{page_id, slot, Bytes(before.begin(), before.end()),
                                         Bytes(after.begin(), after.end())});
}

Result<Lsn, WalError> WalManager::log_delete(TxnId txn_id, Lsn prev_lsn, PageId page_id,
                                             SlotId slot, std::span<const uint8_t> row) {
  Bytes& room = record_room();
  encode_row_change(room, LogKind::Delete, prev_lsn, txn_id, page_id, slot, row);
  return append_encoded(room);
}

Result<Lsn, WalError> WalManager::log_catalog(TxnId txn_id, Lsn prev_lsn,
                                              std::span<const uint8_t> before,
                                              std::span<const uint8_t> after) {
  return append_record(txn_id, prev_lsn,
                       LogRecord::CatalogChange{Bytes(before.begin(), before.end()),
                                                Bytes(after.begin(), after.end())});
}

Result<Lsn, WalError> WalManager::log_clr(TxnId txn_id, Lsn prev_lsn, PageId page_id, SlotId slot,
                                          Lsn undo_next_lsn, ClrAction action) {
  return log_clr(txn_id, prev_lsn, page_id, slot, undo_next_lsn, action.kind, action.data);
}

Result<Lsn, WalError> WalManager::log_clr(TxnId txn_id, Lsn prev_lsn, PageId page_id, SlotId slot,
                                          Lsn undo_next_lsn, ClrAction::Kind action,
                                          std::span<const uint8_t> data) {
  Bytes& room = record_room();
  encode_clr(room, prev_lsn, txn_id, page_id, slot, undo_next_lsn, action, data);
  return append_encoded(room);
}

Result<Lsn, WalError> WalManager::log_page_link(TxnId txn_id, Lsn prev_lsn, PageId page_id,
                                                PageId next_page_id,
                                                std::span<const uint8_t> table) {
  return append_record(
      txn_id, prev_lsn,
      LogRecord::PageLink{page_id, next_page_id, Bytes(table.begin(), table.end())});
}

Result<Lsn, WalError> WalManager::log_page_image(PageId page_id, Lsn page_lsn, uint32_t crc) {
  return append_record(0, 0, LogRecord::PageImage{page_id, page_lsn, crc});
}

Result<void, WalError> WalManager::write_out() {
  std::lock_guard lock(mu_);
  MARLIX_TRY(check_usable_locked());
  return write_buffer_locked();
}

Result<void, WalError> WalManager::flush_to(Lsn lsn) {
  if (lsn < flushed_lsn_.load(std::memory_order_acquire)) return {};
  std::unique_lock sync_lock(sync_mu_);
  // A sync that ended while this thread waited for the lock may cover `lsn`.
  if (lsn < flushed_lsn_.load(std::memory_order_acquire)) return {};
  if (syncing_) {
    // Each waiter sleeps on its own signal: the sync's end wakes exactly the
    // commits it covers, none of which then waits for a shared lock, and
    // hands the next sync to one of the rest.
    SyncWaiter me{lsn};
    sync_waiters_.push_back(&me);
    sync_lock.unlock();
    if (wait_for_turn(me.state) == SyncWaiter::kCovered) return {};
  } else {
    syncing_ = true;
    sync_lock.unlock();
  }
  auto result = sync_for(lsn);
  end_sync();
  return result;
}

void WalManager::end_sync() {
  std::vector<SyncWaiter*> covered;
  SyncWaiter* next = nullptr;
  {
    std::lock_guard sync_lock(sync_mu_);
    const Lsn flushed = flushed_lsn_.load(std::memory_order_acquire);
    std::erase_if(sync_waiters_, [&](SyncWaiter* w) {
      if (w->lsn >= flushed) return false;
      covered.push_back(w);
      return true;
    });
    if (sync_waiters_.empty()) {
      syncing_ = false;
    } else {
      // A failed sync covers nobody: each waiter then leads in turn and
      // meets the failure itself.
      next = sync_waiters_.front();
      sync_waiters_.erase(sync_waiters_.begin());
    }
  }
  // The next sync's leader first: the disk idles until it runs, while the
  // covered commits only have their replies left to send.
  if (next) hand_turn(next->state, SyncWaiter::kLead);
  for (SyncWaiter* w : covered) hand_turn(w->state, SyncWaiter::kCovered);
}

Result<void, WalError> WalManager::sync_for(Lsn lsn) {
  // This thread syncs for everything appended so far. The sync runs without
  // mu_: appends (and the buffer pool) go on while the disk works, and queue
  // for the next sync.
  Lsn target;
  {
    std::lock_guard lock(mu_);
    MARLIX_TRY(check_usable_locked());
    if (lsn < flushed_lsn_.load(std::memory_order_relaxed) ||
        flushed_lsn_.load(std::memory_order_relaxed) == next_lsn_)
      return {};
    MARLIX_TRY(write_buffer_locked());
    target = next_lsn_;
  }
  auto synced = detail::full_sync(fd_, "sync " + path_);
  std::lock_guard lock(mu_);
  if (!synced.ok()) return err(poison_locked(synced.error()));
  MARLIX_TRY(check_usable_locked());
  if (target > flushed_lsn_.load(std::memory_order_relaxed))
    flushed_lsn_.store(target, std::memory_order_release);
  return {};
}

Lsn WalManager::flushed_lsn() const { return flushed_lsn_.load(std::memory_order_acquire); }

Lsn WalManager::next_lsn() const {
  std::lock_guard lock(mu_);
  return next_lsn_;
}

Result<std::vector<LogRecord>, WalError> WalManager::scan_from(Lsn offset) {
  std::vector<LogRecord> records;
  MARLIX_TRY(scan_each_from(offset, [&](LogRecord&& r) { records.push_back(std::move(r)); }));
  return records;
}

Result<void, WalError> WalManager::scan_each_from(Lsn offset,
                                                  const std::function<void(LogRecord&&)>& visit,
                                                  std::optional<Lsn> end_limit, CheckedRead read) {
  uint64_t end;
  {
    std::lock_guard lock(mu_);
    end = written_end_;
  }
  if (end_limit) end = std::min(end, *end_limit);
  // Bytes past `end` may belong to a record another thread is writing right
  // now; they are not looked at, and nothing is cut. The log's own
  // descriptor serves: a rollback scans on every call, and opening, measuring
  // and closing the file each time cost more than its few records.
  MARLIX_TRY(detail::scan_open_file_each(fd_, offset, end, visit, read));
  return {};
}

Result<std::optional<LogRecord>, WalError> WalManager::read_at(Lsn lsn,
                                                               std::optional<Lsn> end_limit) {
  uint64_t end;
  {
    std::lock_guard lock(mu_);
    end = written_end_;
  }
  if (end_limit) end = std::min(end, *end_limit);
  return detail::read_record_at(fd_, lsn, end);
}

std::optional<Error> WalManager::failure() const {
  // Asked on every statement and page write: a usable log answers without
  // the lock that appends take.
  if (!poisoned_flag_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mu_);
  return poisoned_;
}

void WalManager::fail(const Error& cause) {
  std::lock_guard lock(mu_);
  if (poisoned_) return;
  poison_locked(WalError::io(cause, cause.sys_errno()));
  poisoned_ = poisoned_->with_access(cause.access());
}

Result<void, WalError> WalManager::scan_each_with_unwritten_from(
    Lsn offset, const std::function<void(LogRecord&&)>& visit) {
  uint64_t end;
  Bytes unwritten;
  {
    std::lock_guard lock(mu_);
    end = written_end_;
    unwritten = buffer_;  // a failed write leaves the buffer whole
  }
  if (offset < end) MARLIX_TRY(detail::scan_open_file_each(fd_, offset, end, visit));
  // The buffer holds whole records laid end to end from `end`.
  size_t at = 0;
  while (unwritten.size() - at >= kRecordOverhead) {
    const uint8_t* h = unwritten.data() + at;
    const size_t len = kRecordOverhead + (size_t{h[17]} | size_t{h[18]} << 8 | size_t{h[19]} << 16 |
                                          size_t{h[20]} << 24);
    if (len > unwritten.size() - at) break;
    auto record = LogRecord::deserialize(end + at, std::span<const uint8_t>(h, len));
    if (!record.ok()) return err(record.error());
    if (end + at >= offset) visit(std::move(record).value());
    at += len;
  }
  return {};
}

Result<std::vector<LogRecord>, WalError> WalManager::scan_and_cut_from(Lsn offset) {
  std::vector<LogRecord> records;
  MARLIX_TRY(
      scan_each_and_cut_from(offset, [&](LogRecord&& r) { records.push_back(std::move(r)); }));
  return records;
}

Result<void, WalError> WalManager::scan_each_and_cut_from(
    Lsn offset, const std::function<void(LogRecord&&)>& visit, bool row_bytes) {
  std::lock_guard lock(mu_);
  MARLIX_TRY(check_usable_locked());
  MARLIX_TRY(write_buffer_locked());
  MARLIX_ASSIGN_OR_RETURN(stop, detail::scan_file_each(path_, offset, std::nullopt, visit,
                                                       CheckedRead{kAllKinds, false, row_bytes}));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return err(io_error("stat " + path_));
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  if (stop < length && stop >= offset) {
    // Nothing but zeros after the last record: the reserve, kept.
    MARLIX_ASSIGN_OR_RETURN(reserve, detail::is_zero_range(fd_, stop, length));
    if (reserve) {
      written_end_ = next_lsn_ = flushed_lsn_ = stop;
      allocated_end_ = length;
      return {};
    }
    // Damage that a later sync covered is not a torn tail: cutting there
    // would drop committed changes (and pages already written with them).
    MARLIX_ASSIGN_OR_RETURN(synced, detail::find_sync_past_damage(path_, stop, length));
    if (synced)
      return err(WalError::corrupt_record(
          "page " + std::to_string(synced->image.page_id) +
          " of the page file cannot be rebuilt from the log: the log is damaged at byte " +
          std::to_string(stop) +
          ", before its valid end (the page was written with changes up to byte " +
          std::to_string(synced->image.page_lsn) + ", noted at byte " +
          std::to_string(synced->note_at) +
          ", after the log was synced past the damage); nothing was cut or written"));
    // A torn or corrupt record: it and everything after it go. The cut is
    // synced, so all that remains is durable.
    MARLIX_TRY(truncate_wal_tail(path_, stop));
    tail_cut_ = TailCut{stop, length - stop};
    written_end_ = next_lsn_ = flushed_lsn_ = allocated_end_ = stop;
  }
  return {};
}

Result<Lsn, WalError> WalManager::append_record(TxnId txn_id, Lsn prev_lsn, LogRecord::Body body) {
  // A record's bytes do not depend on its LSN, so the encoding and its
  // checksum are done before the lock; under it the bytes are only copied.
  LogRecord rec;
  rec.prev_lsn = prev_lsn;
  rec.txn_id = txn_id;
  rec.body = std::move(body);
  const Bytes bytes = rec.serialize();
  std::lock_guard lock(mu_);
  MARLIX_TRY(check_usable_locked());
  return append_bytes_locked(bytes);
}

Result<Lsn, WalError> WalManager::append_encoded(const Bytes& bytes) {
  std::lock_guard lock(mu_);
  MARLIX_TRY(check_usable_locked());
  return append_bytes_locked(bytes);
}

Result<Lsn, WalError> WalManager::append_bytes_locked(const Bytes& bytes) {
  const Lsn lsn = next_lsn_;
  if (bytes.size() > kWalBufferSize - buffer_.size()) MARLIX_TRY(write_buffer_locked());
  if (bytes.size() >= kWalBufferSize) {
    MARLIX_TRY(write_at_end_locked(bytes.data(), bytes.size()));
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  next_lsn_ += bytes.size();
  if (buffer_.size() == kWalBufferSize) MARLIX_TRY(write_buffer_locked());
  return lsn;
}

Result<void, WalError> WalManager::write_buffer_locked() {
  if (buffer_.empty()) return {};
  MARLIX_TRY(write_at_end_locked(buffer_.data(), buffer_.size()));
  buffer_.clear();
  return {};
}

Result<void, WalError> WalManager::write_at_end_locked(const uint8_t* data, size_t n) {
  (void)reserve_locked(written_end_ + n);
  if (auto w = detail::pwrite_all(fd_, data, n, written_end_); !w.ok())
    return err(poison_locked(w.error()));
  written_end_ += n;
  allocated_end_ = std::max(allocated_end_, written_end_);
  return {};
}

Result<void, WalError> WalManager::reserve_locked(uint64_t end) {
  constexpr uint64_t kMinStep = 64 * 1024;
  constexpr uint64_t kMaxStep = 8 * 1024 * 1024;
  constexpr uint64_t kPage = 4096;
  if (end <= allocated_end_ || end < next_reserve_try_) return {};
  const uint64_t step = std::clamp(allocated_end_, kMinStep, kMaxStep);
  const uint64_t target = (end + step + kPage - 1) / kPage * kPage;
  // Zeros written, not just allocated: on ext4 a write into allocated but
  // unwritten space changes the file's block map, which the sync then
  // writes as well.
  static const std::vector<uint8_t> zeros(1024 * 1024, 0);
  for (uint64_t at = allocated_end_; at < target;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), target - at));
    if (auto w = detail::pwrite_all(fd_, zeros.data(), n, at); !w.ok()) {
      // A full disk: the zeros go again, and records extend the file.
      (void)::ftruncate(fd_, static_cast<off_t>(allocated_end_));
      next_reserve_try_ = end + step;
      return err(w.error());
    }
    at += n;
  }
  allocated_end_ = target;
  return {};
}

Result<void, WalError> WalManager::reserve_room() {
  std::lock_guard lock(mu_);
  MARLIX_TRY(check_usable_locked());
  next_reserve_try_ = 0;
  return reserve_locked(written_end_ + 1);
}

Result<void, WalError> WalManager::check_usable_locked() const {
  if (poisoned_)
    return err(WalError::io(
        "log unusable after an earlier failure (" + *poisoned_ + "); reopen the database",
        poisoned_->sys_errno()));
  return {};
}

WalError WalManager::poison_locked(const WalError& cause) {
  poisoned_ = Error::io(cause.sys_errno(), cause.text()).with_access(Error::Access::kLogWrite);
  poisoned_flag_.store(true, std::memory_order_release);
  cut_to_durable_end_locked();
  return cause;
}

void WalManager::cut_to_durable_end_locked() {
  const uint64_t durable = flushed_lsn_.load(std::memory_order_relaxed);
  if (written_end_ > durable) {
    // The records past the durable end are still needed to undo their
    // transactions in memory: they go back to the front of the buffer,
    // which then holds whole records laid end to end from the new end.
    Bytes tail(static_cast<size_t>(written_end_ - durable));
    size_t got = 0;
    while (got < tail.size()) {
      const ssize_t r =
          ::pread(fd_, tail.data() + got, tail.size() - got, static_cast<off_t>(durable + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // After a short read (a device error) the records stay where they were
    // counted: the in-memory undo then misses the ones cut, and the reopen
    // undoes their transactions from the log.
    if (got == tail.size()) {
      buffer_.insert(buffer_.begin(), tail.begin(), tail.end());
      written_end_ = durable;
    }
  }
  // Cut even when no record lies past the durable end: a write that failed
  // half-way may have put bytes there, and the zeros of the reserve go too.
  allocated_end_ = durable;
  Result<void, WalError> cut = {};
  if (::ftruncate(fd_, static_cast<off_t>(durable)) != 0)
    cut = err(io_error("cut " + path_ + " back to its durable end"));
  else
    cut = detail::full_sync(fd_, "sync " + path_ + " after cutting it back to its durable end");
  if (cut.ok()) {
    cut_failure_.reset();
    return;
  }
  cut_failure_ = cut.error();
  if (!cut_failure_told_ && on_failed_cut_) {
    cut_failure_told_ = true;
    on_failed_cut_(Error::io(cut_failure_->sys_errno(), cut_failure_->text()));
  }
}

Result<void, WalError> WalManager::settle_failure() {
  std::lock_guard lock(mu_);
  if (!poisoned_ || !cut_failure_) return {};
  cut_to_durable_end_locked();
  if (cut_failure_) return err(*cut_failure_);
  return {};
}

std::optional<Error> WalManager::failed_cut() const {
  if (!poisoned_flag_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mu_);
  if (!cut_failure_) return std::nullopt;
  return Error::io(cut_failure_->sys_errno(), cut_failure_->text());
}

void WalManager::on_failed_cut(std::function<void(const Error&)> observer) {
  std::lock_guard lock(mu_);
  on_failed_cut_ = std::move(observer);
}

Result<void, WalError> truncate_wal_tail(const std::string& path, uint64_t length) {
  const int fd = open_private(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC);
  if (fd < 0) return err(io_error("open " + path));
  Result<void, WalError> result;
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    result = err(io_error("truncate " + path));
  } else {
    result = detail::full_sync(fd, "sync " + path);
  }
  ::close(fd);
  return result;
}

}  // namespace marlix::wal
