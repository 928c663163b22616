#include "app/ui/window/main_window.h"

#include <QSplitter>
#include <QToolBar>

#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/sql_workspace_view.h"

namespace marlix::app {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      splitter_(new QSplitter(Qt::Horizontal, this)),
      sidebar_(new ObjectExplorerView(splitter_)),
      workspace_(new SQLWorkspaceView(splitter_)) {
  setWindowTitle(QStringLiteral("MarlixSQL"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Theme::marlixBg());
  setPalette(p);

  sidebar_->setMinimumWidth(kSidebarMinWidth);
  sidebar_->setMaximumWidth(kSidebarMaxWidth);
  splitter_->setObjectName(QStringLiteral("MainSplitter"));
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(workspace_);
  // The workspace absorbs every change of the window's width.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({kSidebarIdealWidth, kDefaultWidth - kSidebarIdealWidth});
  setCentralWidget(splitter_);
  resize(kDefaultWidth, kDefaultHeight);
}

void MainWindow::showWorkspace(AppState* state) {
  if (!state || workspace_->state()) return;
  workspace_->setState(state);
  addToolBar(Qt::TopToolBarArea, workspace_->toolbar());
  workspace_->toolbar()->show();
}

}  // namespace marlix::app
