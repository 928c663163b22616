#include "app/screenshots/screenshot_states.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>
#include <cstdio>
#include <memory>

#include "app/platform/build_info.h"
#include "app/platform/memory_secret_store.h"
#include "app/screenshots/feed_server.h"
#include "app/services/update_manager.h"
#include "app/ui/desktop_platform.h"
#include "app/ui/setup/update_account_sheet.h"
#include "app/ui/setup/update_sheet.h"
#include "app/ui/window/main_window.h"

namespace marlix::app {

namespace {

// Runs the event loop until `done` or about ten seconds have passed.
template <class Predicate>
void waitFor(Predicate done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// A sheet over the window: centred, at the top, as the window shows its sheets.
void present(MainWindow& window, QDialog* sheet) {
  sheet->open();
  sheet->adjustSize();
  sheet->move(window.geometry().x() + (window.width() - sheet->width()) / 2, window.geometry().y() + 40);
}

// The update sheet's surroundings: a loopback feed and the manager on it,
// gone with the window.
class UpdateScene : public QObject {
 public:
  UpdateScene(MainWindow& window, int status) : QObject(&window) {
    const QString started = feed_.start();
    if (!started.isEmpty()) std::fprintf(stderr, "update feed: %s\n", qPrintable(started));
    feed_.answer(status, QByteArrayLiteral(R"({"version": "1.4.0", "build": 42, "channel": "stable",
        "published_at": "2026-03-01T09:30:00Z", "minimum_macos": "13.0",
        "release_notes_url": "https://example.com/notes",
        "dmg_url": "https://example.com/MarlixSQL.dmg", "pkg_url": "https://example.com/MarlixSQL_Server.pkg",
        "sha256": {"dmg": "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae",
                   "pkg": "fcde2b2edba56bf408601fb721fe9b5c338d10ee429ea04fae5511b68fbf8fb9"},
        "app": {"version": "1.4.0", "build": 42, "url": "https://example.com/MarlixSQL.dmg",
                "sha256": "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"},
        "server": {"version": "1.4.0", "build": 42, "url": "https://example.com/MarlixSQL_Server.pkg",
                   "sha256": "fcde2b2edba56bf408601fb721fe9b5c338d10ee429ea04fae5511b68fbf8fb9"}})"));
    UpdateManager::Environment env;
    env.buildInfo = &buildInfo_;
    env.urlOpener = &opener_;
    env.fetch.tls = feed_.trusting();
    manager_ = std::make_unique<UpdateManager>(feed_.url(QStringLiteral("/updates/latest.json")), env);
  }
  UpdateManager& manager() { return *manager_; }

 private:
  FeedServer feed_;
  FixedBuildInfo buildInfo_;
  DesktopUrlOpener opener_;
  std::unique_ptr<UpdateManager> manager_;
};

UpdateSheet* showUpdateSheet(MainWindow& window, int feedStatus) {
  window.state().setShowingNewConnection(false);
  auto* scene = new UpdateScene(window, feedStatus);
  auto* sheet = new UpdateSheet(&scene->manager(), &window);
  present(window, sheet);
  waitFor([&] { return !sheet->isBusy(); });
  return sheet;
}

}  // namespace

MainWindow::Setup screenshotSetup() {
  static FixedBuildInfo buildInfo;
  static DesktopUrlOpener urlOpener;
  MainWindow::Setup setup;
  setup.state.secretStore = std::make_shared<MemorySecretStore>();
  setup.state.buildInfo = &buildInfo;
  setup.state.updateEnvironment.urlOpener = &urlOpener;
  setup.state.updateFeedURL = QUrl(QStringLiteral("https://127.0.0.1:9/updates/latest.json"));
  return setup;
}

const std::vector<ScreenshotState>& screenshotStates() {
  static const std::vector<ScreenshotState> states = {
      {QStringLiteral("main-window"), [](MainWindow&) {}},
      {QStringLiteral("update-sheet-available"), [](MainWindow& window) { showUpdateSheet(window, 200); }},
      {QStringLiteral("update-sheet-failed"), [](MainWindow& window) { showUpdateSheet(window, 401); }},
      {QStringLiteral("update-account-sheet"),
       [](MainWindow& window) {
         UpdateSheet* updates = showUpdateSheet(window, 200);
         updates->showUpdateAccount();
         UpdateAccountSheet* account = updates->accountSheet();
         if (!account) return;
         account->usernameField()->setText(QStringLiteral("ana"));
         account->passwordField()->setText(QStringLiteral("correct horse"));
         account->save();
         account->adjustSize();
         account->move(window.geometry().x() + (window.width() - account->width()) / 2, window.geometry().y() + 200);
         // Mapped anew at its grown size: the desktop keeps no stale strip of it.
         account->hide();
         account->show();
         // Let the grown sheet paint its new rows before the capture.
         QElapsedTimer shown;
         shown.start();
         waitFor([&] { return shown.elapsed() > 300; });
       }},
  };
  return states;
}

}  // namespace marlix::app
