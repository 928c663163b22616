// Crash tests run their workload in a forked child that reports on a pipe,
// one line per event, and kill it with SIGKILL at a moment of their choice.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "common/bounded_fork.h"

namespace marlix::testing {

// Writes `text` and a newline to the report pipe with one write call where it
// fits (so a kill leaves at most the last line cut short); a child that
// cannot write ends with status 4. Callers with several threads serialise it.
inline void write_report_line(int fd, const std::string& text) {
  const std::string out = text + "\n";
  for (size_t at = 0; at < out.size();) {
    const ssize_t n = ::write(fd, out.data() + at, out.size() - at);
    if (n <= 0) ::_exit(4);
    at += static_cast<size_t>(n);
  }
}

// Forks a child that runs `child(report_fd)` (which must end with _exit) and
// hands every whole line it reports, without its newline, to `on_line`. Once
// `kill_now()` holds, waits `extra_us` microseconds and kills the child, then
// reads what it reported before it died; a line the kill cut short is not
// handed on. The child is reaped into `status`; it ends within
// test_util::kForkedChildSeconds whatever it does. False when no pipe was made.
template <class Child, class KillNow, class OnLine>
bool run_child_and_kill(Child&& child, KillNow&& kill_now, int extra_us, OnLine&& on_line,
                        int* status) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = test_util::fork_bounded_child();
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1]);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string pending;
  bool killed = false;
  char buf[8192];
  for (;;) {
    if (!killed && kill_now()) {
      ::usleep(static_cast<useconds_t>(extra_us));
      ::kill(pid, SIGKILL);
      killed = true;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      on_line(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  ::close(fds[0]);
  if (!killed) ::kill(pid, SIGKILL);
  ::waitpid(pid, status, 0);
  return true;
}

}  // namespace marlix::testing
