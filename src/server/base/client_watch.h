// ClientWatch: the stop check (executor/statement_stop.h) of the statements
// a session runs for one request. They stop once the session was ended
// (LiveSession::end), once the client has gone (its side of the connection
// closed or reset; a client that only shut down its sending side counts as
// gone), and on TDS once the client sent an attention. The socket is probed
// with poll and a peek: no byte is consumed, so an attention stays for the
// session to read and answer. A probe is made at most once per interval, the
// first one an interval after the request began, so a short statement makes
// no system call for it; the check made just before a commit probes at once.
// Bytes the session already read from the socket but has not handled yet
// (its read-ahead) are looked at first: an attention may wait there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "executor/statement_stop.h"
#include "server/base/live_session.h"

namespace marlix::server {

inline constexpr std::chrono::milliseconds kClientProbeInterval{20};

class ClientWatch : public executor::StopCheck {
 public:
  // What bytes arriving while a statement runs mean.
  enum class Incoming {
    kNothing,     // JSON: a next request, read after the reply
    kPacketType,  // clear TDS: an attention when the first byte is its packet type
    kAnyBytes,    // TDS inside TLS: only an attention may come during a batch
  };

  // `fd` and `session` (may be null) are borrowed for the watch's life.
  ClientWatch(int fd, Incoming incoming, const LiveSession* session, uint8_t attention_type = 0,
              std::chrono::milliseconds interval = kClientProbeInterval);

  std::optional<std::string> stop_reason() override;
  std::optional<std::string> stop_reason_now() override;

  // The first byte read from the socket but not yet handled by the session,
  // -1 when none; called on the statement's thread while the watch lives.
  void set_buffered(std::function<int()> first_buffered) {
    first_buffered_ = std::move(first_buffered);
  }

  // Whether the statements stopped for an attention.
  bool attention() const { return attention_; }

 private:
  const int fd_;
  const Incoming incoming_;
  const LiveSession* const session_;
  const uint8_t attention_type_;
  const std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point next_probe_;
  bool attention_ = false;
  std::function<int()> first_buffered_;

  // The ended session or the socket, looked at now.
  std::optional<std::string> probe();
};

}  // namespace marlix::server
