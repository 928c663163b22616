// SessionRegistry: the signed-in sessions of both protocols, so that a change
// of a login reaches its open sessions at once instead of at their next
// request. A session registers once signed in and leaves before it closes its
// socket; end_where ends sessions only while they are registered, under the
// registry's lock, so it never shuts down a socket number already reused.
// Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "server/base/live_session.h"

namespace marlix::server {

class SessionRegistry {
 public:
  // Keeps its session registered while it lives.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { leave(); }

    // Leaves the registry now; the session's socket may be closed afterwards.
    void leave();

   private:
    friend class SessionRegistry;
    Registration(SessionRegistry* registry, std::shared_ptr<LiveSession> session)
        : registry_(registry), session_(std::move(session)) {}
    SessionRegistry* registry_ = nullptr;
    std::shared_ptr<LiveSession> session_;
  };

  Registration add(std::shared_ptr<LiveSession> session);

  // Ends (LiveSession::end) every registered session for which `refusal`
  // gives a reason, with that reason.
  using Refusal = std::function<std::optional<std::string>(const LiveSession&)>;
  void end_where(const Refusal& refusal);

  std::size_t size() const;

 private:
  void remove(const LiveSession* session);

  mutable std::mutex mu_;
  std::unordered_set<LiveSession*> sessions_;  // guarded by mu_; each kept by its Registration
};

}  // namespace marlix::server
