/*
 * Paints the divider as one solid strip in the theme's border colour; the expanding policy lets
 * layouts stretch it to full width.
 */
#include "app/ui/marlix_divider.h"

#include <QPainter>

#include "app/ui/theme.h"

namespace marlix::app {

MarlixDivider::MarlixDivider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MarlixDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::marlixBorder());
}

}  // namespace marlix::app
