/*
 * Builds the application's one window around one AppState. The Setup constructor fills in any
 * collaborators the state lacks (the window's file panels and message boxes, and an adapter over
 * the local ServerManager), then makes and owns the state; the other constructor borrows a state
 * from the caller. build() lays the sidebar and the workspace into a splitter and subscribes to
 * the state's sheet flags. Each sync method opens its sheet when its flag turns on and rejects it
 * when the flag turns off, and present's callback clears the flag when the sheet closes.
 */
#include "app/ui/window/main_window.h"

#include <QShowEvent>
#include <QSplitter>
#include <QToolBar>

#include "app/services/server_manager.h"
#include "app/ui/desktop_platform.h"
#include "app/ui/setup/update_account_sheet.h"
#include "app/ui/setup/update_sheet.h"
#include "app/ui/sidebar/new_connection_sheet.h"
#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/sql_workspace_view.h"

namespace marlix::app {

// The state's view of the local service manager.
class LocalServiceAdapter final : public LocalServiceControl {
 public:
  // Holds only a reference, so the ServerManager must outlive the adapter.
  explicit LocalServiceAdapter(ServerManager& manager) : manager_(manager) {}
  void installAndStartIfNeeded(const LocalServerConfig& configuration, const QString& wireToken,
                               const QString& adminToken, const QString& tdsPassword) override {
    manager_.installAndStartIfNeeded(configuration, wireToken, adminToken, tdsPassword);
  }
  // A start is over when the manager stops watching it; a service not
  // running then failed, in the server's own words or the manager's.
  void whenStartSettled(QObject* context, StartSettled settled) override {
    ServerManager* manager = &manager_;  // outlives the window, unlike this adapter
    // Yields nullopt when the service runs; otherwise the manager's start failure if it has one,
    // else its status message.
    auto outcome = [manager]() -> std::optional<QString> {
      if (manager->isRunning()) return std::nullopt;
      return manager->startFailure().value_or(manager->statusMessage());
    };
    // When no start is in progress, `settled` runs at once, before this call returns.
    if (!manager->isStarting()) return settled(outcome());
    // The connection is shared so the lambda can disconnect itself; with `context` as receiver,
    // the connection also ends when `context` is destroyed.
    auto link = std::make_shared<QMetaObject::Connection>();
    *link = QObject::connect(manager, &ServerManager::isStartingChanged, context,
                             [manager, link, outcome, settled] {
                               // A change that begins a start is ignored; only the change back to
                               // not starting settles it.
                               if (manager->isStarting()) return;
                               // Disconnecting before the callback makes `settled` run at most
                               // once per call.
                               QObject::disconnect(*link);
                               settled(outcome());
                             });
  }
  void whenRunning(QObject* context, std::function<void()> running) override {
    ServerManager* manager = &manager_;
    // Already running: `running` is called at once, before this call returns.
    if (manager->isRunning()) return running();
    auto link = std::make_shared<QMetaObject::Connection>();
    *link = QObject::connect(manager, &ServerManager::isRunningChanged, context,
                             [manager, link, running] {
                               // Only the change to running counts; a stop leaves the connection
                               // waiting.
                               if (!manager->isRunning()) return;
                               QObject::disconnect(*link);
                               running();
                             });
  }

