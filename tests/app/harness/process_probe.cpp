#include "tests/app/harness/process_probe.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace marlix::app::testing {

namespace {

// Field 3 (state) and 4 (parent) of /proc/<pid>/stat; the name in field 2
// may hold spaces, so read after its closing parenthesis.
bool statFields(pid_t pid, char* state, pid_t* parent) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return false;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  if (fields.size() < 2 || fields[0].isEmpty()) return false;
  *state = fields[0].at(0);
  *parent = static_cast<pid_t>(fields[1].toLongLong());
  return true;
}

}  // namespace

bool processAlive(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  return statFields(pid, &state, &parent) && state != 'Z' && state != 'X';
}

std::optional<pid_t> parentOf(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  if (!statFields(pid, &state, &parent)) return std::nullopt;
  return parent;
}

}  // namespace marlix::app::testing
