#include "server/wire/wire_frame.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "common/allocation_account.h"
#include "common/memory_limit.h"
#include "common/page_allocator.h"

namespace marlix::server {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes read per step of a large body.
constexpr size_t kReadChunk = 1 << 20;
// The room a body first gets: it doubles from there as its bytes arrive, so
// that a body received in part holds about the bytes received (and is
// counted so against the memory limit).
constexpr size_t kFirstRoom = 16 * 1024;
// A FrameReader's receive size: a request of a few kilobytes in one call.
constexpr size_t kBufferSize = 16 * 1024;
// The most a thread keeps of its last small reply's buffer: each session
// has a thread, which keeps it while the session is idle.
constexpr size_t kKeptReplyRoom = 2 * 1024;

// A body in pages of its own (FrameReader::read with own_pages).
using PageString = std::basic_string<char, std::char_traits<char>, PageAllocator<char>>;

// Waits until `fd` is readable or the deadline passes; a request that
// would wait holding the overdraft moves it within the limit first.
FrameStatus wait_readable(int fd, const FrameDeadline& deadline) {
  if (!hold_before_waiting_on(fd, POLLIN).ok()) return FrameStatus::kStalled;
  if (!deadline) return FrameStatus::kOk;
  for (;;) {
    auto now = Clock::now();
    if (now >= *deadline) return FrameStatus::kTimedOut;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    pollfd p{fd, POLLIN, 0};
    int r =
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
    if (r > 0) return FrameStatus::kOk;
    if (r < 0 && errno != EINTR) return FrameStatus::kClosed;
  }
}

// Reads exactly `n` bytes onto the end of `out`. Unless it was given its
// full size, the string grows as bytes arrive, doubling from kFirstRoom,
// so that a peer that announces a long frame and sends little of it makes
// the server hold little (before sign-in, in pages of its own).
// With `charge`, each growth is counted there first; kRefused when the limit
// cannot cover it.
template <class Bytes>
FrameStatus read_exact(int fd, size_t n, Bytes& out, const FrameDeadline& deadline,
                       MemoryCharge* charge = nullptr) {
  while (n > 0) {
    if (FrameStatus ready = wait_readable(fd, deadline); ready != FrameStatus::kOk) return ready;
    if (out.size() == out.capacity()) {
      const size_t grow = out.capacity() < kFirstRoom ? kFirstRoom : out.size();
      const size_t room = out.size() + std::min(n, grow);
      if (charge != nullptr && (!make_room_for(room - out.capacity()).ok() ||
                                !charge->add(room - out.capacity()).ok())) {
        charge->remove(room - out.capacity());
        return FrameStatus::kRefused;
      }
      out.reserve(room);
      if (charge != nullptr && out.capacity() > room) (void)charge->add(out.capacity() - room);
    }
    size_t step = std::min({n, kReadChunk, out.capacity() - out.size()});
    size_t at = out.size();
    out.resize(at + step);
    ssize_t got = ::recv(fd, out.data() + at, step, 0);
    if (got < 0 && errno == EINTR) {
      out.resize(at);
      continue;
    }
    if (got <= 0) return FrameStatus::kClosed;
    out.resize(at + static_cast<size_t>(got));
    n -= static_cast<size_t>(got);
  }
  return FrameStatus::kOk;
}

// False on a failed send, or when the peer keeps a reply that holds the
// overdraft waiting and the limit cannot take it.
// Sends `first` then `second` as one stream, gathered into each send: no
// copy joins them.
bool write_all(int fd, std::string_view first, std::string_view second = {}) {
  while (!first.empty() || !second.empty()) {
    iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                       {const_cast<char*>(second.data()), second.size()}};
    msghdr message{};
    message.msg_iov = first.empty() ? pieces + 1 : pieces;
    message.msg_iovlen = first.empty() ? 1 : 2;
    // Holding the overdraft, a send that would wait is told apart first.
    const bool over = current_request_holds_overdraft();
    ssize_t put = ::sendmsg(fd, &message, over ? MSG_NOSIGNAL | MSG_DONTWAIT : MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && over && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!hold_before_waiting_on(fd, POLLOUT).ok()) return false;
      continue;
    }
    if (put <= 0) return false;
    const size_t sent = static_cast<size_t>(put);
    const size_t of_first = std::min(sent, first.size());
    first.remove_prefix(of_first);
    second.remove_prefix(sent - of_first);
  }
  return true;
}

}  // namespace

