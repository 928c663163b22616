// PoolError: the typed failure of the buffer pool. Callers above the pool pass
// on its display text without a prefix, with the failed call's errno
// (to_error).
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "common/error.h"

namespace marlix::storage {

class PoolError {
 public:
  enum class Kind { Io, NoFreeFrame, Wal, Recovery };

  // A default error is an Io error without text; needed by Result<void, PoolError>.
  PoolError() = default;

  // `sys_errno`: the failed call's errno, 0 when no system call failed.
  static PoolError io(std::string text, int sys_errno = 0) {
    return {Kind::Io, std::move(text), sys_errno};
  }
  // The call that just failed: `prefix` and the text of the current errno.
  static PoolError io_errno(const std::string& prefix = {}) {
    const int e = errno;
    return io(prefix + std::strerror(e), e);
  }
  // A read, or a write, of a page in the page file that just failed.
  static PoolError read_failed() { return io_errno().as(Error::Access::kPageRead); }
  static PoolError write_failed() { return io_errno().as(Error::Access::kPageWrite); }
  // This error, as a failed `access` to the page file.
  PoolError as(Error::Access access) && {
    access_ = access;
    return std::move(*this);
  }
  static PoolError no_free_frame() { return {Kind::NoFreeFrame, {}}; }
  // `text` is the log error's display text, `sys_errno` its errno.
  static PoolError wal(std::string text, int sys_errno = 0) {
    return {Kind::Wal, std::move(text), sys_errno};
  }
  static PoolError recovery(std::string text) { return {Kind::Recovery, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int sys_errno() const { return sys_errno_; }
  Error::Access access() const { return access_; }

  std::string to_string() const {
    switch (kind_) {
      case Kind::Io:
        return "buffer pool I/O: " + text_;
      case Kind::NoFreeFrame:
        return "all buffer pool frames are pinned";
      case Kind::Wal:
        return "WAL error during eviction: " + text_;
      case Kind::Recovery:
        return "recovery error: " + text_;
    }
    return text_;
  }
  // The display text with the failed call's errno and access.
  Error to_error() const { return Error::io(sys_errno_, to_string()).with_access(access_); }

  bool operator==(const PoolError&) const = default;

 private:
  PoolError(Kind kind, std::string text, int sys_errno = 0)
      : kind_(kind), text_(std::move(text)), sys_errno_(sys_errno) {}

  Kind kind_ = Kind::Io;
  std::string text_;
  int sys_errno_ = 0;
  Error::Access access_ = Error::Access::kNone;
};

}  // namespace marlix::storage
