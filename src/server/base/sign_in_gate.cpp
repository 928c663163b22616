#include "server/base/sign_in_gate.h"

#include <pthread.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace marlix::server {

struct SignInPlace::State {
  struct Watched {
    int fd;
    std::chrono::steady_clock::time_point deadline;
  };

  State(size_t capacity, std::chrono::milliseconds time_limit)
      : capacity(capacity), time_limit(time_limit) {}

  const size_t capacity;
  const std::chrono::milliseconds time_limit;
  mutable std::mutex mu;
  std::condition_variable changed;
  size_t held = 0;  // places taken and not yet left, timed out or not
  uint64_t next_id = 1;
  // Places whose time limit still runs. One limit for all: the order of the
  // ids is the order of the deadlines.
  std::map<uint64_t, Watched> watched;
  bool stopping = false;
};

SignInPlace& SignInPlace::operator=(SignInPlace&& other) noexcept {
  if (this != &other) {
    leave();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

void SignInPlace::leave() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->watched.erase(id_);
    --state_->held;
  }
  state_.reset();
}

SignInGate::SignInGate(size_t capacity, std::chrono::milliseconds time_limit)
    : state_(std::make_shared<SignInPlace::State>(capacity, time_limit)),
      watchdog_([this] { watch(); }) {}

SignInGate::~SignInGate() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  watchdog_.join();
}

SignInPlace SignInGate::try_enter(int fd) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->held >= state_->capacity) return {};
    ++state_->held;
    id = state_->next_id++;
    state_->watched.emplace(
        id, SignInPlace::State::Watched{fd, std::chrono::steady_clock::now() + state_->time_limit});
  }
  state_->changed.notify_all();
  return SignInPlace(state_, id);
}

size_t SignInGate::held() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->held;
}

void SignInGate::watch() {
  pthread_setname_np(pthread_self(), "marlixsql-login");
  SignInPlace::State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  while (!s.stopping) {
    if (s.watched.empty()) {
      s.changed.wait(lock);
      continue;
    }
    auto first = s.watched.begin();
    // A copy: the place may be left while the lock is released.
    const auto deadline = first->second.deadline;
    if (std::chrono::steady_clock::now() < deadline) {
      s.changed.wait_until(lock, deadline);
      continue;
    }
    // Its session sees the end of the stream or a failed write and ends;
    // the place stays held until it leaves.
    (void)::shutdown(first->second.fd, SHUT_RDWR);
    s.watched.erase(first);
  }
}

}  // namespace marlix::server
