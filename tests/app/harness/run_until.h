// runUntil: runs the Qt event loop until `predicate` holds or `timeout` has
// passed, checking it after every turn of the loop. Returns whether the
// predicate held. The timeout is only a bound on waiting, never a measurement.
#pragma once

#include <chrono>
#include <functional>

namespace marlix::app::testing {

inline constexpr std::chrono::milliseconds kDefaultWait{15000};

bool runUntil(const std::function<bool()>& predicate,
              std::chrono::milliseconds timeout = kDefaultWait);

// Runs the event loop for about `duration` (for "nothing else happens" checks).
void runFor(std::chrono::milliseconds duration);

}  // namespace marlix::app::testing