std::string encode_frame_length(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

FrameRead read_frame(int fd, uint32_t max_length, FrameDeadline deadline) {
  FrameRead r;
  std::string header;
  r.status = read_exact(fd, 4, header, deadline);
  if (r.status != FrameStatus::kOk) return r;
  uint32_t length = 0;
  for (char c : header) length = (length << 8) | static_cast<unsigned char>(c);
  r.length = length;
  if (length > max_length) {
    r.status = FrameStatus::kTooLong;
    return r;
  }
  r.status = read_exact(fd, length, r.body, deadline);
  if (r.status != FrameStatus::kOk) r.body.clear();
  return r;
}

void discard_bytes(int fd, size_t n, FrameDeadline deadline) {
  char buffer[16384];
  while (n > 0) {
    if (wait_readable(fd, deadline) != FrameStatus::kOk) return;
    ssize_t got = ::recv(fd, buffer, std::min(n, sizeof buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    n -= static_cast<size_t>(got);
  }
}

FrameReader::FrameReader(int fd) : fd_(fd) {}

FrameStatus FrameReader::fill(const FrameDeadline& deadline) {
  // Made by the first request, whose account counts it: kept past it, it
  // counts to what the session keeps.
  if (!buf_) buf_.reset(new char[kBufferSize]);
  // The unread bytes (less than a frame header here) move to the front.
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    if (FrameStatus ready = wait_readable(fd_, deadline); ready != FrameStatus::kOk) return ready;
    const ssize_t got = ::recv(fd_, buf_.get() + end_, kBufferSize - end_, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return FrameStatus::kClosed;
    end_ += static_cast<size_t>(got);
    return FrameStatus::kOk;
  }
}

FrameRead FrameReader::read(uint32_t max_length, FrameDeadline deadline, MemoryCharge* charge,
                            bool own_pages) {
  FrameRead r;
  while (buffered() < 4) {
    r.status = fill(deadline);
    if (r.status != FrameStatus::kOk) return r;
  }
  uint32_t length = 0;
  for (size_t i = 0; i < 4; ++i)
    length = (length << 8) | static_cast<unsigned char>(buf_[begin_ + i]);
  begin_ += 4;
  r.length = length;
  if (length > max_length) {
    r.status = FrameStatus::kTooLong;
    return r;
  }
  const size_t have = std::min<size_t>(buffered(), length);
  auto fill_body = [&](auto& body) {
    // A body in the usual allocator is taken at its full size, counted so
    // from the start: grown as its bytes came, each earlier copy would stay
    // in the thread's arena, freed but held, while the request is open.
    // (Pages of its own go back to the system as they are freed.)
    const bool whole = !own_pages && length > have && charge != nullptr;
    if (whole) {
      if (!make_room_for(length).ok() || !charge->add(length).ok()) {
        charge->remove(length);
        r.status = FrameStatus::kRefused;
        r.unread = length;
        return;
      }
      body.reserve(length);
    }
    body.assign(buf_.get() + begin_, have);
    begin_ += have;
    if (charge != nullptr && !whole) (void)charge->add(body.capacity());
    r.status = read_exact(fd_, length - have, body, deadline, charge);
    if (r.status == FrameStatus::kRefused) r.unread = static_cast<uint32_t>(length - body.size());
  };
  if (own_pages && length > kBufferSize) {
    PageString body;
    fill_body(body);
    if (r.status == FrameStatus::kOk) r.body.assign(body.data(), body.size());
  } else {
    fill_body(r.body);
  }
  if (r.status != FrameStatus::kOk) r.body = std::string();
  return r;
}

void FrameReader::discard(size_t n, FrameDeadline deadline) {
  const size_t have = std::min(buffered(), n);
  begin_ += have;
  discard_bytes(fd_, n - have, deadline);
}

bool write_frame(int fd, std::string_view body) {
  if (body.size() > std::numeric_limits<uint32_t>::max()) return false;
  std::string header = encode_frame_length(static_cast<uint32_t>(body.size()));
  // One buffer, one send for the common small reply: the thread's, which
  // keeps its capacity from reply to reply. A larger one is sent from where
  // it is, gathered with its length: a joined copy would double what the
  // request holds while it is sent, and leave a freed copy behind.
  if (header.size() + body.size() <= kKeptReplyRoom) {
    thread_local std::string all;
    all.assign(header).append(body);
    const bool sent = write_all(fd, all);
    if (all.capacity() > kKeptReplyRoom) std::string().swap(all);  // grown by doubling
    return sent;
  }
  return write_all(fd, header, body);
}

}  // namespace marlix::server
