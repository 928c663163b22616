// LiveSession: one signed-in session of either protocol, as another thread
// may end it (a login disabled, dropped or locked meanwhile). The session's
// own thread owns and closes the socket; end() only marks the session and
// shuts the socket down in both directions, so that a read the session is
// blocked in returns at once and a statement it runs stops at its next check
// (ClientWatch). The session registry calls end() only while the session is
// registered, and a session leaves the registry before closing its socket, so
// end() never touches a socket number that was reused.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace marlix::server {

class LiveSession {
 public:
  explicit LiveSession(int fd) : fd_(fd) {}
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // The login the session acts as, and the created_at of its record (none for
  // the bootstrap credentials or a server without credentials); unset until
  // it signs in (a JSON session: its last request that signed in as a login).
  struct Login {
    std::string name;
    std::optional<std::string> created_at;
  };
  void set_login(std::optional<Login> login);
  std::optional<Login> login() const;
  // The name alone (no copy of the rest).
  std::optional<std::string> login_name() const;

  // Marks the session ended for `reason` (the first reason stays) and shuts
  // its socket down.
  void end(std::string reason);
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  // Why it was ended; empty while it was not.
  std::string end_reason() const;

 private:
  const int fd_;
  mutable std::mutex mu_;
  std::optional<Login> login_;  // guarded by mu_
  std::string reason_;          // guarded by mu_
  std::atomic<bool> ended_{false};
};

}  // namespace marlix::server
