// RestartThrottle: how long the supervisor waits before it starts a
// keep-alive job again. A run that ended well or lasted a while waits the
// base delay; each failure right after a start doubles it, up to a cap, so a
// server that cannot start does not spin.
#pragma once

#include <chrono>

namespace marlix::app {

struct RestartThrottle {
  std::chrono::milliseconds base{1000};
  std::chrono::milliseconds cap{30000};
  // A failed run shorter than this counts as failing at start.
  std::chrono::milliseconds quickRun{10000};

  // The delay after a run of `ran` that ended in failure or not; remembers
  // the failures in a row.
  std::chrono::milliseconds next(std::chrono::milliseconds ran, bool failed);
  // A run still going after `ran`: once that is quickRun or more, the
  // failures before it are forgotten at once, so that however this run
  // ends (a kill, a crash) the next start waits only the base delay.
  void running(std::chrono::milliseconds ran);

 private:
  int quickFailures_ = 0;
};

}  // namespace marlix::app
