#include "tests/app/harness/child_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace marlix::app::testing {
namespace {

constexpr const char* kMarkName = "MARLIX_TEST_CHILD_GUARD";

// Whether the process's environment holds exactly `entry` ("NAME=value").
bool carries(pid_t pid, const std::string& entry) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string environ;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) environ.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  size_t start = 0;
  while (start < environ.size()) {
    size_t end = environ.find('\0', start);
    if (end == std::string::npos) end = environ.size();
    if (environ.compare(start, end - start, entry) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Kills every marked process but this one; returns how many it found.
int killMarked(const std::string& entry) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  int found = 0;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 1 || pid == ::getpid()) continue;
    if (!carries(static_cast<pid_t>(pid), entry)) continue;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ++found;
  }
  ::closedir(proc);
  return found;
}

}  // namespace

bool whenThisProcessEnds(const std::function<void()>& work) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid > 0) {
    // The write end stays open, unseen by exec'd children, until this
    // process ends.
    ::close(fds[0]);
    return true;
  }
  ::close(fds[1]);
  ::setsid();  // apart from the terminal's signals to this process's group
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  char byte;
  while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
  }
  work();
  ::_exit(0);
}

bool startChildGuard() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::string value = std::to_string(::getpid()) + "-" + std::to_string(now.tv_sec) + "." +
                            std::to_string(now.tv_nsec);
  const std::string entry = std::string(kMarkName) + "=" + value;
  const bool started = whenThisProcessEnds([&entry] {
    // A supervisor may start another child between two passes; a few
    // passes end the chain.
    for (int pass = 0; pass < 20 && killMarked(entry) > 0; ++pass) {
      const timespec pause{0, 20 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  });
  if (started) ::setenv(kMarkName, value.c_str(), 1);
  return started;
}

}  // namespace marlix::app::testing
