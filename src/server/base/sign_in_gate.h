// SignInGate: the connections of a listener that have not signed in yet.
// At most `capacity` hold a place at once, and each for at most
// `time_limit` from the moment it took its place: a place still held then
// has its socket shut down in both directions, which ends whatever read or
// write its session is blocked in (inside TLS as well), so a silent or
// trickling peer cannot keep a thread past the limit.
//
// Invariant: a socket is shut down only while its place is held, and the
// session closes its socket only after leaving its place, so a descriptor
// is never shut down after it was closed and reused. One watchdog thread,
// owned by the gate, serves every place; the destructor joins it. Places
// may outlive their gate. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace marlix::server {

class SignInGate;

// One connection's place in a SignInGate, or none. Move-only; leaving it
// (leave() or destruction) frees the place and stops its time limit.
class SignInPlace {
 public:
  SignInPlace() = default;
  SignInPlace(SignInPlace&& other) noexcept = default;
  SignInPlace& operator=(SignInPlace&& other) noexcept;
  ~SignInPlace() { leave(); }
  SignInPlace(const SignInPlace&) = delete;
  SignInPlace& operator=(const SignInPlace&) = delete;

  explicit operator bool() const { return state_ != nullptr; }
  void leave();

 private:
  friend class SignInGate;
  struct State;
  SignInPlace(std::shared_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}

  std::shared_ptr<State> state_;  // none once left
  uint64_t id_ = 0;
};

class SignInGate {
 public:
  SignInGate(size_t capacity, std::chrono::milliseconds time_limit);
  ~SignInGate();
  SignInGate(const SignInGate&) = delete;
  SignInGate& operator=(const SignInGate&) = delete;

  // A place for the connected socket `fd`, or none when all are taken.
  SignInPlace try_enter(int fd);

  // How many places are held now.
  size_t held() const;

 private:
  void watch();

  const std::shared_ptr<SignInPlace::State> state_;
  std::thread watchdog_;
};

}  // namespace marlix::server
