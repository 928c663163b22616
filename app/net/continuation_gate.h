// ContinuationGate<T>: lets exactly one of the parties racing for one wait
// (the transport's outcome, the wait's timer, a cancellation) complete it;
// every later resume is ignored. Single-threaded: all parties run on the
// event loop of the thread that owns the wait.
#pragma once

#include <functional>
#include <utility>

namespace marlix::app {

template <class T>
class ContinuationGate {
 public:
  using Continuation = std::function<void(T)>;

  ContinuationGate() = default;
  explicit ContinuationGate(Continuation continuation) : continuation_(std::move(continuation)) {}

  // Arms the gate for a new wait; any earlier continuation is dropped.
  void arm(Continuation continuation) { continuation_ = std::move(continuation); }

  // True while the wait has not been completed.
  bool isOpen() const { return static_cast<bool>(continuation_); }

  // Completes the wait with `result` when nothing completed it before; the
  // continuation runs after the gate has closed, so it may arm it again.
  bool resume(T result) {
    if (!continuation_) return false;
    Continuation continuation = std::exchange(continuation_, nullptr);
    continuation(std::move(result));
    return true;
  }

  // Forgets the wait without completing it (its owner is going away).
  void drop() { continuation_ = nullptr; }

 private:
  Continuation continuation_;
};

}  // namespace marlix::app
