/*
 * Builds WAL errors through one factory per kind, each setting only the fields its kind uses, and
 * renders them as text; checksum messages show both values in fixed-width hex.
 */
#include "wal/wal_error.h"

#include <cstdio>

namespace marlix::wal {
namespace {

std::string hex32(uint32_t v) {
  char buf[16];
  // "0x" plus eight digits plus the terminator fits in 16 bytes; 255 gives "0x000000ff".
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace

WalError WalError::io(std::string text, int sys_errno) {
  WalError e;
  e.kind_ = Kind::Io;
  e.text_ = std::move(text);
  e.sys_errno_ = sys_errno;
  return e;
}

WalError WalError::corrupt_record(std::string text) {
  WalError e;
  e.kind_ = Kind::CorruptRecord;
  e.text_ = std::move(text);
  return e;
}

WalError WalError::checksum_mismatch(uint64_t lsn, uint32_t expected, uint32_t got) {
  WalError e;
  e.kind_ = Kind::ChecksumMismatch;
  e.lsn_ = lsn;
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

WalError WalError::unexpected_eof() {
  WalError e;
  e.kind_ = Kind::UnexpectedEof;
  return e;
}

std::string WalError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return "WAL I/O: " + text_;
    case Kind::CorruptRecord:
      return "corrupt record: " + text_;
    case Kind::ChecksumMismatch:
      return "CRC mismatch at LSN " + std::to_string(lsn_) + ": expected " + hex32(expected_) +
             " got " + hex32(got_);
    case Kind::UnexpectedEof:
      return "unexpected EOF in WAL";
  }
  // Reached only for a kind value outside the enumerators, which falls back to the I/O text.
  return "WAL I/O: " + text_;
}

}  // namespace marlix::wal
