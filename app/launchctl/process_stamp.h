// ProcessStamp: a process id and what tells that very process apart from a
// later one given the same id: its start time (clock ticks after boot) and,
// when recorded, its parent. A stamp read back from a file is only trusted
// for a signal once isLive() has checked it against /proc.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace marlix::app {

struct ProcessStamp {
  pid_t pid = 0;
  quint64 startTime = 0;
  pid_t parent = 0;  // 0: not part of the check

  // The stamp of the live process `pid` as /proc shows it now; with
  // `withParent` its parent is recorded too. None when it cannot be read.
  static std::optional<ProcessStamp> of(pid_t pid, bool withParent);

  // "<pid> <start time> <parent>\n", and back; a text of another shape (a bare
  // id among them) is no stamp.
  QByteArray text() const;
  static std::optional<ProcessStamp> parse(const QByteArray& text);

  // True when `pid` still names the process stamped: alive, the same start
  // time, run by this user, and under the same parent when one was recorded.
  bool isLive() const;

  bool operator==(const ProcessStamp&) const = default;
};

}  // namespace marlix::app
