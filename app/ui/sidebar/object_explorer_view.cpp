#include "app/ui/sidebar/object_explorer_view.h"

#include "app/ui/theme.h"

namespace marlix::app {

ObjectExplorerView::ObjectExplorerView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ObjectExplorerView"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Theme::marlixSurface());
  setPalette(p);
}

}  // namespace marlix::app
