// The guard every application test binary starts: a process the test
// started, even one that left the test's session, ends when the test does.
#include "tests/app/harness/child_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace marlix::app::testing {
namespace {

// Gone, or a zombie that nobody reaps (a container's first process may not).
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || line.compare(paren + 2, 1, "Z") == 0;
}

TEST(ChildGuard, WhatATestStartedEndsWithTheTest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Stands for a test binary that starts a long child in a session of its
  // own and then ends without stopping it.
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(fds[0]);
    if (!startChildGuard()) ::_exit(2);
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      ::alarm(60);  // bounded even if the guard fails
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(3);
    }
    (void)!::write(fds[1], &child, sizeof child);
    ::_exit(child > 0 ? 0 : 4);
  }
  ::close(fds[1]);
  pid_t child = -1;
  const bool read_pid = ::read(fds[0], &child, sizeof child) == sizeof child;
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(test, &status, 0), test);
  ASSERT_TRUE(read_pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool gone = ended(child);
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the child outlived the test that started it";
}

}  // namespace
}  // namespace marlix::app::testing
