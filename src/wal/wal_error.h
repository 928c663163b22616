// WalError: the typed failure of the log records and the log manager. The
// log manager gives Io, and CorruptRecord only when its cutting scan finds
// damage before the log's valid end; the decode kinds mark where the valid
// log ends.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace marlix::wal {

class WalError {
 public:
  enum class Kind { Io, CorruptRecord, ChecksumMismatch, UnexpectedEof };

  // A default error is an Io error without text; needed by Result<void, WalError>.
  WalError() = default;

  // `sys_errno`: the failed call's errno, 0 when no system call failed.
  static WalError io(std::string text, int sys_errno = 0);
  static WalError corrupt_record(std::string text);
  // `expected` is the CRC computed over the bytes, `got` the stored value.
  static WalError checksum_mismatch(uint64_t lsn, uint32_t expected, uint32_t got);
  static WalError unexpected_eof();

  Kind kind() const { return kind_; }
  // The I/O error's text (Io) or the corruption text (CorruptRecord).
  const std::string& text() const { return text_; }
  uint64_t lsn() const { return lsn_; }
  uint32_t expected() const { return expected_; }
  uint32_t got() const { return got_; }
  int sys_errno() const { return sys_errno_; }

  // Display text, e.g. "CRC mismatch at LSN 25: expected 0x0000abcd got 0x12345678".
  std::string to_string() const;
  // The display text with the failed call's errno.
  Error to_error() const { return Error::io(sys_errno_, to_string()); }

  bool operator==(const WalError&) const = default;

 private:
  Kind kind_ = Kind::Io;
  std::string text_;
  uint64_t lsn_ = 0;
  uint32_t expected_ = 0;
  uint32_t got_ = 0;
  int sys_errno_ = 0;
};

}  // namespace marlix::wal
