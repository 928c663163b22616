/*
 * Test fixture that runs the built launchctl program as a child process and keeps all of its job
 * state inside a temporary folder. SetUp points XDG_STATE_HOME at that folder, and TearDown kills
 * whatever it still names before clearing the variable. launcher() collects the exit code and both
 * output streams, and print() wraps the print verb for one label.
 */
#include "tests/app/launchctl/launcher_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "app/launchctl/job_folder.h"
#include "tests/app/harness/run_until.h"

namespace marlix::app::testing {

void LauncherFixture::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  // Because this process's environment is set, JobFolder::root() here and every launcher child
  // both resolve the state root to <temp>/state.
  qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("state"))));
}

void LauncherFixture::TearDown() {
  killNamed();
  qunsetenv("XDG_STATE_HOME");
}

QString LauncherFixture::launcherPath() { return QStringLiteral(MARLIX_LAUNCHCTL_PROGRAM); }

LauncherRun LauncherFixture::launcher(const QStringList& arguments) const {
  QProcess process;
  process.start(launcherPath(), arguments);
  LauncherRun run;
  // waitForStarted(-1) has no time limit, while waitForFinished has 60 seconds. If either wait
  // fails, the run keeps its default code of -1 and empty output.
  if (!process.waitForStarted(-1) || !process.waitForFinished(60000)) return run;
  // A crash or kill gives -1 here, so a test that expects a nonzero code also catches a launcher
  // that died.
  run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

int LauncherFixture::print(const QString& label) const {
  return launcher({QStringLiteral("print"), QStringLiteral("gui/%1/%2").arg(::getuid()).arg(label)})
      .code;
}

void LauncherFixture::killNamed() const {
  const QString root = JobFolder::root();
  // This guard limits the SIGKILLs to pids read from this test's own temporary state, so a state
  // root resolved elsewhere is left alone.
  if (!root.startsWith(dir_.path())) return;  // never anyone else's state
  for (const QString& label : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const JobFolder folder(label);
    // The initializer list puts the supervisor before the server. The supervisor dies first and
    // cannot start the server again after it is killed.
    for (const auto& pid : {folder.supervisorPid(), folder.serverPid()})
      if (pid && processAlive(*pid)) ::kill(*pid, SIGKILL);
    // Waits up to 10 seconds for the folder to stop counting as loaded, so the next test does not
    // find the label still held.
    runUntil([&] { return !folder.isLoaded(); }, std::chrono::seconds(10));
  }
}

}  // namespace marlix::app::testing
