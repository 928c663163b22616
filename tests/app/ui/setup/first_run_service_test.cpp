// First-run setup through the window with the real service launcher and the
// real server, on a TDS port a test listener holds: the sheet stays and
// tells the server's own message, the status line says the start failed,
// the sidebar's service row shows the service failed and that the launcher
// keeps trying, and once the port is free "Set Up" again brings it up, or
// after Skip the launcher's next try does and the row follows it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>

#include "app/launchctl/job_folder.h"
#include "app/platform/paths.h"
#include "app/services/server_manager.h"
#include "app/ui/elided_paragraph.h"
#include "app/ui/setup/first_run_setup_view.h"
#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/sidebar/service_control_row.h"
#include "app/ui/theme.h"
#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"
#include "tests/app/harness/process_probe.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/state/state_fixture.h"

namespace marlix::app {
namespace {

using testing::runUntil;

class FirstRunServiceTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    // The launcher's job state in the test's folder, inherited by its calls.
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("state"))));
    configureApplication(*qApp);
  }
  void TearDown() override {
    window_.reset();
    manager_.reset();
    // Whatever the launcher started goes, even after a failed assertion.
    const QString root = JobFolder::root();
    if (root.startsWith(dir_.path()))
      for (const QString& label : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const JobFolder folder(label);
        for (const auto& pid : {folder.supervisorPid(), folder.serverPid()})
          if (pid && testing::processAlive(*pid)) ::kill(*pid, SIGKILL);
        runUntil([&] { return !folder.isLoaded(); }, std::chrono::seconds(10));
      }
    qunsetenv("XDG_STATE_HOME");
    StateFixture::TearDown();
  }

  void open() {
    ServerManager::Environment env;
    env.launcherPath = QStringLiteral(MARLIX_LAUNCHCTL_PROGRAM);
    auto build = std::make_shared<FixedBuildInfo>();
    build->serverPath = QStringLiteral(MARLIX_SERVER_PROGRAM_FOR_LAUNCH);
    env.build = build;
    env.secrets = store_;
    env.startPoll = std::chrono::milliseconds(50);
    env.startWait = std::chrono::seconds(60);
    env.statusPoll = std::chrono::milliseconds(50);
    manager_ = std::make_unique<ServerManager>(std::move(env));

    MainWindow::Setup s;
    s.state = collaborators();  // the window adapts manager_ as its service control
    s.serverManager = manager_.get();
    s.localServerSetup = [manager = manager_.get()](AppState& state, QWidget* parent) {
      return new FirstRunSetupView(state, parent, manager);
    };
    window_ = std::make_unique<MainWindow>(std::move(s));
    window_->show();
  }

  // The sheet shown at start, with the held port and the test's data root
  // typed in and Set Up clicked; waits for the start to settle.
  QPointer<FirstRunSetupView> setUpOn(quint16 port) {
    if (!runUntil([&] { return window_->localServerSetupSheet() != nullptr; })) return nullptr;
    QPointer<FirstRunSetupView> sheet =
        qobject_cast<FirstRunSetupView*>(window_->localServerSetupSheet());
    if (!sheet || !runUntil([&] { return sheet->isVisible(); })) return nullptr;
    sheet->field(QStringLiteral("TDS Port"))->setText(QString::number(port));
    sheet->field(QStringLiteral("Data Root"))->setText(dir_.filePath(QStringLiteral("data")));
    sheet->setUpButton()->click();
    return sheet;
  }

  std::unique_ptr<ServerManager> manager_;
  std::unique_ptr<MainWindow> window_;
};

// Whether `label` is given all the lines it shows: none is cut at the top
// or bottom.
bool showsAllItsLines(const ElidedParagraph* label) {
  return label->isVisible() && label->height() >= label->heightForWidth(label->width()) &&
         label->shownLines().size() >= 2;
}

