// Every process an application test starts ends with the test: the test
// binary's own children (QProcess or fork), what they start in turn, and
// processes that left its session (a launcher's supervisor). They are found
// by a mark in their environment, which children inherit, and killed by a
// guard process once the test's process has ended, however it ended
// (CTest's kill on a time-out included).
#pragma once

namespace marlix::app::testing {

// Forks the guard and marks this process's environment. Call first in main,
// before any thread starts. Returns false (and changes nothing) when the
// guard could not be started.
bool startChildGuard();

}  // namespace marlix::app::testing
