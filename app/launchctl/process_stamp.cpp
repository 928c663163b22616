/*
 * Builds, writes out and verifies process stamps using the Linux /proc filesystem. procStat pulls
 * the parent id and the start time from /proc/<pid>/stat. of() records these values, and text()
 * and parse() carry a stamp through a one-line file. isLive() reads /proc again to confirm that
 * the id still names the same process run by this user.
 */
#include "app/launchctl/process_stamp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QList>

#include "app/core/strict_int.h"

namespace marlix::app {
namespace {

struct ProcStat {
  pid_t parent = 0;
  quint64 startTime = 0;
};

// Fields 4 (parent) and 22 (start time) of /proc/<pid>/stat. The command
// name, field 2, may hold blanks and ")", so counting starts after its last ")".
std::optional<ProcStat> procStat(pid_t pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.read(4096);
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
  // fields[0] is field 3 (the state).
  if (fields.size() < 20) return std::nullopt;
  bool parentOk = false;
  bool startOk = false;
  ProcStat stat;
  stat.parent = static_cast<pid_t>(fields[1].toInt(&parentOk));
  stat.startTime = fields[19].toULongLong(&startOk);
  if (!parentOk || !startOk) return std::nullopt;
  return stat;
}

bool ownedByUs(pid_t pid) {
  struct stat st {};
  // The owner of the /proc/<pid> directory is compared with this process's real uid.
  return ::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &st) == 0 &&
         st.st_uid == ::getuid();
}

}  // namespace

std::optional<ProcessStamp> ProcessStamp::of(pid_t pid, bool withParent) {
  const std::optional<ProcStat> stat = procStat(pid);
  if (!stat) return std::nullopt;
  return ProcessStamp{pid, stat->startTime, withParent ? stat->parent : 0};
}

QByteArray ProcessStamp::text() const {
  // For example, pid 4242, start time 98765 and parent 4200 give "4242 98765 4200\n".
  return QByteArray::number(static_cast<qint64>(pid)) + ' ' + QByteArray::number(startTime) + ' ' +
         QByteArray::number(static_cast<qint64>(parent)) + '\n';
}

std::optional<ProcessStamp> ProcessStamp::parse(const QByteArray& text) {
  const QList<QByteArray> parts = text.trimmed().split(' ');
  if (parts.size() != 3) return std::nullopt;
  const auto pid = parseStrictInt64(QString::fromLatin1(parts[0]));
  const auto start = parseStrictInt64(QString::fromLatin1(parts[1]));
  const auto parent = parseStrictInt64(QString::fromLatin1(parts[2]));
  // The pid must be above 1. A parent of 0 is allowed and means the parent is not checked.
  if (!pid || *pid <= 1 || *pid > INT32_MAX || !start || *start < 0 || !parent || *parent < 0 ||
      *parent > INT32_MAX)
    return std::nullopt;
  return ProcessStamp{static_cast<pid_t>(*pid), static_cast<quint64>(*start),
                      static_cast<pid_t>(*parent)};
}

bool ProcessStamp::isLive() const {
  const std::optional<ProcStat> stat = procStat(pid);
  // A different start time means the id now belongs to a later process.
  if (!stat || stat->startTime != startTime) return false;
  if (parent != 0 && stat->parent != parent) return false;
  return ownedByUs(pid);
}

}  // namespace marlix::app
