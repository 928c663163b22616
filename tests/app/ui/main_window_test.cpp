// The main window's shell: size, title, background and the sidebar's limits.
#include "app/ui/window/main_window.h"

#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitter>

#include "app/platform/build_info.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/theme.h"
#include "app/ui/window/application.h"
#include "tests/app/harness/daemon_plist.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/state/state_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

#include "app/platform/app_updater.h"
#include "tests/app/services/https_peer.h"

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
    QMouseEvent event(type, local, handle->mapToGlobal(local), Qt::LeftButton, buttons,
                      Qt::NoModifier);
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

// Receives what the desktop's URL opener hands to the desktop for https.
class BrowserStandIn : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

// The visible message box whose text contains `text`, or null.
QMessageBox* messageBoxWith(const QString& text) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w);
        box && box->isVisible() && box->text().contains(text))
      return box;
  return nullptr;
}

QStringList visibleMessages() {
  QStringList texts;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) texts << box->text();
  return texts;
}

// The program's own setup, with only the keychain, the update addresses and
// the TLS trust moved to the test: its application updater exists, and the
// update sheet's "Check for App Update" reads a loopback HTTPS appcast,
// offers the newer build in a message box and opens its page through the
// desktop.
TEST(Application, SetupWiresTheApplicationUpdater) {
  configureApplication(*qApp);
  testing::HttpsPeer peer;
  const QString started = peer.start();
  ASSERT_TRUE(started.isEmpty()) << started.toStdString();
  peer.serve(QStringLiteral("/appcast.xml"), R"(<?xml version="1.0"?>
<appcast><release><version>99.0.0</version><build>9000000000</build>
<page>https://example.com/download</page></release></appcast>)");
  BrowserStandIn browser;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  const std::unique_ptr<BrowserStandIn, void (*)(BrowserStandIn*)> unregister(
      &browser,
      [](BrowserStandIn*) { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

  MainWindow::Setup setup = applicationSetup();
  ASSERT_TRUE(setup.state.updateEnvironment.makeUpdater);
  setup.state.secretStore = std::make_shared<MemorySecretStore>();
  // The sheet checks the release record when it opens: on the peer too (a 404).
  setup.state.updateFeedURL = peer.url(QStringLiteral("/updates/latest.json"));
  setup.state.updateEnvironment.appcastURL = peer.url(QStringLiteral("/appcast.xml"));
  setup.state.updateEnvironment.fetch.tls = testing::trustingTestCertificate();
  {
    MainWindow window(std::move(setup));
    auto* updater = dynamic_cast<AppUpdater*>(window.state().updateManager()->updaterController());
    ASSERT_NE(updater, nullptr);
    EXPECT_TRUE(updater->started());
    EXPECT_TRUE(peer.requests().isEmpty());  // starting it reads nothing

    window.state().setShowingUpdates(true);
    ASSERT_NE(window.updateSheet(), nullptr);
    QPushButton* appCheck = nullptr;
    for (auto* b : window.updateSheet()->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("Check for App Update")) appCheck = b;
    ASSERT_NE(appCheck, nullptr);
    ASSERT_TRUE(runUntil([&] { return appCheck->isEnabled(); }));
    appCheck->click();
    ASSERT_TRUE(runUntil([] { return messageBoxWith(QStringLiteral("99.0.0")) != nullptr; }))
        << "shown instead: " << visibleMessages().join(QStringLiteral(" | ")).toStdString()
        << "; requests " << peer.requests().size()
        << (updater->checking() ? ", still checking" : "");
    QMessageBox* offer = messageBoxWith(QStringLiteral("99.0.0"));
    QAbstractButton* open = nullptr;
    for (QAbstractButton* b : offer->buttons())
      if (b->text() == QStringLiteral("Open Download Page")) open = b;
    ASSERT_NE(open, nullptr);
    open->click();
    EXPECT_TRUE(runUntil([&] { return !browser.opened.isEmpty(); }));
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/download"))});
    EXPECT_EQ(peer.requestsFor(QStringLiteral("/appcast.xml")).size(), 1);
    window.updateSheet()->reject();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
    s.state = collaborators();
    s.state.serverManager = &serviceControl_;
    s.localServerSetup = [this](AppState&, QWidget* parent) {
      ++setupSheetsMade_;
      return new QDialog(parent);
    };
    return s;
  }
  void writeDaemonPlist() {
    const QString failed = testing::writeInstalledDaemonPlist();
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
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
      first.addConnection(
          ConnectionPtr::create(QUuid::createUuid(), "p", "127.0.0.1", 1433, "sa", "pw", "", ""));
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

#include "main_window_test.moc"
