// Stopping a running statement from outside its own work. The session that
// runs statements installs a StopCheck for as long as they run (StopScope);
// the executor's row loops call check_stop() once per kRowsPerStopCheck rows
// of work (StopCounter), never per row. Once the check has given a reason,
// every later check_stop() of the scope fails with it at once, so the
// statement fails as after any error (its caller undoes what it did) and the
// batch around it can tell that it must end (stop_reason()).
//
// The scope belongs to the thread: a statement runs on its session's thread,
// so the check needs no lock of its own. Without a scope nothing stops.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/result.h"

namespace marlix::executor {

// Why the statements of a session must stop now (its client went away, the
// session was ended); asked on the thread running them.
class StopCheck {
 public:
  virtual ~StopCheck() = default;
  // None to go on.
  virtual std::optional<std::string> stop_reason() = 0;
};

// Installs `check` for this thread while it lives; scopes nest, the inner one
// deciding. A scope without a check lets nothing stop (a rollback in progress).
class StopScope {
 public:
  explicit StopScope(StopCheck* check);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  friend Status check_stop();
  friend std::optional<std::string> stop_reason();
  StopCheck* const check_;
  StopScope* const outer_;
  std::optional<std::string> reason_;  // once given, kept for the scope's life
};

// An error with the reason once the thread's scope was told to stop.
Status check_stop();

// The reason the thread's scope stopped, once check_stop() failed with it.
std::optional<std::string> stop_reason();

// How many rows of work pass between two checks.
inline constexpr std::size_t kRowsPerStopCheck = 4096;

// Counts rows of work and calls check_stop() once per kRowsPerStopCheck.
class StopCounter {
 public:
  Status add(std::size_t rows) {
    if ((rows_ += rows) < kRowsPerStopCheck) return {};
    rows_ = 0;
    return check_stop();
  }

 private:
  std::size_t rows_ = 0;
};

}  // namespace marlix::executor
