// The two locks that keep sessions of one database apart.
//
// WriteLock: one changing transaction at a time. A transaction takes it before
// its first change and keeps it until it has ended (committed, rolled back,
// abandoned), so no other writer ever touches pages whose changes a rollback
// may still have to undo. An autocommit statement holds it for the statement.
// Waiting is bounded; the lock is not tied to a thread, so a TDS session may
// keep it across requests.
//
// StatementLock: readers share it for one statement; a changing statement
// holds it exclusively while it runs (and a rollback while it undoes), so a
// reader never sees a statement half applied. A waiting writer goes first, so
// a stream of readers cannot starve it. A changing statement waits for the
// running readers at most its lock time-out (try_lock_for); a rollback waits
// as long as they run.
//
// Order: the write lock is always taken before the statement lock, and no one
// waits for the write lock while holding a statement lock. Neither lock is
// held while the log syncs a commit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace marlix::server {

class WriteLock : public std::enable_shared_from_this<WriteLock> {
 public:
  // Releases the lock when it goes away; empty when moved from or released.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : lock_(std::move(other.lock_)) {}
    Hold& operator=(Hold&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::move(other.lock_);
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    explicit operator bool() const { return lock_ != nullptr; }
    bool holds(const WriteLock& lock) const { return lock_.get() == &lock; }
    void release();

   private:
    friend class WriteLock;
    explicit Hold(std::shared_ptr<WriteLock> lock) : lock_(std::move(lock)) {}
    std::shared_ptr<WriteLock> lock_;
  };

  static std::shared_ptr<WriteLock> create() { return std::shared_ptr<WriteLock>(new WriteLock()); }

  // The lock, or an empty hold when it stayed taken for `timeout`.
  Hold acquire(std::chrono::milliseconds timeout);
  // How many callers wait in acquire now (for tests that need one waiting).
  int waiting();

 private:
  WriteLock() = default;
  void unlock();

  std::mutex mu_;
  std::condition_variable freed_;
  bool held_ = false;  // guarded by mu_
  int waiting_ = 0;    // guarded by mu_
};

class StatementLock {
 public:
  // RAII guards for one statement.
  class Shared {
   public:
    explicit Shared(StatementLock& lock) : lock_(lock) { lock_.lock_shared(); }
    ~Shared() { lock_.unlock_shared(); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    StatementLock& lock_;
  };
  class Exclusive {
   public:
    explicit Exclusive(StatementLock& lock) : lock_(lock), owns_(true) { lock_.lock(); }
    // Waits at most `timeout`; holds the lock only when it came in time.
    Exclusive(StatementLock& lock, std::chrono::milliseconds timeout)
        : lock_(lock), owns_(lock.try_lock_for(timeout)) {}
    ~Exclusive() {
      if (owns_) lock_.unlock();
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

    bool owns() const { return owns_; }

   private:
    StatementLock& lock_;
    const bool owns_;
  };

  void lock_shared();
  void unlock_shared();
  void lock();
  // lock(), giving up after `timeout`: false then, and the readers it held
  // back go on.
  bool try_lock_for(std::chrono::milliseconds timeout);
  void unlock();
  // How many writers wait in lock or try_lock_for now (for tests that need one waiting).
  int writers_waiting();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int readers_ = 0;          // guarded by mu_
  int writers_waiting_ = 0;  // guarded by mu_
  bool writer_ = false;      // guarded by mu_
};

// The locks of one open database.
struct DatabaseLocks {
  std::shared_ptr<WriteLock> write = WriteLock::create();
  StatementLock statements;
};

}  // namespace marlix::server
