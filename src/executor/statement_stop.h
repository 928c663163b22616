// Stopping a running statement from outside its own work. The session that
// runs statements installs a StopCheck for as long as they run (StopScope);
// every loop of the executor that can run long reports the work it does
// (note_work: a row read, tested or written, a pair of a join tried, a row
// placed by a sort, the kilobytes of text a function reads and builds), and
// once kWorkPerStopCheck units have been done, by whatever loops of the
// statement and its subqueries, check_stop() asks the check. The count is
// of work done, not of rows produced: a join whose pairs all fail its ON, or
// a filter that keeps nothing, still stops. Once the check has given a
// reason, every later check_stop() and note_work() of the scope fails with it
// at once, so the statement fails as after any error (its caller undoes what
// it did) and the batch around it can tell that it must end (stop_reason()).
//
// A request whose memory account was refused (allocation_account.h) stops
// the same way, at its next check, with the account's message (a long text
// is refused before it is built, and the holders' charges fail at once).
//
// The scope belongs to the thread: a statement runs on its session's thread,
// so neither the check nor the count needs a lock. Without a scope nothing
// stops.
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
  // The same, asked just before a statement's changes commit: a check that
  // looks at its sources only now and then looks at them now, so that a stop
  // asked for before the commit is never missed.
  virtual std::optional<std::string> stop_reason_now() { return stop_reason(); }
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
  friend Status check_stop_before_commit();
  friend Status note_work(std::size_t units);
  friend std::optional<std::string> stop_reason();
  StopCheck* const check_;
  StopScope* const outer_;
  std::size_t work_ = 0;               // units done since the last check
  std::optional<std::string> reason_;  // once given, kept for the scope's life
};

// An error with the reason once the thread's scope was told to stop.
Status check_stop();

// check_stop() just before changes commit: the check looks now
// (StopCheck::stop_reason_now), however recently it last looked.
Status check_stop_before_commit();

// Counts `units` of work for the thread's scope and, once kWorkPerStopCheck
// of them have passed since the last check, calls check_stop().
Status note_work(std::size_t units = 1);

// The reason the thread's scope stopped, once check_stop() failed with it.
// A loop that cannot fail (a sort) ends early once note_work() failed; its
// caller learns why here.
std::optional<std::string> stop_reason();

// How many units of work pass between two checks. A unit costs from a few
// nanoseconds (a pair of a hash join) to some microseconds (a row written
// with its log record, 4 KiB of text built), so a check comes every few
// milliseconds or sooner; the check itself costs a clock read (ClientWatch
// probes the socket at most every 20 ms).
inline constexpr std::size_t kWorkPerStopCheck = 512;

// A function call that reads or builds texts counts a unit per this many
// bytes of them, on top of the unit of its row.
inline constexpr std::size_t kTextBytesPerWork = 4096;

// How many items of an IN list tested, or steps of a LIKE match, make a unit.
inline constexpr std::size_t kListItemsPerWork = 256;
inline constexpr std::size_t kMatchStepsPerWork = 4096;

// The work of one loop over texts, in bytes read or steps taken: a unit is
// noted each time `per_unit` of them have passed, so a single call that runs
// long (a search through megabytes, a quadratic LIKE) still stops.
class CountedWork {
 public:
  explicit CountedWork(std::size_t per_unit = kTextBytesPerWork) : per_unit_(per_unit) {}
  Status add(std::size_t amount) {
    done_ += amount;
    if (done_ < per_unit_) return {};
    const std::size_t units = done_ / per_unit_;
    done_ %= per_unit_;
    return note_work(units);
  }

 private:
  const std::size_t per_unit_;
  std::size_t done_ = 0;  // below per_unit_ between calls
};

// The texts an operator or function reads and builds, counted as work: a
// unit per kTextBytesPerWork bytes. The one path for text work: the
// evaluator counts the text arguments of every call before it runs and its
// text result after, comparisons and `||` what they read and build, and a
// call that loops over a long text counts its slices as it goes
// (CountedWork), so one call over megabytes stops part-way.
Status note_text_work(std::size_t bytes);

// Where a failed evaluation counts as false or NULL (a WHERE, ON or HAVING,
// a sort, group or window key, an aggregate's argument), a failure that is
// the statement's stop, or the memory limit's refusal, still ends the
// statement: this gives it back as an error then, success for any other
// failure (which the caller reads as the language says).
Status must_end(const Error& failure);

// A loop's own handle on note_work(), kept for the loops that counted rows
// before the count moved to the scope.
class StopCounter {
 public:
  Status add(std::size_t units) { return note_work(units); }
};

}  // namespace marlix::executor
