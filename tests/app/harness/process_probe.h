// What /proc tells of another process, for tests that must see a process
// they did not start (a detached supervisor, its server) end.
#pragma once

#include <sys/types.h>

#include <optional>

namespace marlix::app::testing {

// True while the process exists and is no zombie.
bool processAlive(pid_t pid);
// Its parent's id, or none.
std::optional<pid_t> parentOf(pid_t pid);

}  // namespace marlix::app::testing
