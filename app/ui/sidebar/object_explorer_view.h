// ObjectExplorerView: the window's sidebar. It fills the sidebar column of
// the main window; its rows come with the state object.
#pragma once

#include <QWidget>

namespace marlix::app {

class ObjectExplorerView : public QWidget {
  Q_OBJECT
 public:
  explicit ObjectExplorerView(QWidget* parent = nullptr);
};

}  // namespace marlix::app
