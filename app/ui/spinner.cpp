/*
 * Draws a fixed-size progress ring: a faint full circle with a brighter 100° arc over it. A 30 ms
 * timer advances the arc and repaints. The timer runs only between showEvent and hideEvent.
 * setTint and setScale repaint only on a real change.
 */
#include "app/ui/spinner.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/ui/theme.h"

namespace marlix::app {

Spinner::Spinner(QWidget* parent) : QWidget(parent), tint_(Theme::marlixCyan()) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QStringLiteral("Progress"));
  // Each tick moves 12°, so one turn takes 30 ticks, or 900 ms.
  timer_.setInterval(30);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 12) % 360;
    update();
  });
}

void Spinner::setTint(const QColor& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
}

void Spinner::setScale(qreal scale) {
  // Zero and negative scales are ignored. A changed scale calls updateGeometry because sizeHint
  // depends on it.
  if (scale <= 0 || scale == scale_) return;
  scale_ = scale;
  updateGeometry();
  update();
}

QSize Spinner::sizeHint() const {
  // At scale 1 the side is 16; at 0.5, lround(8) is 8. Any side below 4 is raised to 4; scale 0.1
  // gives 2, which becomes 4.
  const int side = std::max(4, static_cast<int>(std::lround(16 * scale_)));
  return {side, side};
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = std::min(width(), height());
  // The pen is an eighth of the side, at least 1.5: a side of 16 gives 2.
  const qreal pen = std::max(1.5, side / 8.0);
  // The box is centred and inset by half the pen, so the stroke stays inside the widget.
  const QRectF box((width() - side) / 2 + pen / 2, (height() - side) / 2 + pen / 2, side - pen,
                   side - pen);
  QColor track = tint_;
  track.setAlphaF(0.2f);
  painter.setPen(QPen(track, pen));
  painter.drawEllipse(box);
  painter.setPen(QPen(tint_, pen, Qt::SolidLine, Qt::RoundCap));
  // Qt's angles are counter-clockwise in 1/16 degree; turn clockwise.
  painter.drawArc(box, (90 - angle_) * 16, -100 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

}  // namespace marlix::app
