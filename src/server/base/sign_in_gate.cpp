#include "server/base/sign_in_gate.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace marlix::server {

struct SignInPlace::State {
  struct Watched {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    SignInStage stage = SignInStage::kNothingRead;
  };

  State(size_t capacity, std::chrono::milliseconds time_limit,
        std::chrono::milliseconds closing_wait)
      : capacity(capacity), time_limit(time_limit), closing_wait(closing_wait) {}

  const size_t capacity;
  const std::chrono::milliseconds time_limit;
  const std::chrono::milliseconds closing_wait;
  mutable std::mutex mu;
  std::condition_variable changed;  // a place came: the watchdog looks again
  std::condition_variable left;     // a place was left
  size_t held = 0;  // places taken and not yet left, waiting or shut down
  uint64_t next_id = 1;
  // Places still waiting: their socket is not shut down yet. One limit for
  // all: the order of the ids is the order of arrival and of the deadlines.
  std::map<uint64_t, Watched> watched;
  bool stopping = false;

  // The waiting place that gives way to a newcomer: the oldest of those
  // that got least far, never one whose login was read; end() when none
  // may. Called with `mu` held.
  std::map<uint64_t, Watched>::iterator place_to_give_way();
};

namespace {

// Whether the peer has sent bytes that its session has not read yet.
bool bytes_waiting(int fd) {
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

std::map<uint64_t, SignInPlace::State::Watched>::iterator SignInPlace::State::place_to_give_way() {
  auto talking = watched.end();
  for (auto it = watched.begin(); it != watched.end(); ++it) {
    auto& w = it->second;
    if (w.stage == SignInStage::kNothingRead && bytes_waiting(w.fd)) w.stage = SignInStage::kTalking;
    if (w.stage == SignInStage::kNothingRead) return it;
    if (w.stage == SignInStage::kTalking && talking == watched.end()) talking = it;
  }
  return talking;
}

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
  state_->left.notify_all();
  state_.reset();
}

void SignInPlace::reached(SignInStage stage) {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->watched.find(id_);
  if (it != state_->watched.end()) it->second.stage = std::max(it->second.stage, stage);
}

void SignInPlace::back_to(SignInStage stage) {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->watched.find(id_);
  if (it != state_->watched.end()) it->second.stage = stage;
}

SignInGate::SignInGate(size_t capacity, std::chrono::milliseconds time_limit,
                       std::chrono::milliseconds closing_wait)
    : state_(std::make_shared<SignInPlace::State>(capacity, time_limit, closing_wait)),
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
    std::unique_lock<std::mutex> lock(state_->mu);
    auto& watched = state_->watched;
    // Those shut down leave as soon as their session sees it: a newcomer
    // waits a little for that rather than being turned away.
    const auto room = [&] {
      return watched.size() < state_->capacity || state_->held - watched.size() < state_->capacity;
    };
    if (!room()) state_->left.wait_for(lock, state_->closing_wait, room);
    if (watched.size() >= state_->capacity) {
      if (state_->held - watched.size() >= state_->capacity) return {};
      auto gives_way = state_->place_to_give_way();
      if (gives_way == watched.end()) return {};
      (void)::shutdown(gives_way->second.fd, SHUT_RDWR);
      watched.erase(gives_way);
    }
    ++state_->held;
    id = state_->next_id++;
    watched.emplace(id, SignInPlace::State::Watched{
                            fd, std::chrono::steady_clock::now() + state_->time_limit});
  }
  state_->changed.notify_all();
  return SignInPlace(state_, id);
}

size_t SignInGate::held() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->held;
}

size_t SignInGate::waiting() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->watched.size();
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
