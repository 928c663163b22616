#include "app/launchctl/launchctl_command.h"

#include "app/core/capped_read.h"
#include "app/core/whole_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <chrono>
#include <string>

#include "app/core/strict_int.h"
#include "app/launchctl/job_folder.h"
#include "app/launchctl/launch_job.h"
#include "app/launchctl/supervisor.h"

namespace marlix::app {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Bounds of the waits: the supervisor's start, and the stop of a job
// (beyond the supervisor's own TERM-to-KILL bound).
constexpr milliseconds kReadyBound{10000};
constexpr milliseconds kStopBound{10000};

int usage(QTextStream& err) {
  err << "usage: marlix-launchctl print <domain>/<label> | load [-w] <plist> | unload [-w] "
         "<plist>\n";
  return 64;
}

// Holds the label's load lock for as long as it lives: loads and unloads of
// one label run one at a time.
class LoadLock {
 public:
  explicit LoadLock(const JobFolder& folder) {
    fd_ = ::open(QFile::encodeName(folder.loadLockPath()).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd_, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
  }
  ~LoadLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

Result<LaunchJob> readJob(const QString& path, QByteArray* bytes) {
  Result<QByteArray> read =
      readFileCapped(path, LaunchJob::kMaxPropertyList, QStringLiteral("a job's property list"));
  if (!read.ok()) return err(read.error());
  *bytes = std::move(*read);
  Result<LaunchJob> job = LaunchJob::fromPropertyList(*bytes);
  if (!job.ok()) return err(QStringLiteral("%1: %2").arg(path, job.error()));
  return job;
}

// The job of the one plist path among `args` ("-w" aside) and its bytes;
// else the exit code, after the usage or "<verb> failed: <reason>" on `errors`.
Result<LaunchJob, int> jobOfArguments(const QStringList& args, const char* verb, QByteArray* bytes,
                                      QTextStream& errors) {
  QStringList rest = args;
  rest.removeAll(QStringLiteral("-w"));
  if (rest.size() != 1) return err(usage(errors));
  Result<LaunchJob> job = readJob(rest.front(), bytes);
  if (!job.ok()) {
    errors << verb << " failed: " << job.error() << "\n";
    return err(1);
  }
  return std::move(*job);
}

bool waitUnloaded(const JobFolder& folder, milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (folder.isLoaded()) {
    if (Clock::now() >= until) return false;
    QThread::msleep(20);
  }
  return true;
}

int print(const QStringList& args, QTextStream& out, QTextStream& err) {
  if (args.size() != 1) return usage(err);
  static const QRegularExpression target(
      QStringLiteral("^(system|gui/[0-9]+|user/[0-9]+)/([^/]+)$"));
  const QRegularExpressionMatch m = target.match(args.front());
  if (!m.hasMatch() || !LaunchJob::isValidLabel(m.captured(2))) {
    err << "Unrecognized target specifier: " << args.front() << "\n";
    return 64;
  }
  const JobFolder folder(m.captured(2));
  if (Result<void> checked = folder.check(); !checked.ok()) {
    err << "Print failed: " << checked.error() << "\n";
    return 1;
  }
  if (!folder.isLoaded()) {
    err << "Could not find service \"" << m.captured(2) << "\" in domain for " << m.captured(1)
        << "\n";
    return kLaunchctlNotFound;
  }
  // Loaded is not running: between a server's end and the supervisor's
  // next start the job has no process, and says so as launchd does.
  const std::optional<pid_t> pid = folder.serverPid();
  out << args.front() << " = {\n\tstate = " << (pid ? "running" : "not running") << "\n";
  if (pid) out << "\tpid = " << *pid << "\n";
  out << "}\n";
  return 0;
}

// Starts the supervisor in a session of its own, detached from the caller:
// stdio on /dev/null, no descriptor of ours but the ready pipe, and an
// intermediate child so it is never the caller's child.
int load(const QString& program, const QStringList& args, QTextStream& err) {
  QByteArray bytes;
  Result<LaunchJob, int> job = jobOfArguments(args, "Load", &bytes, err);
  if (!job.ok()) return job.error();
  const JobFolder folder(job->label);
  if (Result<void> created = folder.create(); !created.ok()) {
    err << "Load failed: " << created.error() << "\n";
    return 1;
  }
  LoadLock lock(folder);
  if (!lock.held()) {
    err << "Load failed: cannot lock " << folder.loadLockPath() << "\n";
    return 1;
  }
  if (folder.isLoaded()) {
    err << job->label << ": service already loaded\n";
    return 37;
  }

  // The job as loaded, secrets and all: the owner's only from creation.
  if (auto copied = writeWholeFile(folder.plistPath(), bytes, FileAccess::ownerOnly); !copied) {
    err << "Load failed: cannot write " << folder.plistPath() << ": " << copied.error().description
        << "\n";
    return 1;
  }
  QFile::remove(folder.serverPidPath());
  QFile::remove(folder.supervisorPidPath());

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    err << "Load failed: " << ::strerror(errno) << "\n";
    return 1;
  }
  const std::string exe = QFile::encodeName(program).toStdString();
  const std::string label = job->label.toStdString();
  const char* argv[] = {exe.c_str(), "supervise", label.c_str(), "3", nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int ready = ::fcntl(pipeFds[1], F_DUPFD, 10);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(ready, 3);
    ::close_range(4, ~0U, 0);
    ::execv(exe.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  if (pid > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  char byte = 0;
  struct pollfd p {
    pipeFds[0], POLLIN, 0
  };
  const bool ready = pid > 0 && ::poll(&p, 1, static_cast<int>(kReadyBound.count())) == 1 &&
                     ::read(pipeFds[0], &byte, 1) == 1 && byte == '1';
  ::close(pipeFds[0]);
  if (!ready) {
    err << "Load failed: the supervisor of " << job->label << " did not start\n";
    return 1;
  }
  return 0;
}

int unload(const QStringList& args, QTextStream& err) {
  QByteArray bytes;
  Result<LaunchJob, int> job = jobOfArguments(args, "Unload", &bytes, err);
  if (!job.ok()) return job.error();
  const JobFolder folder(job->label);
  if (Result<void> checked = folder.check(); !checked.ok()) {
    err << "Unload failed: " << checked.error() << "\n";
    return 1;
  }
  if (!folder.isLoaded()) {
    err << "Could not find specified service\n";
    return kLaunchctlNotFound;
  }
  LoadLock lock(folder);
  if (!folder.isLoaded()) {
    err << "Could not find specified service\n";
    return kLaunchctlNotFound;
  }
  // The supervisor stops its server and ends. Should it be gone already or
  // not answer, its server is signalled directly. Only a process whose stamp
  // matches the live one is signalled: an id file naming anything else is
  // ignored.
  if (auto pid = folder.supervisorPid())
    ::kill(*pid, SIGTERM);
  else if (auto server = folder.serverPid())
    ::kill(*server, SIGTERM);
  if (waitUnloaded(folder, kStopBound)) return 0;
  if (auto pid = folder.supervisorPid()) ::kill(*pid, SIGKILL);
  if (auto server = folder.serverPid()) ::kill(*server, SIGKILL);
  if (waitUnloaded(folder, kStopBound)) return 0;
  err << "Unload failed: " << job->label << " did not stop\n";
  return 1;
}

int supervise(const QStringList& args, QTextStream& err) {
  if (args.size() != 2 || !LaunchJob::isValidLabel(args[0])) return usage(err);
  const auto fd = parseStrictInt64(args[1]);
  if (!fd || *fd < 0 || *fd > 1024) return usage(err);
  return runSupervisor(JobFolder(args[0]), static_cast<int>(*fd));
}

}  // namespace

int runLaunchctlCommand(const QString& program, const QStringList& arguments, QTextStream& out,
                        QTextStream& err) {
  if (arguments.isEmpty()) return usage(err);
  const QString command = arguments.front();
  const QStringList rest = arguments.mid(1);
  if (command == QLatin1String("print")) return print(rest, out, err);
  if (command == QLatin1String("load")) return load(program, rest, err);
  if (command == QLatin1String("unload")) return unload(rest, err);
  if (command == QLatin1String("supervise")) return supervise(rest, err);
  return usage(err);
}

}  // namespace marlix::app
