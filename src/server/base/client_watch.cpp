/*
 * Decides whether a running statement must stop. An ended session is noticed on every check, while
 * socket probes run only once next_probe_ has passed, or at once through stop_reason_now. probe
 * looks at the session's read-ahead before the socket and records an attention in attention_.
 */
#include "server/base/client_watch.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace marlix::server {

ClientWatch::ClientWatch(int fd, Incoming incoming, const LiveSession* session,
                         uint8_t attention_type, std::chrono::milliseconds interval)
    : fd_(fd),
      incoming_(incoming),
      session_(session),
      attention_type_(attention_type),
      interval_(interval),
      next_probe_(std::chrono::steady_clock::now() + interval) {}

std::optional<std::string> ClientWatch::stop_reason() {
  if (session_ != nullptr && session_->ended())
    return "the statement was stopped: the session was ended (" + session_->end_reason() + ")";
  if (std::chrono::steady_clock::now() < next_probe_) return std::nullopt;
  return probe();
}

std::optional<std::string> ClientWatch::stop_reason_now() {
  if (session_ != nullptr && session_->ended())
    return "the statement was stopped: the session was ended (" + session_->end_reason() + ")";
  return probe();
}

std::optional<std::string> ClientWatch::probe() {
  // This is set first, so every outcome below, stop or not, waits a full interval before the next
  // probe.
  next_probe_ = std::chrono::steady_clock::now() + interval_;
  const std::string attention_text = "the statement was stopped: the client sent an attention";
  if (first_buffered_ && incoming_ != Incoming::kNothing) {
    const int first = first_buffered_();
    // With kAnyBytes any buffered byte counts; with kPacketType only a byte equal to
    // attention_type_ does.
    if (first >= 0 && (incoming_ == Incoming::kAnyBytes || first == attention_type_)) {
      attention_ = true;
      return attention_text;
    }
  }
  const std::string gone = "the statement was stopped: the client closed the connection";
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return std::nullopt;
  // Hang-up and error are checked before POLLIN, so a closed connection with unread bytes still
  // reads as gone.
  if ((p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) return gone;
  if ((p.revents & POLLIN) == 0) return std::nullopt;
  uint8_t first = 0;
  const ssize_t n = ::recv(fd_, &first, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return gone;
  if (n < 0) {
    // Transient errors leave the statement running, and the next probe looks again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
    return gone;
  }
  const bool attention = incoming_ == Incoming::kAnyBytes ||
                         (incoming_ == Incoming::kPacketType && first == attention_type_);
  if (!attention) return std::nullopt;
  attention_ = true;
  return attention_text;
}

}  // namespace marlix::server