 private:
  ServerManager& manager_;
};

// Members are destroyed in reverse order, so ownedState_ goes before serviceControl_ and the
// dialog objects it may point to.
MainWindow::MainWindow(Setup setup, QWidget* parent)
    : QMainWindow(parent),
      setup_(std::move(setup)),
      dialogs_(std::make_unique<WidgetDialogs>(this)),
      fileDialogs_(std::make_unique<WidgetFileDialogs>(this)) {
  // The state first, with its whole start-up, before any view reads it.
  AppState::Collaborators collaborators = setup_.state;
  // Only empty slots are filled; a collaborator the caller supplied is kept.
  if (!collaborators.fileDialogs) collaborators.fileDialogs = fileDialogs_.get();
  if (!collaborators.updateEnvironment.dialogs)
    collaborators.updateEnvironment.dialogs = dialogs_.get();
  // The adapter is made only when no service control was supplied and a manager exists; otherwise
  // the state gets the caller's control or none.
  if (!collaborators.serverManager && setup_.serverManager) {
    serviceControl_ = std::make_unique<LocalServiceAdapter>(*setup_.serverManager);
    collaborators.serverManager = serviceControl_.get();
  }
  // The state, with its whole start-up, exists before build() makes any view that reads it.
  ownedState_ = std::make_unique<AppState>(std::move(collaborators));
  state_ = ownedState_.get();
  build();
}

// setup_ stays default here: no server manager reaches the sidebar and no first-run setup factory
// exists, so that sheet never opens.
MainWindow::MainWindow(AppState& state, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(std::make_unique<WidgetDialogs>(this)),
      fileDialogs_(std::make_unique<WidgetFileDialogs>(this)),
      state_(&state) {
  build();
}

void MainWindow::build() {
  setWindowTitle(QStringLiteral("MarlixSQL"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Theme::marlixBg());
  setPalette(p);

  splitter_ = new QSplitter(Qt::Horizontal, this);
  // setup_.serverManager may be null.
  sidebar_ = new ObjectExplorerView(*state_, setup_.serverManager, *dialogs_, splitter_);
  workspace_ = new SQLWorkspaceView(splitter_);
  workspace_->setState(state_);
  sidebar_->setMinimumWidth(kSidebarMinWidth);
  sidebar_->setMaximumWidth(kSidebarMaxWidth);
  splitter_->setObjectName(QStringLiteral("MainSplitter"));
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(workspace_);
  // The workspace absorbs every change of the window's width.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  // With the defaults this gives 220 pixels to the sidebar and 980 to the workspace.
  splitter_->setSizes({kSidebarIdealWidth, kDefaultWidth - kSidebarIdealWidth});
  setCentralWidget(splitter_);
  // The workspace's toolbar becomes the window's top toolbar; the destructor deletes it
  // explicitly.
  addToolBar(Qt::TopToolBarArea, workspace_->toolbar());
  workspace_->toolbar()->show();
  resize(kDefaultWidth, kDefaultHeight);

  // Sheets open and close only in answer to these flag changes.
  connect(state_, &AppState::showingNewConnectionChanged, this, &MainWindow::syncNewConnection);
  connect(state_, &AppState::showingUpdatesChanged, this, &MainWindow::syncUpdates);
}

MainWindow::~MainWindow() {
  // The sheets and views read the state: they go before it.
  for (QDialog* sheet : {newConnection_.data(), updates_.data(), localSetup_.data()})
    if (sheet) {
      // Disconnecting first keeps any signal of a sheet from reaching this window's slots while
      // the window is torn down.
      sheet->disconnect(this);
      delete sheet;
    }
  // The toolbar and splitter go here, in the body, so the views are gone before the owned state
  // member is destroyed.
  delete workspace_->toolbar();
  delete splitter_;
  splitter_ = nullptr;
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous shows come from the window system, such as restoring a minimised window; only a
  // show requested through the program checks for setup.
  if (event->spontaneous()) return;
  // First-run setup is decided first, then the new-connection sheet; both can open on the same
  // show.
  setShowingLocalServerSetup(state_->needsLocalServerSetup());
  state_->setShowingNewConnection(state_->needsRemoteConnectionSetup());
}

void MainWindow::setShowingLocalServerSetup(bool value) {
  // Setting the same value again is a no-op, so the sheet is never made twice.
  if (showingLocalServerSetup_ == value) return;
  showingLocalServerSetup_ = value;
  syncLocalServerSetup();
}

void MainWindow::present(QDialog* sheet, std::function<void()> closed) {
  // The sheet deletes itself once closed, and its QPointer member then reads null, so the next
  // time its flag is set a new sheet is made.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  connect(sheet, &QDialog::finished, this, [closed = std::move(closed)](int) { closed(); });
  // open() returns at once; the window stays live and the result arrives through finished.
  sheet->open();
}

void MainWindow::syncNewConnection() {
  const bool wanted = state_->showingNewConnection();
  if (wanted && !newConnection_) {
    newConnection_ = new NewConnectionSheet(*state_, this);
    present(newConnection_, [this] { state_->setShowingNewConnection(false); });
  } else if (!wanted && newConnection_) {
    // Rejecting finishes the sheet, which then closes and deletes itself.
    newConnection_->reject();
  }
}

void MainWindow::syncUpdates() {
  const bool wanted = state_->showingUpdates();
  if (wanted && !updates_) {
    // The update sheet works on the update manager alone.
    updates_ = new UpdateSheet(state_->updateManager(), this);
    present(updates_, [this] { state_->setShowingUpdates(false); });
  } else if (!wanted && updates_) {
    updates_->reject();
  }
}

void MainWindow::syncLocalServerSetup() {
  // A missing factory, or one that returns null, shows nothing while the flag stays set.
  if (showingLocalServerSetup_ && !localSetup_ && setup_.localServerSetup) {
    localSetup_ = setup_.localServerSetup(*state_, this);
    if (localSetup_) present(localSetup_, [this] { setShowingLocalServerSetup(false); });
  } else if (!showingLocalServerSetup_ && localSetup_) {
    localSetup_->reject();
  }
}

}  // namespace marlix::app
