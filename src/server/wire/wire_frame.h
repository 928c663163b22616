// Frames of the JSON wire protocol: a 4-byte big-endian length, then that
// many bytes. Reads and writes carry on over short transfers and EINTR;
// writes never raise SIGPIPE. A read with a deadline gives up when the whole
// frame has not arrived by then. Stateless; safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/memory_charge.h"

namespace marlix::server {

enum class FrameStatus {
  kOk,
  kClosed,    // end of stream or a read error, also in the middle of a frame
  kTooLong,   // the length field is above the limit; the body was not read
  kTimedOut,  // the deadline passed before the frame was complete
  kRefused,   // the memory limit could not cover the body; its rest was not read
  kStalled,   // the peer kept a request that held the overdraft waiting, and
              // the limit could not take it (allocation_account.h)
};

struct FrameRead {
  FrameStatus status = FrameStatus::kClosed;
  std::string body;     // the frame's bytes when status is kOk
  uint32_t length = 0;  // the length field, once it has been read
  uint32_t unread = 0;  // kRefused: the bytes of the body left unread
};

using FrameDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Reads one frame whose length is at most `max_length` from a blocking
// socket. The body grows as bytes arrive, so a length field alone never
// reserves the memory it announces.
FrameRead read_frame(int fd, uint32_t max_length, FrameDeadline deadline = std::nullopt);

// Reads and drops up to `n` bytes, in small steps; stops early at the end of
// the stream, a read error or the deadline.
void discard_bytes(int fd, size_t n, FrameDeadline deadline);

// The frames of one connection, read through a small buffer so that a short
// frame (length and body) usually comes in with one receive call. Frames,
// statuses and limits are read_frame's; bytes past the frame stay buffered
// for the next one. Not thread-safe: one session thread reads.
class FrameReader {
 public:
  // The buffer is the connection's, made by its first read, inside the
  // first request: what the session keeps counts it.
  explicit FrameReader(int fd);

  // With `charge`, a body longer than what is buffered is taken at the
  // full size its length field announces, counted there against the
  // server's memory limit before its bytes are read (grown as they came,
  // its earlier copies would stay with the allocator uncounted); past the
  // limit the read stops with kRefused, leaving the body for discard().
  // With `own_pages` (frames before sign-in), the body instead grows as its
  // bytes arrive, in pages of its own, handed back to the system when
  // freed, and is copied into the result only once whole: a flood of peers
  // that announce long frames and close leaves nothing with the allocator.
  // Without either, the body grows as its bytes arrive.
  FrameRead read(uint32_t max_length, FrameDeadline deadline = std::nullopt,
                 MemoryCharge* charge = nullptr, bool own_pages = false);
  // discard_bytes, taking buffered bytes first.
  void discard(size_t n, FrameDeadline deadline);

 private:
  // One receive into the buffer's room after the unread bytes.
  FrameStatus fill(const FrameDeadline& deadline);
  size_t buffered() const { return end_ - begin_; }

  const int fd_;
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  size_t end_ = 0;
};

// Writes the length and the body, a small body joined to it in the thread's
// kept buffer, a larger one gathered with it from where it is (no copy);
// false when the body does not fit the 32-bit length field or a write fails.
bool write_frame(int fd, std::string_view body);

// The 4-byte big-endian length field of `n`.
std::string encode_frame_length(uint32_t n);

}  // namespace marlix::server
