// RwLocked<T>: a value behind a reader-writer lock that remembers when a
// writer left abnormally. An exception that unwinds through a held write lock
// may leave the value half changed, so from then on every acquisition fails
// with the text given at construction instead of exposing that value.
// Invariant: the value is reachable only through a guard that holds the lock.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "common/result.h"

namespace marlix::server {

template <class T>
class RwLocked {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwLocked;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept
        : lock_(std::move(other.lock_)),
          owner_(std::exchange(other.owner_, nullptr)),
          exceptions_(other.exceptions_) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      // Unwinding while the value may be mid-change poisons the lock.
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class RwLocked;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, RwLocked* owner)
        : lock_(std::move(lock)), owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::shared_mutex> lock_;
    RwLocked* owner_;
    int exceptions_;
  };

  explicit RwLocked(std::string poisoned_text, T value = T())
      : poisoned_text_(std::move(poisoned_text)), value_(std::move(value)) {}
  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  Result<ReadGuard> read() const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (poisoned_.load()) return err(poisoned_text_);
    return ReadGuard(std::move(lock), &value_);
  }

  Result<WriteGuard> write() {
    std::unique_lock<std::shared_mutex> lock(mu_);
    if (poisoned_.load()) return err(poisoned_text_);
    return WriteGuard(std::move(lock), this);
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  mutable std::shared_mutex mu_;
  std::atomic<bool> poisoned_{false};
  const std::string poisoned_text_;
  T value_;
};

}  // namespace marlix::server
