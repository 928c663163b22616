// LogReadAhead: a stretch of a log file read ahead of its scan on a thread
// of its own, in chunks of whole records whose length and checksum that
// thread has checked, so that a scan's reader only decodes. Internal to the
// module (log_file.cpp's scan of a long stretch).
//
// Guarantees:
// - Chunks come in file order and tile [offset, stop): each starts where the
//   one before it ended, at a record, and holds only whole records that fit
//   before `end` and (unless the scan trusts them) match their checksum.
//   `stop` is where the first record that does not ends, or `end`: the
//   place the scan of one thread checking record after record stops at.
// - A chunk is the read window (kWindow bytes) or less, except one that
//   holds a single record longer than that.
// - A file shorter than `end`, or a failed read, ends the chunks at the
//   record the read was for; the failure comes with the last chunk.
// - Records of kinds the scan steps over unread (CheckedRead::kinds) are not
//   checksummed, as the scan does not check them either.
// - Reads go through pread only, as the rest of the log's reads do.
// - At most kChunks chunks are read ahead of the one the reader holds; the
//   thread ends once the chunks end or when the read-ahead is destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "wal/log_record.h"
#include "wal/wal_error.h"

namespace marlix::wal::detail {

class LogReadAhead {
 public:
  static constexpr size_t kWindow = 1 << 20;
  static constexpr size_t kChunks = 4;

  struct Chunk {
    uint64_t start = 0;
    std::span<const uint8_t> records;  // whole records that passed the checks
    bool last = false;                 // no chunk follows
    std::optional<WalError> failure;   // a failed read, on the last chunk
  };

  // Starts the thread; none when it cannot be started (the caller reads
  // the stretch itself).
  static std::unique_ptr<LogReadAhead> start(int fd, uint64_t offset, uint64_t end,
                                             CheckedRead read);
  ~LogReadAhead();
  LogReadAhead(const LogReadAhead&) = delete;
  LogReadAhead& operator=(const LogReadAhead&) = delete;

  // The next chunk, once it is read; valid until release(). Not called
  // again after the last chunk.
  const Chunk& next();
  // Gives the chunk next() returned back for reading ahead.
  void release();

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    Chunk chunk;
  };

  LogReadAhead(int fd, uint64_t offset, uint64_t end, CheckedRead read);
  void run();
  // Reads and checks the chunk at `at` into `slot`; where the next starts.
  uint64_t fill(Slot& slot, uint64_t at);
  // Whether the record at the start of `bytes` passes the checks.
  bool passes(std::span<const uint8_t> bytes) const;

  const int fd_;
  const uint64_t offset_;
  const uint64_t end_;
  const CheckedRead read_;
  Slot slots_[kChunks];
  std::mutex mu_;
  std::condition_variable changed_;
  size_t filled_ = 0;      // under mu_: chunks read so far
  size_t released_ = 0;    // under mu_: chunks given back
  bool stopping_ = false;  // under mu_: the reader is gone
  std::thread thread_;
};

}  // namespace marlix::wal::detail
