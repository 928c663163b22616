// The main window's shell: size, title, background and the sidebar's limits.
#include "app/ui/window/main_window.h"

#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitter>
#include <QToolBar>

#include "app/platform/build_info.h"
#include "app/platform/keychain_store.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/state/tab_record.h"
#include "app/ui/sidebar/connection_row.h"
#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/theme.h"
#include "app/ui/window/application.h"
#include "app/ui/workspace/sql_workspace_view.h"
#include "tests/app/harness/daemon_plist.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/state/state_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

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

// Damaged files of an earlier run, as the window shows them at start: the
// status line names what was damaged and where it is kept, the readable
// tabs and secrets come back, a profile whose password was lost says so
// when it is opened instead of being refused as a wrong one, and new saves
// work.
TEST_F(WindowStartTest, DamagedSecretsAndTabsAreToldKeptAndSavedAnew) {
  useFileSecrets();
  setBundledServer(false);
  const QUuid keptId = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
  const QUuid lostId = QUuid::fromString(QStringLiteral("{ffffffff-ffff-4fff-bfff-ffffffffffff}"));
  {
    AppState& first = make();
    for (const auto& [id, name] : {std::pair{keptId, "Kept"}, std::pair{lostId, "Lost"}})
      ASSERT_TRUE(first.addConnection(ConnectionPtr::create(id, name, "127.0.0.1", 9, "sa",
                                                            QStringLiteral("pw-") + name, "", "")));
    first.queryTabs()[0]->setSql(QStringLiteral("SELECT 'mine'"));
    first.newTab();
    state_.reset();
  }
  // secrets.json cut inside the lost profile's password; the second saved
  // tab without text for its SQL.
  const QString secrets = Paths::secretsFolder() + QStringLiteral("/secrets.json");
  const QString lostAccount = KeychainStore::profileAccount(lostId);
  QByteArray cut;
  {
    QFile file(secrets);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    const qsizetype at = whole.indexOf(lostAccount.toLatin1());
    ASSERT_GT(at, whole.indexOf(KeychainStore::profileAccount(keptId).toLatin1()));
    cut = whole.left(at + lostAccount.size() + 6);
    ASSERT_TRUE(file.resize(0));
    ASSERT_TRUE(file.seek(0));
    file.write(cut);
  }
  QByteArray tabs = settings()->value(AppState::kSavedTabsKey).toByteArray();
  ASSERT_TRUE(tabs.contains(R"("sql":"")"));
  tabs.replace(R"("sql":"")", R"("sql":0)");
  settings()->setValue(AppState::kSavedTabsKey, tabs);
  settings()->sync();

  MainWindow window(setup());
  window.show();
  ASSERT_TRUE(runUntil([&] { return window.isVisible(); }));
  AppState& state = window.state();
  QLabel* status = window.workspace()->statusLabel();
  EXPECT_TRUE(status->text().contains(
      QStringLiteral("secrets.json could not be read whole (the file is not valid JSON: "
                     "unterminated string at byte %1; the 1 secret before it is kept); it is kept "
                     "as secrets.json.damaged")
          .arg(cut.size())))
      << status->text().toStdString();
  EXPECT_TRUE(status->text().contains(
      QStringLiteral("Saved tabs were damaged (tab 2 (\u201cQuery 2\u201d): no text for its SQL); "
                     "1 tab is back (\u201cQuery 1\u201d) and what was stored is kept as "
                     "savedQueryTabs.json.damaged")))
      << status->text().toStdString();
  EXPECT_EQ(status->palette().color(QPalette::WindowText), Theme::marlixRed());

  // The notice, far wider than the toolbar, is on screen at the window's
  // smallest size: in the toolbar's own row, beside every other item (none
  // goes behind the overflow button), shortened, and whole in its tool tip.
  window.resize(1, 1);
  ASSERT_TRUE(runUntil([&] { return window.width() < 900; }));
  testing::runFor(std::chrono::milliseconds(50));
  QToolBar* bar = window.workspace()->toolbar();
  ASSERT_TRUE(status->isVisible());
  const QRect shown(status->mapTo(bar, QPoint(0, 0)), status->size());
  EXPECT_TRUE(bar->rect().contains(shown)) << shown.x() << "," << shown.width();
  EXPECT_GE(status->width(), 150);
  auto* overflow = bar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
  EXPECT_TRUE(!overflow || !overflow->isVisible());
  auto* line = window.workspace()->statusLabel();
  EXPECT_NE(line->shownText(), line->fullText());
  EXPECT_TRUE(line->shownText().contains(QStringLiteral("\u2026")));
  EXPECT_EQ(status->toolTip(), state.statusMessage());
  ASSERT_EQ(state.queryTabs().size(), 1);
  EXPECT_EQ(state.queryTabs()[0]->sql(), QStringLiteral("SELECT 'mine'"));
  ASSERT_EQ(state.connections().size(), 2);
  EXPECT_EQ(state.connections()[0]->password(), QStringLiteral("pw-Kept"));
  EXPECT_EQ(state.connections()[1]->password(), QString());

  // Opening the profile whose password was lost says so.
  ConnectionRow* lost = nullptr;
  for (ConnectionRow* row : window.sidebar()->findChildren<ConnectionRow*>())
    if (row->connection()->id() == lostId) lost = row;
  ASSERT_NE(lost, nullptr);
  lost->setExpanded(true);
  QLabel* error = nullptr;
  ASSERT_TRUE(runUntil([&] {
    return (error = lost->findChild<QLabel*>(QStringLiteral("ConnectionErrorText"))) != nullptr;
  }));
  EXPECT_EQ(error->text(),
            QStringLiteral("The saved password of this connection was lost with the damaged "
                           "secrets file. Remove the connection and add it again with its "
                           "password."));

  // What was stored is kept beside, and new saves work.
  QFile keptSecrets(secrets + QStringLiteral(".damaged"));
  ASSERT_TRUE(keptSecrets.open(QIODevice::ReadOnly));
  EXPECT_EQ(keptSecrets.readAll(), cut);
  QFile keptTabs(QFileInfo(settingsPath()).absolutePath() +
                 QStringLiteral("/savedQueryTabs.json.damaged"));
  ASSERT_TRUE(keptTabs.open(QIODevice::ReadOnly));
  EXPECT_EQ(keptTabs.readAll(), tabs);
  const QUuid newId = QUuid::createUuid();
  ASSERT_TRUE(state.addConnection(
      ConnectionPtr::create(newId, "New", "127.0.0.1", 9, "sa", "pw-New", "", "")))
      << state.statusMessage().toStdString();
  EXPECT_EQ(KeychainStore::loadSecret(KeychainStore::profileAccount(newId)), "pw-New");
  EXPECT_EQ(KeychainStore::loadSecret(KeychainStore::profileAccount(keptId)), "pw-Kept");
  EXPECT_TRUE(KeychainStore::store()->keepDamage().isEmpty());
  state.newTab();
  EXPECT_EQ(TabRecord::decodeList(settings()->value(AppState::kSavedTabsKey).toByteArray())
                .records.size(),
            2);
  window.close();
  testing::runFor(std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace marlix::app

#include "main_window_test.moc"
