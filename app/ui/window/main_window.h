// MainWindow: the application's one window, 1200 by 800 at first, titled
// "MarlixSQL", on marlixBg. It makes its AppState once, before anything is
// shown, and keeps it for its whole life (or is given one that outlives
// it); the workspace's toolbar is the window's; its content is split into the
// sidebar (180 to 300 wide, 220 at first) and the workspace, which takes
// every other change of the window's width. It presents the window's sheets
// while their flags are set and clears a flag when its sheet closes. On each
// show that is not the desktop's own, it opens first-run setup or the
// new-connection sheet when the state asks for them.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/state/app_state.h"

class QSplitter;

namespace marlix::app {

class ObjectExplorerView;
class SQLWorkspaceView;
class ServerManager;
class WidgetDialogs;
class WidgetFileDialogs;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kDefaultWidth = 1200;
  static constexpr int kDefaultHeight = 800;
  static constexpr int kSidebarMinWidth = 180;
  static constexpr int kSidebarIdealWidth = 220;
  static constexpr int kSidebarMaxWidth = 300;

  // What the window's state and sidebar work with.
  struct Setup {
    // The window's file panels and message boxes are used when none is given.
    AppState::Collaborators state;
    // The local service of the sidebar's service row; may be null.
    ServerManager* serverManager = nullptr;
    // Makes the first-run setup sheet over the window; none: it is not shown.
    std::function<QDialog*(AppState&, QWidget*)> localServerSetup;
  };

  explicit MainWindow(Setup setup, QWidget* parent = nullptr);
  // On a state object of the caller's, which outlives the window.
  explicit MainWindow(AppState& state, QWidget* parent = nullptr);
  ~MainWindow() override;

  AppState& state() const { return *state_; }
  QSplitter* splitter() const { return splitter_; }
  ObjectExplorerView* sidebar() const { return sidebar_; }
  SQLWorkspaceView* workspace() const { return workspace_; }
  // The sheets open now (null when closed).
  QDialog* newConnectionSheet() const { return newConnection_; }
  QDialog* updateSheet() const { return updates_; }
  QDialog* localServerSetupSheet() const { return localSetup_; }
  bool showingLocalServerSetup() const { return showingLocalServerSetup_; }
  void setShowingLocalServerSetup(bool value);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void syncNewConnection();
  void syncUpdates();
  void syncLocalServerSetup();
  // Opens `sheet` window-modal; `closed` runs when it finishes.
  void present(QDialog* sheet, std::function<void()> closed);

  Setup setup_;
  std::unique_ptr<WidgetDialogs> dialogs_;
  std::unique_ptr<WidgetFileDialogs> fileDialogs_;
  std::unique_ptr<class LocalServiceAdapter> serviceControl_;
  std::unique_ptr<AppState> ownedState_;
  AppState* state_ = nullptr;
  QSplitter* splitter_;
  ObjectExplorerView* sidebar_;
  SQLWorkspaceView* workspace_;
  QPointer<QDialog> newConnection_;
  QPointer<QDialog> updates_;
  QPointer<QDialog> localSetup_;
  bool showingLocalServerSetup_ = false;
};

}  // namespace marlix::app
