/*
 * Keeps the whole text both in full_ and as QLabel's text, but paints itself. At paint time it
 * picks either the whole text or an elided one for the contents width. Its Ignored horizontal
 * policy lets a layout give it any width.
 */
#include "app/ui/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace marlix::app {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), mode_(mode) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setFullText(text);
}

// Shared with ElidedParagraph. It checks label.text() as well as `full`, so a text put in directly
// through QLabel::setText is still replaced. An unchanged text returns early and causes no new
// layout.
bool keepFullText(QLabel& label, QString& full, const QString& text) {
  if (text == full && label.text() == text) return false;
  full = text;
  label.setText(text);
  label.setToolTip(text);
  label.setAccessibleName(text);
  label.updateGeometry();
  label.update();
  return true;
}

void ElidedLabel::setFullText(const QString& text) { keepFullText(*this, full_, text); }

QString ElidedLabel::shownText() const {
  const QRect area = contentsRect();
  // A text exactly as wide as its room stays whole: elidedText() measures
  // fractional advances and would otherwise shorten it at its own size hint.
  if (fontMetrics().horizontalAdvance(full_) <= area.width()) return full_;
  return fontMetrics().elidedText(full_, mode_, area.width());
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  // The minimum is one "…" wide and one line tall, plus margins.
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
  // TextSingleLine keeps line breaks from wrapping the text; the label's alignment places it
  // inside the contents.
  painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

}  // namespace marlix::app
