// LauncherFixture: the built marlix-launchctl with its state in a temporary
// folder (XDG_STATE_HOME of this test process, which the manager's calls
// inherit). Teardown kills whatever the state folder names, so no test
// leaves a supervisor or server running even when it fails half-way.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

#include "tests/app/harness/process_probe.h"

namespace marlix::app::testing {

struct LauncherRun {
  int code = -1;
  QByteArray out;
  QByteArray err;
};

class LauncherFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static QString launcherPath();
  LauncherRun launcher(const QStringList& arguments) const;
  QString folderPath(const QString& name) const { return dir_.filePath(name); }
  // "print gui/<uid>/<label>".
  int print(const QString& label) const;
  // Kills every process the state folder names (supervisors first).
  void killNamed() const;

  QTemporaryDir dir_;
};

}  // namespace marlix::app::testing
