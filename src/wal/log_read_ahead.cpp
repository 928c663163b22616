// LogReadAhead: the log read and checked ahead of its scan.
#include "wal/log_read_ahead.h"

#include <algorithm>
#include <system_error>

#include "wal/log_file.h"

namespace marlix::wal::detail {

// The thread is handed a raw pointer to the object. That is sound only because the destructor sets
// stopping_ and joins before any member goes away. If std::thread cannot start, the returned null
// destroys the object while thread_ is not joinable, so the destructor's join is skipped.
std::unique_ptr<LogReadAhead> LogReadAhead::start(int fd, uint64_t offset, uint64_t end,
                                                  CheckedRead read) {
  std::unique_ptr<LogReadAhead> ahead(new LogReadAhead(fd, offset, end, read));
  try {
    ahead->thread_ = std::thread([a = ahead.get()] { a->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return ahead;
}

LogReadAhead::LogReadAhead(int fd, uint64_t offset, uint64_t end, CheckedRead read)
    : fd_(fd), offset_(offset), end_(end), read_(read) {}

LogReadAhead::~LogReadAhead() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Slot released_ % kChunks can be read outside the lock. run() only writes slot filled_ % kChunks,
// and only while fewer than kChunks chunks are unreleased, so it never writes a slot between
// released_ and filled_.
const LogReadAhead::Chunk& LogReadAhead::next() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return filled_ > released_; });
  return slots_[released_ % kChunks].chunk;
}

void LogReadAhead::release() {
  {
    std::lock_guard lock(mu_);
    ++released_;
  }
  changed_.notify_all();
}

// `at` carries the file offset from one fill to the next. The thread returns after the chunk
// marked last, or when it sees stopping_ while waiting for a free slot. A destroyed reader
// therefore waits for at most the fill already in progress.
void LogReadAhead::run() {
  for (uint64_t at = offset_;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopping_ || filled_ - released_ < kChunks; });
      if (stopping_) return;
      slot = &slots_[filled_ % kChunks];
    }
    at = fill(*slot, at);
    const bool last = slot->chunk.last;
    {
      std::lock_guard lock(mu_);
      ++filled_;
    }
    changed_.notify_all();
    if (last) return;
  }
}

uint64_t LogReadAhead::fill(Slot& slot, uint64_t at) {
  Chunk& c = slot.chunk;
  c = Chunk{at, {}, false, std::nullopt};
  // Reads [at, at + n) into the slot; false (the chunks end) when it fails.
  auto read_in = [&](size_t n) {
    if (slot.capacity < n) {
      slot.data = std::make_unique_for_overwrite<uint8_t[]>(n);
      slot.capacity = n;
    }
    auto got = pread_exact(fd_, at, slot.data.get(), n);
    if (!got.ok()) c.failure = std::move(got).error();
    c.last = !got.ok() || !*got;
    return !c.last;
  };
  size_t len = static_cast<size_t>(std::min<uint64_t>(kWindow, end_ - at));
  // A failed or short first read leaves an empty last chunk at `at`, with any error in c.failure.
  if (!read_in(len)) return at;
  size_t q = 0;
  for (;;) {
    const uint64_t p = at + q;
    if (end_ - p < kRecordOverhead) {
      c.last = true;
      break;
    }
    // The end_ test runs first, so a tail too short for a header ends the chunks. A header that
    // only crosses the window's end (say, one starting 10 bytes before the 1 MiB mark) instead
    // starts the next chunk.
    if (q + kRecordOverhead > len) break;  // the next chunk starts at this record
    const uint8_t* h = slot.data.get() + q;
    const uint64_t payload_len =
        uint64_t{h[17]} | uint64_t{h[18]} << 8 | uint64_t{h[19]} << 16 | uint64_t{h[20]} << 24;
    if (payload_len > end_ - p - kRecordOverhead) {
      c.last = true;
      break;
    }
    const size_t whole = kRecordOverhead + static_cast<size_t>(payload_len);
    if (q + whole > len) {
      // Only a record at q == 0 is reread at its full length. Because payload_len was bounded by
      // end_, whole > len can only happen when len is kWindow.
      if (q > 0) break;
      // Longer than the window: a chunk of its own, read whole.
      if (!read_in(whole)) return at;
      len = whole;
    }
    if (!passes(std::span<const uint8_t>(slot.data.get() + q, whole))) {
      c.last = true;
      break;
    }
    q += whole;
  }
  c.records = std::span<const uint8_t>(slot.data.get(), q);
  return at + q;
}

bool LogReadAhead::passes(std::span<const uint8_t> bytes) const {
  // Kinds the scan steps over pass unchecked; otherwise trust_checksums or a matching CRC lets the
  // record through.
  if (read_.steps_over(bytes[16])) return true;
  return read_.trust_checksums || LogRecord::checksum_matches(bytes);
}

}  // namespace marlix::wal::detail
