#include "app/ui/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace marlix::app {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), mode_(mode) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  if (text == full_ && this->text() == text) return;
  full_ = text;
  setText(text);
  setToolTip(text);
  setAccessibleName(text);
  updateGeometry();
  update();
}

QString ElidedLabel::shownText() const {
  const QRect area = contentsRect();
  // A text exactly as wide as its room stays whole: elidedText() measures
  // fractional advances and would otherwise shorten it at its own size hint.
  if (fontMetrics().horizontalAdvance(full_) <= area.width()) return full_;
  return fontMetrics().elidedText(full_, mode_, area.width());
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
          fontMetrics().height() + m.top() + m.bottom()};
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right(),
          fontMetrics().height() + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  painter.setFont(font());
  painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

}  // namespace marlix::app
