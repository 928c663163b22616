// MainWindow: the application's one window, 1200 by 800 at first, titled
// "MarlixSQL", on marlixBg. Its content is split into the sidebar (180 to 300
// wide, 220 at first) and the workspace, which takes every other change of
// the window's width. showWorkspace() gives the workspace the window's state
// object and puts the workspace's toolbar on the window.
#pragma once

#include <QMainWindow>

class QSplitter;

namespace marlix::app {

class AppState;
class ObjectExplorerView;
class SQLWorkspaceView;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kDefaultWidth = 1200;
  static constexpr int kDefaultHeight = 800;
  static constexpr int kSidebarMinWidth = 180;
  static constexpr int kSidebarIdealWidth = 220;
  static constexpr int kSidebarMaxWidth = 300;

  explicit MainWindow(QWidget* parent = nullptr);

  // Once: the workspace shows `state` (not owned; it outlives the window's
  // use of it) and its toolbar becomes the window's.
  void showWorkspace(AppState* state);

  QSplitter* splitter() const { return splitter_; }
  ObjectExplorerView* sidebar() const { return sidebar_; }
  SQLWorkspaceView* workspace() const { return workspace_; }

 private:
  QSplitter* splitter_;
  ObjectExplorerView* sidebar_;
  SQLWorkspaceView* workspace_;
};

}  // namespace marlix::app
