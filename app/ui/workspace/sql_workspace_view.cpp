#include "app/ui/workspace/sql_workspace_view.h"

namespace marlix::app {

SQLWorkspaceView::SQLWorkspaceView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SQLWorkspaceView"));
}

}  // namespace marlix::app
