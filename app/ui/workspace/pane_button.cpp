/*
 * Paints a flat text button whose look follows setSelected; its size is the text's width and
 * height plus the padding.
 */
#include "app/ui/workspace/pane_button.h"

#include <QPainter>
#include <QPainterPath>

#include "app/ui/fonts.h"
#include "app/ui/theme.h"

namespace marlix::app {

PaneButton::PaneButton(const QString& text, qreal points, QMargins padding, int radius,
                       QWidget* parent)
    : QAbstractButton(parent), padding_(padding), radius_(radius) {
  setText(text);
  setAccessibleName(text);
  setFont(Fonts::system(points));
  setCursor(Qt::PointingHandCursor);
  // Tab focus only: a click does not take focus away from the editor.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PaneButton::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  // Repaints only on a real change of selection.
  update();
}

QSize PaneButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // Example: text 40 pixels wide with padding 8 on each side gives a width of 56.
  return {metrics.horizontalAdvance(text()) + padding_.left() + padding_.right(),
          metrics.height() + padding_.top() + padding_.bottom()};
}

void PaneButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The rounded fill appears only when selected; otherwise only the text is drawn.
  if (selected_) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, Theme::marlixCyanDim());
  }
  painter.setPen(selected_ ? Theme::marlixCyan() : Theme::marlixSubtext());
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace marlix::app
