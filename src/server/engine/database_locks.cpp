/*
 * Each lock is a mutex, a condition variable and counters guarded by it. WriteLock::acquire waits
 * up to a time-out for `held_` to clear and returns a Hold that co-owns the lock, so the Hold's
 * release or destruction unlocks it and wakes one waiter. StatementLock counts readers and waiting
 * writers beside a writer flag: readers wait while a writer holds or waits, and writers wait until
 * no writer and no reader remains.
 */
#include "server/engine/database_locks.h"

namespace marlix::server {

void WriteLock::Hold::release() {
  if (!lock_) return;
  lock_->unlock();
  lock_.reset();
}

WriteLock::Hold WriteLock::acquire(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(mu_);
  ++waiting_;
  // With a predicate, wait_for returns the predicate's last value, so `freed` is false only if the
  // lock was still held at the time-out.
  const bool freed = freed_.wait_for(g, timeout, [&] { return !held_; });
  --waiting_;
  if (!freed) return Hold();
  held_ = true;
  return Hold(shared_from_this());
}

int WriteLock::waiting() {
  std::lock_guard<std::mutex> g(mu_);
  return waiting_;
}

void WriteLock::unlock() {
  {
    std::lock_guard<std::mutex> g(mu_);
    held_ = false;
  }
  freed_.notify_one();
}

void StatementLock::lock_shared() {
  std::unique_lock<std::mutex> g(mu_);
  changed_.wait(g, [&] { return !writer_ && writers_waiting_ == 0; });
  ++readers_;
}

void StatementLock::unlock_shared() {
  bool last = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    last = --readers_ == 0;
  }
  if (last) changed_.notify_all();
}

void StatementLock::lock() {
  std::unique_lock<std::mutex> g(mu_);
  ++writers_waiting_;
  changed_.wait(g, [&] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  writer_ = true;
}

bool StatementLock::try_lock_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(mu_);
  ++writers_waiting_;
  const bool free = changed_.wait_for(g, timeout, [&] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  if (free) {
    writer_ = true;
    return true;
  }
  // This writer no longer counts in `writers_waiting_`, so readers it held back must be woken, or
  // they would sleep until some other unlock.
  g.unlock();
  changed_.notify_all();
  return false;
}

int StatementLock::writers_waiting() {
  std::lock_guard<std::mutex> g(mu_);
  return writers_waiting_;
}

void StatementLock::unlock() {
  {
    std::lock_guard<std::mutex> g(mu_);
    writer_ = false;
  }
  changed_.notify_all();
}

}  // namespace marlix::server
