// A forked test child that cannot outlive its test: it dies with the thread
// that forked it (also when CTest kills the test on its time-out, which
// reaches the test's own process only), and ends itself with SIGALRM after
// kForkedChildSeconds, well below every test's CTest time-out, so that a
// parent reading its reports or waiting for it never waits for good.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace marlix::test_util {

inline constexpr unsigned kForkedChildSeconds = 300;

// fork(), with the child bounded as above. Returns what fork() returns.
inline pid_t fork_bounded_child(unsigned seconds = kForkedChildSeconds) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);  // the parent ended before the line above
    ::alarm(seconds);
  }
  return pid;
}

}  // namespace marlix::test_util
