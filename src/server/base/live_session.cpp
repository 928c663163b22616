/*
 * The login and the end reason are guarded by mu_, while ended_ is also atomic so that ended() can
 * be read without the lock.
 */
#include "server/base/live_session.h"

#include <sys/socket.h>

namespace marlix::server {

void LiveSession::set_login(std::optional<Login> login) {
  std::lock_guard<std::mutex> g(mu_);
  login_ = std::move(login);
}

std::optional<LiveSession::Login> LiveSession::login() const {
  std::lock_guard<std::mutex> g(mu_);
  return login_;
}

std::optional<std::string> LiveSession::login_name() const {
  std::lock_guard<std::mutex> g(mu_);
  if (!login_) return std::nullopt;
  return login_->name;
}

void LiveSession::end(std::string reason) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // A second end() returns here, which keeps the first reason and skips a second shutdown.
    if (ended_.load(std::memory_order_relaxed)) return;
    reason_ = std::move(reason);
    ended_.store(true, std::memory_order_release);
  }
  (void)::shutdown(fd_, SHUT_RDWR);
}

std::string LiveSession::end_reason() const {
  std::lock_guard<std::mutex> g(mu_);
  return reason_;
}

}  // namespace marlix::server
