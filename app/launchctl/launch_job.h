// LaunchJob: what one launch agent property list asks for, as the service
// launcher reads it: a label, the program and its arguments, its
// environment, its two log files and the run-at-load and keep-alive flags.
// Invariant of a parsed job: a safe label and at least one argument.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "app/core/result.h"

namespace marlix::app {

struct LaunchJob {
  // Far above any real job's list (a few kilobytes); a larger file is refused
  // unread.
  static constexpr qint64 kMaxPropertyList = qint64(16) << 20;

  QString label;
  QStringList programArguments;
  std::vector<std::pair<QString, QString>> environment;  // sorted by name
  QString standardOutPath;                               // empty: discarded
  QString standardErrorPath;
  bool runAtLoad = false;
  bool keepAlive = false;

  // Reads a property list (XML or binary) whose top level is a dictionary
  // with "Label" and "ProgramArguments"; every other key is optional.
  static Result<LaunchJob> fromPropertyList(const QByteArray& bytes);

  // A label names a folder of the launcher's state: letters, digits, ".",
  // "-" and "_" only, not starting with ".".
  static bool isValidLabel(const QString& label);
};

}  // namespace marlix::app
