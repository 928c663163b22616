// The setup sheet on the real application state in a temporary home, with
// the recording service control: the saved file as Python's json reads it,
// the three secrets in the keychain, and nothing at all after "Skip".
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "app/platform/paths.h"
#include "app/services/local_server_config.h"
#include "app/ui/setup/first_run_setup_view.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/state/state_fixture.h"

namespace marlix::app {
namespace {

class FirstRunSetupStateTest : public testing::StateFixture {};

TEST_F(FirstRunSetupStateTest, SetUpSavesTheFileAndSecretsAndSkipSavesNothing) {
  clock_.set(QDateTime(QDate(2026, 4, 2), QTime(10, 30, 15), Qt::UTC));
  AppState& state = make();
  {
    FirstRunSetupView skipped(state, nullptr);
    skipped.show();
    for (QPushButton* b : skipped.findChildren<QPushButton*>())
      if (b->accessibleName() == "Skip") b->click();
    EXPECT_FALSE(skipped.isVisible());
  }
  EXPECT_FALSE(QFile::exists(LocalServerConfig::filePath()));
  EXPECT_TRUE(serviceControl_.calls.isEmpty());
  EXPECT_EQ(store_->itemCount(), 0);

  FirstRunSetupView sheet(state, nullptr);
  sheet.show();
  FirstRunSetupForm form = sheet.form();
  form.databaseName = QStringLiteral(" sales ");
  form.tdsPort = QStringLiteral("+14330");
  form.allowLANConnections = true;
  form.advertisedHost = QStringLiteral(" 10.0.0.7 ");
  form.serviceMode = LocalServiceMode::systemDaemon;
  form.tdsPassword = QStringLiteral(" Pass-word9! ");
  sheet.setForm(form);
  sheet.setUpButton()->click();
  EXPECT_FALSE(sheet.isVisible());

  const testing::PythonRun read = testing::runPython(QStringLiteral(R"PY(
import json, sys
c = json.load(open(sys.argv[1], encoding="utf-8"))
print(c["databaseName"], c["tdsPort"], c["host"], c["bindHost"], c["serviceMode"], "%.3f" % c["configuredAt"], c["dataRoot"], sep="|")
)PY"),
                                                     {LocalServerConfig::filePath()});
  ASSERT_TRUE(read.ok()) << read.err.toStdString();
  // 2026-04-02T10:30:15Z is 796818615 seconds after 2001-01-01T00:00:00Z.
  EXPECT_EQ(QString::fromUtf8(read.out).trimmed(),
            QStringLiteral("sales|14330|10.0.0.7|0.0.0.0|systemDaemon|796818615.000|") +
                Paths::appFolder());

  EXPECT_EQ(secret(QStringLiteral("local-server-wire-token")), form.wireToken);
  EXPECT_EQ(secret(QStringLiteral("local-server-admin-token")), form.adminToken);
  EXPECT_EQ(secret(QStringLiteral("local-server-tds-password")), " Pass-word9! ");
  // The secrets and the configuration reach the service as given.
  ASSERT_FALSE(serviceControl_.calls.isEmpty());
  EXPECT_EQ(serviceControl_.calls.last().tdsPassword, " Pass-word9! ");
  EXPECT_EQ(serviceControl_.calls.last().configuration.bindHost, std::optional<QString>("0.0.0.0"));
  // No secret reaches the status line.
  EXPECT_FALSE(state.statusMessage().contains(form.wireToken));
  EXPECT_FALSE(state.statusMessage().contains("Pass-word9"));
}

// A damaged configuration is named on the sheet that is about to replace
// it, with where the old file was kept; Set Up then saves over it.
TEST_F(FirstRunSetupStateTest, TheSheetSaysTheSavedConfigurationIsDamaged) {
  ASSERT_TRUE(QDir().mkpath(Paths::appFolder()));
  {
    QFile f(LocalServerConfig::filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"tdsPort\": 14");
  }
  AppState& state = make();
  FirstRunSetupView sheet(state, nullptr);
  sheet.show();
  auto* problem = sheet.findChild<QLabel*>("ConfigProblem");
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->isVisible());
  EXPECT_TRUE(problem->text().contains("server-config.json could not be read"))
      << problem->text().toStdString();
  EXPECT_TRUE(problem->text().contains("kept as server-config.json.damaged"));
  sheet.setUpButton()->click();
  EXPECT_TRUE(LocalServerConfig::load().ok());
  QFile kept(LocalServerConfig::filePath() + ".damaged");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("{\"tdsPort\": 14"));

  // A sound file gives no such line.
  AppState& again = make();
  FirstRunSetupView fine(again, nullptr);
  EXPECT_FALSE(fine.findChild<QLabel*>("ConfigProblem"));
}

}  // namespace
}  // namespace marlix::app
