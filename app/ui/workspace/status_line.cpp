#include "app/ui/workspace/status_line.h"

namespace marlix::app {

StatusLine::StatusLine(QWidget* parent) : ElidedLabel(QString(), Qt::ElideMiddle, parent) {
  // Expanding: the toolbar gives it whatever its other items leave.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

QSize StatusLine::sizeHint() const { return minimumSizeHint(); }

}  // namespace marlix::app
