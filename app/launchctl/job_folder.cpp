#include "app/launchctl/job_folder.h"

#include "app/core/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "app/core/strict_int.h"

namespace marlix::app {

JobFolder::JobFolder(const QString& label) : path_(root() + QLatin1Char('/') + label) {}

QString JobFolder::root() {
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

bool JobFolder::create() const {
  if (!QDir().mkpath(path_)) return false;
  return ::chmod(QFile::encodeName(path_).constData(), 0700) == 0;
}

bool JobFolder::isLoaded() const {
  const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // An open-file-description lock probe: asks without taking it, so a
  // supervisor taking the lock at the same moment is never refused.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::optional<pid_t> JobFolder::supervisorPid() const { return readPidFile(supervisorPidPath()); }
std::optional<pid_t> JobFolder::serverPid() const { return readPidFile(serverPidPath()); }

bool writePidFile(const QString& path, pid_t pid) {
  return writeWholeFile(path, QByteArray::number(static_cast<qint64>(pid)) + '\n').ok();
}

std::optional<pid_t> readPidFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.readAll().trimmed();
  const auto value = parseStrictInt64(QString::fromLatin1(text));
  if (!value || *value <= 1 || *value > INT32_MAX) return std::nullopt;
  return static_cast<pid_t>(*value);
}

}  // namespace marlix::app
