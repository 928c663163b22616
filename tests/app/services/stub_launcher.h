// StubLauncher: a stand-in service launcher for tests of the server manager.
// A shell script that logs each call's arguments (one line, space-joined),
// keeps a "loaded" mark as launchd would (load sets it, unload clears it,
// print answers 0 while it is set, else 113, and writes the scripted job
// description only while it is set), snapshots the property list a
// load or unload was given, and answers with scripted exit codes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace marlix::app::testing {

class StubLauncher {
 public:
  StubLauncher();

  QString path() const;
  QStringList calls() const;
  void clearCalls();
  // From now on `command` ("print", "load", "unload") exits with `code`
  // (load still sets the mark only with 0).
  void setCode(const QString& command, int code);
  // From now on print writes `text` for a loaded job (by default nothing).
  void setPrinted(const QByteArray& text);
  // The property list as the last call of `command` saw it.
  QByteArray snapshotOfLast(const QString& command) const;

 private:
  QTemporaryDir dir_;
};

}  // namespace marlix::app::testing
