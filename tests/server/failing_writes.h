// A failing device for tests, at the file layer: while a FailingWrites
// lives, the chosen calls (pwrite and write, fdatasync, ftruncate, pread) on
// a file of the chosen name under a chosen folder fail with the chosen
// errno, as the device would; every other call goes on. Link
// failing_writes.cpp.
#pragma once

#include <string>

namespace marlix::server {

enum FailingCall : int { kWrites = 1, kSyncs = 2, kCuts = 4, kReads = 8 };

// While alive, writes (or the `calls` given) to `file` in any folder under
// `dir` fail with `sys_errno`: every one, or with `times`, only the next
// `times` of them (a device that fails for a moment). One at a time.
class FailingWrites {
 public:
  FailingWrites(const std::string& dir, const std::string& file, int sys_errno, int calls = kWrites,
                int times = 0);
  ~FailingWrites();
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;
};

}  // namespace marlix::server
