// The main window's shell: size, title, background and the sidebar's limits.
#include "app/ui/window/main_window.h"

#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitter>

#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/theme.h"
#include "app/ui/window/application.h"
#include "app/platform/build_info.h"
#include "app/platform/memory_secret_store.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/run_until.h"
#include "app/platform/paths.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/state/state_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <QDialog>

namespace marlix::app {
namespace {

using testing::runUntil;

// Secrets in memory, no bundled server, no local service.
MainWindow::Setup testSetup() {
  static FixedBuildInfo buildInfo;
  static testing::FakeUrlOpener opener;
  MainWindow::Setup setup;
  setup.state.secretStore = std::make_shared<MemorySecretStore>();
  setup.state.buildInfo = &buildInfo;
  setup.state.updateEnvironment.urlOpener = &opener;
  setup.state.updateFeedURL = QUrl(QStringLiteral("https://127.0.0.1:9/updates/latest.json"));
  return setup;
}

TEST(MainWindow, OpensDarkAt1200By800WithTheSidebarAt220) {
  configureApplication(*qApp);
  MainWindow window(testSetup());
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isVisible(); }));
  EXPECT_EQ(window.size(), QSize(1200, 800));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("MarlixSQL"));
  EXPECT_EQ(window.palette().color(QPalette::Window), Theme::marlixBg());
  EXPECT_EQ(window.splitter()->sizes().value(0), 220);
  EXPECT_EQ(window.grab().toImage().pixel(600, 400), Theme::marlixBg().rgb());
}

// Drags the handle between sidebar and workspace to x (splitter coordinates).
void dragHandleTo(QSplitter* splitter, int x) {
  QSplitterHandle* handle = splitter->handle(1);
  const QPointF grip(handle->width() / 2.0, handle->height() / 2.0);
  auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, handle->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &event);
  };
  send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
  const QPointF target = handle->mapFrom(splitter, QPointF(x, grip.y()));
  send(QEvent::MouseMove, target, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, target, Qt::NoButton);
}

TEST(MainWindow, SidebarStaysBetween180And300) {
  MainWindow window(testSetup());
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isVisible(); }));
  QSplitter* splitter = window.splitter();
  dragHandleTo(splitter, 50);
  EXPECT_EQ(splitter->sizes().value(0), 180);
  dragHandleTo(splitter, 260);
  EXPECT_NEAR(splitter->sizes().value(0), 260, 4);  // within the handle's grip
  dragHandleTo(splitter, 700);
  EXPECT_EQ(splitter->sizes().value(0), 300);
  window.resize(1600, 800);
  ASSERT_TRUE(runUntil([&] { return splitter->width() == 1600; }));
  EXPECT_EQ(splitter->sizes().value(0), 300);  // the workspace takes the new width
}

}  // namespace
}  // namespace marlix::app

namespace marlix::app {
namespace {

// Which sheet the window opens on its first show, by the start state.
class WindowStartTest : public testing::StateFixture {
 protected:
  MainWindow::Setup setup() {
    MainWindow::Setup s;
    s.state.secretStore = store_;
    s.state.serverManager = &serviceControl_;
    s.state.updateEnvironment.urlOpener = &opener_;
    s.state.updateEnvironment.clock = &clock_;
    s.state.updateFeedURL = QUrl(QStringLiteral("https://127.0.0.1:9/updates/latest.json"));
    s.state.settings = settings_;
    s.state.clock = &clock_;
    s.state.buildInfo = &buildInfo_;
    s.state.fileDialogs = &fileDialogs_;
    s.localServerSetup = [this](AppState&, QWidget* parent) {
      ++setupSheetsMade_;
      return new QDialog(parent);
    };
    return s;
  }
  // An installed system daemon, written by Python's plistlib.
  void writeDaemonPlist() {
    const QString path = Paths::installedDaemonPlist();
    QDir().mkpath(QFileInfo(path).path());
    auto run = testing::runPython(QStringLiteral(R"PY(
import plistlib, sys
doc = {
    "Label": "com.marlixsql.server",
    "ProgramArguments": ["/usr/local/libexec/MarlixSQL_Server", "sales", "1533"],
    "EnvironmentVariables": {
        "MARLIXSQL_DATA_ROOT": "/var/db/marlixsql",
        "MARLIXSQL_WIRE_TOKEN": "wire-secret",
        "MARLIXSQL_TDS_PASSWORD": "tds-secret",
        "MARLIXSQL_ADMIN_TOKEN": "admin-secret",
        "MARLIXSQL_ADVERTISED_HOST": "127.0.0.1",
        "MARLIXSQL_TDS_USER": "service",
    },
}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(doc, f)
)PY"),
                                  {path});
    ASSERT_TRUE(run.ok()) << run.err.toStdString();
  }
  int setupSheetsMade_ = 0;
};

TEST_F(WindowStartTest, OpensSetupOrNewConnectionOrNothing) {
  const struct {
    const char* name;
    bool bundled;
    bool profile;
    bool daemon;
    bool setupSheet;
    bool newConnection;
  } cases[] = {
      {"fresh with the server beside the program", true, false, false, true, false},
      {"client only without a profile", false, false, false, false, true},
      {"client only with a profile", false, true, false, false, false},
      {"an installed system daemon", true, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wipe();
    setBundledServer(c.bundled);
    if (c.daemon) writeDaemonPlist();
    if (c.profile) {
      AppState& first = make();
      first.addConnection(ConnectionPtr::create(QUuid::createUuid(), "p", "127.0.0.1", 1433, "sa", "pw", "", ""));
      state_.reset();
    }
    setupSheetsMade_ = 0;
    MainWindow window(setup());
    window.show();
    ASSERT_TRUE(runUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.showingLocalServerSetup(), c.setupSheet);
    EXPECT_EQ(setupSheetsMade_, c.setupSheet ? 1 : 0);
    EXPECT_EQ(window.state().showingNewConnection(), c.newConnection);
    EXPECT_EQ(window.newConnectionSheet() != nullptr, c.newConnection);
    if (c.newConnection) {
      // Closing the sheet clears its flag; the flag opens the update sheet.
      window.newConnectionSheet()->reject();
      EXPECT_FALSE(window.state().showingNewConnection());
      window.state().setShowingUpdates(true);
      ASSERT_NE(window.updateSheet(), nullptr);
      window.updateSheet()->reject();
      EXPECT_FALSE(window.state().showingUpdates());
    }
    window.close();
    testing::runFor(std::chrono::milliseconds(20));
  }
}

}  // namespace
}  // namespace marlix::app
