/*
 * Lays out one label's state folder under the launcher's root and answers from it whether the job
 * is loaded and which supervisor and server processes it names. Every path is built from the
 * folder path set at construction. check() refuses links and entries owned by another user, and
 * create() makes the folder and then makes it private. Readers open with O_NOFOLLOW. Whether the
 * job is loaded comes from probing the lock on running.lock. Process ids come from stamp files,
 * each accepted only when ProcessStamp::isLive() confirms it.
 */
#include "app/launchctl/job_folder.h"

#include "app/core/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace marlix::app {

namespace {

// A link or another user's entry at `path` is refused; a missing one is fine.
Result<void> checkEntry(const QString& path) {
  struct stat st {};
  // Any lstat failure passes, a missing entry among them. lstat is used rather than stat so that a
  // link is seen as the link itself, not as its target.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode))
    return err(QStringLiteral("%1 is a symbolic link; the launcher keeps its state only in its own "
                              "folders and files")
                   .arg(path));
  if (st.st_uid != ::getuid())
    return err(QStringLiteral("%1 is not owned by the user running the launcher").arg(path));
  return {};
}

}  // namespace

JobFolder::JobFolder(const QString& label) : path_(root() + QLatin1Char('/') + label) {}

QString JobFolder::root() {
  // An empty or relative XDG_STATE_HOME counts as unset. For example, with it unset and a home of
  // /home/u, the root is /home/u/.local/state/MarlixSQL/launchctl.
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base))
    base = QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/MarlixSQL/launchctl");
}

QString JobFolder::plistPath() const { return path_ + QStringLiteral("/job.plist"); }
QString JobFolder::lockPath() const { return path_ + QStringLiteral("/running.lock"); }
QString JobFolder::loadLockPath() const { return path_ + QStringLiteral("/load.lock"); }
QString JobFolder::supervisorPidPath() const { return path_ + QStringLiteral("/supervisor.pid"); }
QString JobFolder::serverPidPath() const { return path_ + QStringLiteral("/server.pid"); }

Result<void> JobFolder::check() const {
  // The root is checked first, then the label folder, then each file, so the first refusal
  // returned is the outermost bad entry.
  for (const QString& path : {root(), path_, plistPath(), lockPath(), loadLockPath(),
                              supervisorPidPath(), serverPidPath()}) {
    Result<void> entry = checkEntry(path);
    if (!entry.ok()) return entry;
  }
  return {};
}

Result<void> JobFolder::create() const {
  if (Result<void> checked = check(); !checked.ok()) return checked;
  // mkpath also makes any missing parents, the root among them, with the default mode. Only the
  // label folder is given mode 0700 below.
  if (!QDir().mkpath(path_)) return err(QStringLiteral("cannot create %1").arg(path_));
  // Checked again: made by us now, or there before and still ours.
  if (Result<void> checked = check(); !checked.ok()) return checked;
  // The chmod comes after the second check, so it is applied to a folder already shown to be ours
  // and not a link.
  if (::chmod(QFile::encodeName(path_).constData(), 0700) != 0)
    return err(QStringLiteral("cannot make %1 private: %2").arg(path_, qt_error_string(errno)));
  return {};
}

bool JobFolder::isLoaded() const {
  const int fd =
      ::open(QFile::encodeName(lockPath()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // An open-file-description lock probe: asks without taking it, so a
  // supervisor taking the lock at the same moment is never refused.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // A probe from this fresh open file description reports a conflicting lock held through any
  // other description, even one in this same process. l_type left at F_UNLCK means the lock is
  // free. A failed fcntl counts as not held.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::optional<pid_t> JobFolder::supervisorPid() const {
  // The supervisor writes its own stamp with parent 0, so only the id, the start time and the
  // owner are compared.
  if (const auto own = readPidFile(supervisorPidPath()); own && own->isLive()) return own->pid;
  // The server's stamp holds only while its parent is still the supervisor
  // that recorded it.
  if (const auto server = readPidFile(serverPidPath());
      server && server->parent != 0 && server->isLive())
    return server->parent;
  return std::nullopt;
}

std::optional<pid_t> JobFolder::serverPid() const {
  if (const auto server = readPidFile(serverPidPath()); server && server->isLive())
    return server->pid;
  return std::nullopt;
}

bool writePidFile(const QString& path, const ProcessStamp& stamp) {
  // Only success or failure comes back; the error text of writeWholeFile is dropped.
  return writeWholeFile(path, stamp.text()).ok();
}

std::optional<ProcessStamp> readPidFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buffer[128];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // A read that fills all 128 bytes may have cut the file short, so it is refused rather than
  // parsed. An empty or failed read also gives none.
  if (n <= 0 || n == sizeof buffer) return std::nullopt;
  return ProcessStamp::parse(QByteArray(buffer, n));
}

}  // namespace marlix::app
