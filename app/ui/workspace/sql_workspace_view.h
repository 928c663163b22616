// SQLWorkspaceView: the query workspace beside the sidebar; toolbar, tabs,
// editor and results come with the state object.
#pragma once

#include <QWidget>

namespace marlix::app {

class SQLWorkspaceView : public QWidget {
  Q_OBJECT
 public:
  explicit SQLWorkspaceView(QWidget* parent = nullptr);
};

}  // namespace marlix::app
