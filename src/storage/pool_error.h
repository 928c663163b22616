// PoolError: the typed failure of the buffer pool. Callers above the pool pass
// on its display text (to_string) without a prefix.
#pragma once

#include <string>

namespace marlix::storage {

class PoolError {
 public:
  enum class Kind { Io, NoFreeFrame, Wal, Recovery };

  // A default error is an Io error without text; needed by Result<void, PoolError>.
  PoolError() = default;

  static PoolError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static PoolError no_free_frame() { return {Kind::NoFreeFrame, {}}; }
  // `text` is the log error's display text.
  static PoolError wal(std::string text) { return {Kind::Wal, std::move(text)}; }
  static PoolError recovery(std::string text) { return {Kind::Recovery, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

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

  bool operator==(const PoolError&) const = default;

 private:
  PoolError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::Io;
  std::string text_;
};

}  // namespace marlix::storage
