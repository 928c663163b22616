// SignInGate: the connections of a listener that have not signed in yet.
// At most `capacity` wait at once, and each for at most `time_limit` from
// the moment it took its place. A place whose wait ends has its socket shut
// down in both directions, which ends whatever read or write its session is
// blocked in (inside TLS as well), so a silent or trickling peer cannot keep
// a thread past the limit.
//
// A wait also ends when a newcomer finds every place taken: the connection
// that got least far in signing in gives way to it, the one that has waited
// longest among equals. One that has sent nothing gives way before one that
// has (bytes waiting to be read count as sent), and one whose login message
// has been read never does. So connections that never sign in cannot keep
// out a client that signs in promptly.
//
// Places whose wait ended count until their session leaves them (which it
// does as soon as its blocked call returns). While `capacity` of those are
// still closing, a newcomer waits up to `closing_wait` for one to leave,
// which holds back a flood of connections without turning away a client
// among them; then, or when every waiting place has its login read, it
// finds no place. Places held never exceed twice the capacity, which
// bounds threads and sign-in buffers.
//
// Invariant: a socket is shut down or peeked at only while its place is
// held, and the session closes its socket only after leaving its place, so
// a descriptor is never touched after it was closed and reused. One
// watchdog thread, owned by the gate, serves every place; the destructor
// joins it. Places may outlive their gate. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace marlix::server {

class SignInGate;

// How far a connection got in signing in, in order.
enum class SignInStage : uint8_t {
  kNothingRead,  // no message read yet
  kTalking,      // a message read (or bytes waiting): the peer takes part
  kLoginRead,    // its login message read: only the server's answer is left
};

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

  // Records that the connection got as far as `stage` (never back). Does
  // nothing without a place or once its wait ended.
  void reached(SignInStage stage);
  // Records that the connection is back at `stage` (a refused login whose
  // answer is held back): its place may give way again. Does nothing
  // without a place or once its wait ended.
  void back_to(SignInStage stage);

 private:
  friend class SignInGate;
  struct State;
  SignInPlace(std::shared_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}

  std::shared_ptr<State> state_;  // none once left
  uint64_t id_ = 0;
};

class SignInGate {
 public:
  SignInGate(size_t capacity, std::chrono::milliseconds time_limit,
             std::chrono::milliseconds closing_wait = std::chrono::seconds(1));
  ~SignInGate();
  SignInGate(const SignInGate&) = delete;
  SignInGate& operator=(const SignInGate&) = delete;

  // A place for the connected socket `fd`; when all are taken, a waiting
  // one is shut down to make room as said above. None only when no place
  // may give way. May wait (up to `closing_wait`) for closing places.
  SignInPlace try_enter(int fd);

  // How many places are held now, waiting or shut down.
  size_t held() const;
  // How many of them still wait (their socket not shut down).
  size_t waiting() const;

 private:
  void watch();

  const std::shared_ptr<SignInPlace::State> state_;
  std::thread watchdog_;
};

}  // namespace marlix::server
