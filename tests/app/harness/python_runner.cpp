/*
 * Runs python3, found on PATH, as "python3 -c script args...". It feeds input on stdin, closes
 * stdin and collects both output streams. Starting may take up to 30 s and the run up to 60 s.
 */
#include "tests/app/harness/python_runner.h"

#include <QProcess>
#include <QStandardPaths>

namespace marlix::app::testing {

PythonRun runPython(const QString& script, const QStringList& arguments, const QByteArray& input) {
  PythonRun run;
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) {
    run.err = "python3 not found";
    return run;
  }
  QProcess process;
  process.start(python, QStringList{QStringLiteral("-c"), script} + arguments);
  if (!process.waitForStarted(30000)) {
    run.err = process.errorString().toUtf8();
    return run;
  }
  process.write(input);
  // Closing stdin lets a script that reads to end of input finish instead of blocking.
  process.closeWriteChannel();
  if (!process.waitForFinished(60000)) {
    // A hung script is killed and reaped before returning.
    process.kill();
    process.waitForFinished();
    run.err = "python3 did not finish";
    return run;
  }
  // A crash gives -1 so ok() is false even if exitCode() reads 0.
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

}  // namespace marlix::app::testing
