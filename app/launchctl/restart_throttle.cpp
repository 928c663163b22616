/*
 * Computes restart delays that double for each quick failure in a row, up to the cap.
 */
#include "app/launchctl/restart_throttle.h"

#include <algorithm>

namespace marlix::app {

std::chrono::milliseconds RestartThrottle::next(std::chrono::milliseconds ran, bool failed) {
  if (!failed || ran >= quickRun) {
    quickFailures_ = 0;
    return base;
  }
  ++quickFailures_;
  auto delay = base;
  // With the defaults, quick failures 1 through 6 give 1, 2, 4, 8, 16 and then 30 seconds, the
  // cap.
  for (int i = 1; i < quickFailures_ && delay < cap; ++i) delay *= 2;
  return std::min(delay, cap);
}

void RestartThrottle::running(std::chrono::milliseconds ran) {
  if (ran >= quickRun) quickFailures_ = 0;
}

}  // namespace marlix::app
