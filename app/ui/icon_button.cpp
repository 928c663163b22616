/*
 * Configures a flat tool button that shows only its icon. setSymbol renders the icon through Icons
 * at the size fixed at construction. event() copies each tool-tip change into the accessible name.
 */
#include "app/ui/icon_button.h"

#include <QEvent>

#include "app/ui/icons.h"

namespace marlix::app {

IconButton::IconButton(const QString& symbol, const QColor& tint, const QString& toolTip, int size,
                       QWidget* parent)
    : QToolButton(parent), size_(size) {
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setCursor(Qt::PointingHandCursor);
  // Tab focus only, so a mouse click does not take focus.
  setFocusPolicy(Qt::TabFocus);
  setIconSize(QSize(size, size));
  setSymbol(symbol, tint);
  setToolTip(toolTip);
  setAccessibleName(toolTip);
}

void IconButton::setSymbol(const QString& symbol, const QColor& tint) {
  // An unchanged symbol and tint skip rendering the icon again.
  if (symbol == symbol_ && tint == tint_) return;
  symbol_ = symbol;
  tint_ = tint;
  setIcon(Icons::get(symbol, tint, size_));
}

bool IconButton::event(QEvent* event) {
  // ToolTipChange fires after every setToolTip, which keeps the accessible name in step.
  if (event->type() == QEvent::ToolTipChange) setAccessibleName(toolTip());
  return QToolButton::event(event);
}

}  // namespace marlix::app
