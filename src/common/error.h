// Error: the error of a Result, a message and what caused it. The message is
// the text callers pass on and clients read; the cause says whether an
// operating-system call failed and with which errno, so that a caller decides
// on a failure's kind (a full disk) and never on what its text contains.
// Invariant: kind() is kIo exactly when sys_errno() is not 0.
// Where the layer that met a failure knows which access to a database's
// files it was (a read or a write of the log or of a page), the error
// carries that too (access()), so that what a client is told says what
// failed, whatever the message's own words.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace marlix {

// It is the message itself, so that a text error of any layer is one without
// a cause; a message built anew from it (prefix + error) has none either:
// with_prefix keeps the cause where a caller only adds where it happened.
class Error : public std::string {
 public:
  enum class Kind : unsigned char { kOther, kIo, kMemoryLimit };
  enum class Access : unsigned char { kNone, kLogRead, kLogWrite, kPageRead, kPageWrite };

  Error() = default;
  // Explicit: a string becomes an Error only where a caller asks, so that
  // `cond ? text : error` is a string.
  explicit Error(std::string message) : std::string(std::move(message)) {}
  Error(const char* message) : std::string(message) {}

  // A failed system call: `sys_errno` is its errno, `message` already says it.
  static Error io(int sys_errno, std::string message) {
    Error e{std::move(message)};
    if (sys_errno != 0) {
      e.kind_ = Kind::kIo;
      e.sys_errno_ = sys_errno;
    }
    return e;
  }
  // The call that just failed: `prefix` and the text of the current errno.
  static Error io_errno(const std::string& prefix) {
    const int e = errno;
    return io(e, prefix + std::strerror(e));
  }
  // A failure the standard library reports as an error code; only the
  // generic and system categories hold errno values.
  static Error io(std::error_code ec, const std::string& prefix) {
    const bool errno_value =
        ec.category() == std::generic_category() || ec.category() == std::system_category();
    return io(errno_value ? ec.value() : 0, prefix + ec.message());
  }

  // A statement that would hold more memory than the server's limit allows
  // (memory_limit.h): its callers stop at once rather than read on.
  static Error memory_limit(std::string message) {
    Error e{std::move(message)};
    e.kind_ = Kind::kMemoryLimit;
    return e;
  }

  Kind kind() const { return kind_; }
  int sys_errno() const { return sys_errno_; }
  Access access() const { return access_; }
  const std::string& message() const { return *this; }

  // The device or the user's quota has no room left.
  bool disk_full() const {
    return kind_ == Kind::kIo && (sys_errno_ == ENOSPC || sys_errno_ == EDQUOT);
  }

  // "prefix" + message, with this error's cause.
  Error with_prefix(const std::string& prefix) const {
    Error e = io(sys_errno_, prefix + message());
    e.access_ = access_;
    return e;
  }
  // `message` instead, with this error's cause.
  Error with_message(std::string message) const {
    Error e = io(sys_errno_, std::move(message));
    e.access_ = access_;
    return e;
  }
  // This error, as a failed `access` to a database's files.
  Error with_access(Access access) const {
    Error e = *this;
    e.access_ = access;
    return e;
  }

 private:
  Kind kind_ = Kind::kOther;
  int sys_errno_ = 0;
  Access access_ = Access::kNone;
};

}  // namespace marlix
