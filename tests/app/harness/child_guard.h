// Every process an application test starts ends with the test: the test
// binary's own children (QProcess or fork), what they start in turn, and
// processes that left its session (a launcher's supervisor). They are found
// by a mark in their environment, which children inherit, and killed by a
// guard process once the test's process has ended, however it ended
// (CTest's kill on a time-out included).
#pragma once

#include <functional>

namespace marlix::app::testing {

// Forks a process that runs `work` once this process has ended, however it
// ends, and then exits. The process leaves this one's session and holds
// none of its output (CTest waits for that to close). Returns false when
// it could not be started.
bool whenThisProcessEnds(const std::function<void()>& work);

// Forks the guard and marks this process's environment. Call first in main,
// before any thread starts. Returns false (and changes nothing) when the
// guard could not be started.
bool startChildGuard();

}  // namespace marlix::app::testing
