// Runs a Python 3 script (from the system's python3) so tests can check the
// app's files with Python's own readers and writers: json, plistlib.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace marlix::app::testing {

struct PythonRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
  bool ok() const { return exitCode == 0; }
};

// `script` runs with `arguments` in sys.argv[1:] and `input` on stdin.
PythonRun runPython(const QString& script, const QStringList& arguments = {},
                    const QByteArray& input = {});

}  // namespace marlix::app::testing
