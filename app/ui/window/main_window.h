// MainWindow: the application's one window, 1200 by 800 at first, titled
// "MarlixSQL", on marlixBg. Its content is split into the sidebar (180 to 300
// wide, 220 at first) and the workspace, which takes every other change of
// the window's width.
#pragma once

#include <QMainWindow>

class QSplitter;

namespace marlix::app {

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

  QSplitter* splitter() const { return splitter_; }
  ObjectExplorerView* sidebar() const { return sidebar_; }
  SQLWorkspaceView* workspace() const { return workspace_; }

 private:
  QSplitter* splitter_;
  ObjectExplorerView* sidebar_;
  SQLWorkspaceView* workspace_;
};

}  // namespace marlix::app