TEST_F(FirstRunServiceTest, SetUpOnAPortAnotherProgramHoldsSaysSoAndStaysForAnotherTry) {
  const quint16 port = testing::freePortPair();
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress(QStringLiteral("127.0.0.1")), port));
  open();
  QPointer<FirstRunSetupView> sheet = setUpOn(port);
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->startLine()->isVisible());
  EXPECT_FALSE(sheet->setUpButton()->isEnabled());

  ASSERT_TRUE(runUntil([&] { return !manager_->isStarting(); }, std::chrono::seconds(90)));
  const QString cannotBind = QStringLiteral("cannot bind 127.0.0.1:%1: ").arg(port);
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->startLine()->text().contains(cannotBind))
      << sheet->startLine()->text().toStdString();
  EXPECT_TRUE(sheet->startLine()->text().contains(QStringLiteral("Address already in use")));
  EXPECT_TRUE(sheet->setUpButton()->isEnabled());
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_TRUE(manager_->statusMessage().contains(cannotBind))
      << manager_->statusMessage().toStdString();

  // The status line: the start failed, not "configured".
  EXPECT_TRUE(window_->state().statusMessage().startsWith(
      QStringLiteral("The local MarlixSQL service could not start: ")))
      << window_->state().statusMessage().toStdString();
  EXPECT_TRUE(window_->state().statusMessage().contains(cannotBind));
  EXPECT_TRUE(window_->state().statusIsError());

  // The sidebar's row: red, the server's message, Start offered.
  ServiceControlRow* row = window_->sidebar()->serviceRow();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->findChild<QLabel*>("ServiceDot")->property("tint").value<QColor>(),
            Theme::marlixRed());
  EXPECT_TRUE(row->findChild<QLabel*>("ServiceStatus")->toolTip().contains(cannotBind));
  EXPECT_EQ(row->findChild<QPushButton*>("StartStopButton")->text(), QStringLiteral("Start"));

  // The port freed, Set Up again: the service listens and the sheet closes.
  holder.close();
  sheet->setUpButton()->click();
  ASSERT_TRUE(runUntil([&] { return !sheet || !sheet->isVisible(); }, std::chrono::seconds(90)));
  EXPECT_TRUE(manager_->isRunning());
  EXPECT_EQ(manager_->statusMessage(), QStringLiteral("MarlixSQL user service running"));
  EXPECT_EQ(row->findChild<QLabel*>("ServiceDot")->property("tint").value<QColor>(),
            Theme::systemGreen());
}

// Skip after the failed start leaves the service loaded: the launcher keeps
// trying, and the row says so. Once the port is free its next try listens,
// and the row follows within the manager's watch without a click.
TEST_F(FirstRunServiceTest, AfterSkipTheRowFollowsTheLaunchersNextTryOnceThePortIsFree) {
  const quint16 port = testing::freePortPair();
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress(QStringLiteral("127.0.0.1")), port));
  open();
  QPointer<FirstRunSetupView> sheet = setUpOn(port);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(runUntil([&] { return !manager_->isStarting(); }, std::chrono::seconds(90)));
  ASSERT_TRUE(manager_->startFailure());
  QPushButton* skip = nullptr;
  for (QPushButton* b : sheet->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Skip")) skip = b;
  ASSERT_TRUE(skip);
  skip->click();
  ASSERT_TRUE(runUntil([&] { return !sheet || !sheet->isVisible(); }));

  // Failed, and still trying: the whole message in as many lines as it takes.
  ServiceControlRow* row = window_->sidebar()->serviceRow();
  ASSERT_TRUE(row);
  auto* status = row->findChild<ElidedParagraph*>("ServiceStatus");
  auto* retrying = row->findChild<ElidedParagraph*>("ServiceRetrying");
  ASSERT_TRUE(status && retrying);
  const QString cannotBind = QStringLiteral("cannot bind 127.0.0.1:%1: ").arg(port);
  EXPECT_TRUE(status->fullText().contains(cannotBind)) << status->fullText().toStdString();
  ASSERT_TRUE(runUntil([&] { return showsAllItsLines(status) && retrying->isVisible(); }));
  EXPECT_EQ(retrying->fullText(), QStringLiteral("The service keeps trying to start."));
  EXPECT_TRUE(row->rect().contains(QRect(status->mapTo(row, QPoint()), status->size())));
  EXPECT_EQ(row->findChild<QLabel*>("ServiceDot")->property("tint").value<QColor>(),
            Theme::marlixRed());
  EXPECT_EQ(status->palette().color(QPalette::WindowText), Theme::marlixRed());
  EXPECT_TRUE(window_->state().statusMessage().startsWith(
      QStringLiteral("The local MarlixSQL service could not start: ")));
  const JobFolder job(ServerManager::bundledPlistLabel);
  EXPECT_TRUE(job.isLoaded());

  // The port freed: the launcher's next try listens (its pause grows with
  // each failure, a few seconds here), and the row turns without a click.
  holder.close();
  ASSERT_TRUE(runUntil([&] { return manager_->isRunning(); }, std::chrono::seconds(90)))
      << manager_->statusMessage().toStdString();
  EXPECT_EQ(status->fullText(), QStringLiteral("MarlixSQL user service running"));
  EXPECT_NE(status->palette().color(QPalette::WindowText), Theme::marlixRed());
  EXPECT_FALSE(retrying->isVisible());
  // The status line follows the service.
  EXPECT_EQ(window_->state().statusMessage(), QStringLiteral("Local MarlixSQL service configured"));
  EXPECT_FALSE(window_->state().statusIsError());
  EXPECT_EQ(row->findChild<QLabel*>("ServiceDot")->property("tint").value<QColor>(),
            Theme::systemGreen());
  EXPECT_EQ(row->findChild<QPushButton*>("StartStopButton")->text(), QStringLiteral("Stop"));
}

}  // namespace
}  // namespace marlix::app
