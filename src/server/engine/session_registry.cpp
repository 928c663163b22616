/*
 * Tracks live sessions as raw pointers in a set under one mutex, each tied to a move-only
 * Registration that owns its shared_ptr and removes the pointer when it leaves or is destroyed.
 * end_where runs the refusal test and ends sessions while holding that mutex.
 */
#include "server/engine/session_registry.h"

namespace marlix::server {

SessionRegistry::Registration::Registration(Registration&& other) noexcept
    : registry_(other.registry_), session_(std::move(other.session_)) {
  // With its registry cleared, the moved-from handle's leave does nothing, so the session is
  // removed only once.
  other.registry_ = nullptr;
}

SessionRegistry::Registration& SessionRegistry::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    // Leaves first, so a session this handle already held is removed rather than stranded in the
    // set.
    leave();
    registry_ = other.registry_;
    session_ = std::move(other.session_);
    other.registry_ = nullptr;
  }
  return *this;
}

void SessionRegistry::Registration::leave() {
  if (registry_ != nullptr && session_) registry_->remove(session_.get());
  registry_ = nullptr;
  session_.reset();
}

SessionRegistry::Registration SessionRegistry::add(std::shared_ptr<LiveSession> session) {
  std::lock_guard<std::mutex> g(mu_);
  sessions_.insert(session.get());
  return Registration(this, std::move(session));
}

void SessionRegistry::end_where(const Refusal& refusal) {
  std::lock_guard<std::mutex> g(mu_);
  for (LiveSession* s : sessions_)
    if (auto reason = refusal(*s)) s->end(std::move(*reason));
}

std::size_t SessionRegistry::size() const {
  std::lock_guard<std::mutex> g(mu_);
  return sessions_.size();
}

void SessionRegistry::remove(const LiveSession* session) {
  std::lock_guard<std::mutex> g(mu_);
  sessions_.erase(const_cast<LiveSession*>(session));
}

}  // namespace marlix::server
