/*
 * Runs as the detached supervisor of one job. It takes the job's lock, reads the loaded property
 * list, signals readiness on a pipe descriptor, and then starts, restarts and stops the job's
 * program. runSupervisor does the one-time setup in a fixed order. Supervisor::run is a poll loop
 * on a signalfd: SIGCHLD leads to reap, and any termination signal leads to a TERM-then-KILL stop.
 * spawn forks from a ChildPlan built before the fork and hands the child the lock on fd 3, so the
 * job stays loaded while either process lives.
 */
#include "app/launchctl/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/capped_read.h"
#include "app/launchctl/launch_job.h"

namespace marlix::app {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// This value is used when the supervisor's own PATH is unset or empty.
constexpr const char* kDefaultPath = "/usr/bin:/bin:/usr/sbin:/sbin";

std::string local8(const QString& text) { return QFile::encodeName(text).toStdString(); }

// The program file exec will run: the first argument itself when it holds a
// "/", else the first executable match on PATH.
std::string resolveProgram(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  size_t start = 0;
  // Example: with PATH "/usr/bin::/bin" and the name "pg", it tries /usr/bin/pg, then ./pg, then
  // /bin/pg. A trailing ":" adds a final "." entry. With no match, the bare name is returned, and
  // the child's execve failure is then logged.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry is the current folder.
    const std::string candidate =
        (end > start ? path.substr(start, end - start) : std::string(1, '.')) + '/' + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// Everything a child needs, made before fork: after it only
// async-signal-safe calls run.
struct ChildPlan {
  std::string program;
  std::vector<std::string> argStorage;
  std::vector<std::string> envStorage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string execFailure;
};

ChildPlan makePlan(const LaunchJob& job) {
  ChildPlan plan;
  const char* home = std::getenv("HOME");
  const char* path = std::getenv("PATH");
  const std::string pathValue = (path && *path) ? path : kDefaultPath;
  if (home) plan.envStorage.push_back(std::string("HOME=") + home);
  plan.envStorage.push_back("PATH=" + pathValue);
  for (const auto& [name, value] : job.environment) {
    const std::string entry = (name + QLatin1Char('=') + value).toStdString();
    const std::string prefix = name.toStdString() + "=";
    // The job's own value wins over HOME and PATH.
    std::erase_if(plan.envStorage, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    plan.envStorage.push_back(entry);
  }
  for (const QString& a : job.programArguments) plan.argStorage.push_back(a.toStdString());
  plan.program = resolveProgram(plan.argStorage.front(), pathValue);
  // argv and envp point into the storage vectors, so those vectors must not change after this
  // point.
  for (auto& s : plan.argStorage) plan.argv.push_back(s.data());
  plan.argv.push_back(nullptr);
  for (auto& s : plan.envStorage) plan.envp.push_back(s.data());
  plan.envp.push_back(nullptr);
  plan.execFailure = "marlix-launchctl: cannot run " + plan.program + ": ";
  return plan;
}

int openLog(const QString& path) {
  if (!path.isEmpty()) {
    // An empty path, or a path that fails to open, falls back to /dev/null. Writes are appended.
    const int fd = ::open(local8(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
  }
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// Takes the job's lock, or reports that someone else holds it.
int takeLock(const JobFolder& folder) {
  const int fd =
      ::open(local8(folder.lockPath()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // F_OFD_SETLK does not wait. If another supervisor already holds the lock, this one gets -1 and
  // runSupervisor exits with 1.
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Supervisor {
 public:
  Supervisor(const JobFolder& folder, LaunchJob job, int lockFd, SupervisorOptions options)
      : folder_(folder),
        job_(std::move(job)),
        lockFd_(lockFd),
        options_(std::move(options)),
        plan_(makePlan(job_)) {}

  int run(int signalFd) {
    // KeepAlive alone, without RunAtLoad, also starts the job at once.
    wantsRun_ = job_.runAtLoad || job_.keepAlive;
    Clock::time_point startDue = Clock::now();
    Clock::time_point killDue{};
    while (true) {
      const auto now = Clock::now();
      if (!stopping_ && wantsRun_ && child_ <= 0 && now >= startDue) {
        spawn();
        // A failed fork counts as a quick failure that ran for zero time, so repeated fork
        // failures back off.
        if (child_ <= 0) startDue = now + options_.throttle.next(milliseconds(0), true);
      }
      // A zero killDue means no kill is pending.
      if (stopping_ && child_ > 0 && killDue != Clock::time_point{} && now >= killDue) {
        ::kill(child_, SIGKILL);
        killDue = {};
      }
      // The loop ends once a stop was asked and no child remains, and this includes a stop that
      // comes while no child runs.
      if (stopping_ && child_ <= 0) break;
      // A run that has lasted is a good start: the back-off of the failures
      // before it ends now, not when the run does.
      const Clock::time_point settledAt = started_ + options_.throttle.quickRun;
      if (child_ > 0 && !settled_ && now >= settledAt) {
        options_.throttle.running(std::chrono::duration_cast<milliseconds>(now - started_));
        settled_ = true;
      }

      int timeout = -1;
      Clock::time_point due{};
      if (stopping_ && child_ > 0 && killDue != Clock::time_point{})
        due = killDue;
      else if (!stopping_ && wantsRun_ && child_ <= 0)
        due = startDue;
      else if (child_ > 0 && !settled_)
        due = settledAt;
      if (due != Clock::time_point{}) {
        const auto left = std::chrono::duration_cast<milliseconds>(due - Clock::now()).count();
        // Example: a deadline 250 ms away gives 251. The extra millisecond keeps poll from waking
        // just before the deadline and looping again. A deadline already past gives 0, and no wait
        // is longer than 60 s.
        timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
      }
      struct pollfd p {
        signalFd, POLLIN, 0
      };
      const int ready = ::poll(&p, 1, timeout);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;

      struct signalfd_siginfo info {};
      // signalFd is non-blocking, so this drains every queued signal and stops when the read comes
      // up short.
      while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD) {
          reap(startDue);
        } else if (!stopping_) {
          stopping_ = true;
          if (child_ > 0) {
            ::kill(child_, SIGTERM);
            killDue = Clock::now() + options_.stopGrace;
          }
        }
      }
    }
    // lockFd_ is never closed here, so the lock lasts until the process exits.
    QFile::remove(folder_.serverPidPath());
    QFile::remove(folder_.supervisorPidPath());
    return 0;
  }

 private:
  void spawn() {
    const int out = openLog(job_.standardOutPath);
    // Equal paths share one open file. Two empty paths are also equal and share one /dev/null
    // descriptor.
    const int errFd = job_.standardErrorPath == job_.standardOutPath
                          ? ::dup(out)
                          : openLog(job_.standardErrorPath);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      // The server never outlives its supervisor.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the supervisor died before prctl ran, no death signal would ever arrive, so a changed
      // parent makes the child exit.
      if (::getppid() != parent) ::_exit(1);
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDONLY);
      // The lock goes to fd 3 (dup2 clears close-on-exec): the server holds
      // it too, so the job counts as loaded until the server is gone.
      const int lockHigh = ::fcntl(lockFd_, F_DUPFD, 10);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(errFd, 2);
      ::dup2(lockHigh, 3);
      ::close_range(4, ~0U, 0);
      if (::chdir("/") != 0) ::_exit(126);
      ::execve(plan_.program.c_str(), plan_.argv.data(), plan_.envp.data());
      const int e = errno;
      // An exec failure is reported on fd 2, which is the job's error log, and the child then
      // exits with 127.
      ssize_t ignored = ::write(2, plan_.execFailure.data(), plan_.execFailure.size());
      const char* why = ::strerror(e);
      ignored = ::write(2, why, std::strlen(why));
      ignored = ::write(2, "\n", 1);
      (void)ignored;
      ::_exit(127);
    }
    ::close(out);
    ::close(errFd);
    // On a failed fork the log descriptors are still closed, and child_ stays at or below 0, so
    // run schedules a retry.
    if (pid < 0) return;
    child_ = pid;
    started_ = Clock::now();
    settled_ = false;
    if (std::optional<ProcessStamp> stamp = ProcessStamp::of(pid, true)) {
      // The recorded parent is this supervisor. supervisorPid() falls back to that value when the
      // supervisor's own stamp does not hold.
      stamp->parent = ::getpid();
      writePidFile(folder_.serverPidPath(), *stamp);
    }
  }

  void reap(Clock::time_point& startDue) {
    int status = 0;
    pid_t pid;
    // SIGCHLD signals can merge, so every exited child is reaped here. Any child other than the
    // server is discarded.
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (pid != child_) continue;
      child_ = -1;
      QFile::remove(folder_.serverPidPath());
      if (!job_.keepAlive) wantsRun_ = false;
      // During a stop, or for a job without KeepAlive, no restart is scheduled.
      if (stopping_ || !job_.keepAlive) continue;
      // Only a normal exit with status 0 is a success; a nonzero status or death by a signal is a
      // failure.
      const bool failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      const auto ran = std::chrono::duration_cast<milliseconds>(Clock::now() - started_);
      startDue = Clock::now() + options_.throttle.next(ran, failed);
    }
  }

  const JobFolder& folder_;
  LaunchJob job_;
  int lockFd_;
  SupervisorOptions options_;
  ChildPlan plan_;
  pid_t child_ = -1;
  bool wantsRun_ = false;  // false once a job without KeepAlive has run
  bool stopping_ = false;
  Clock::time_point started_{};
  bool settled_ = false;  // the running child has lasted the throttle's quickRun
};

}  // namespace

int runSupervisor(const JobFolder& folder, int readyFd, SupervisorOptions options) {
  if (!folder.check().ok()) return 1;
  const int lockFd = takeLock(folder);
  if (lockFd < 0) return 1;
  Result<QByteArray> plist =
      readFileCapped(folder.plistPath(), LaunchJob::kMaxPropertyList, QStringLiteral("a job"));
  if (!plist.ok()) return 1;
  Result<LaunchJob> job = LaunchJob::fromPropertyList(*plist);
  if (!job.ok()) return 1;

  sigset_t handled;
  sigemptyset(&handled);
  // These signals are blocked so that they arrive only through signalFd, never as asynchronous
  // handlers.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&handled, s);
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int signalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) return 1;
  const std::optional<ProcessStamp> self = ProcessStamp::of(::getpid(), false);
  if (!self || !writePidFile(folder.supervisorPidPath(), *self)) return 1;

  // The ready byte is written only after the lock, the job and the stamp are all in place, so load
  // returns with the job already counted as loaded. Any earlier failure exits without writing it.
  if (readyFd >= 0) {
    const char ok = '1';
    ssize_t ignored = ::write(readyFd, &ok, 1);
    (void)ignored;
    ::close(readyFd);
  }
  Supervisor supervisor(folder, std::move(job).value(), lockFd, std::move(options));
  return supervisor.run(signalFd);
}

}  // namespace marlix::app
