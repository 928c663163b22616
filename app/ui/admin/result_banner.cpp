/*
 * A frame, hidden until it gets a message, that shows an icon and wrapped, selectable text.
 * setMessage() decides visibility and colour: a message starting with "Verified" counts as
 * success, and any other text as failure. paintEvent fills a rounded surface before the frame
 * draws.
 */
#include "app/ui/admin/result_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"

namespace marlix::app {

ResultBanner::ResultBanner(QWidget* parent)
    : QFrame(parent), icon_(new QLabel(this)), text_(new QLabel(this)) {
  setObjectName(QStringLiteral("ResultBanner"));
  // A translucent background leaves the area outside the rounded corners see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(6);
  text_->setWordWrap(true);
  text_->setFont(Fonts::system(11));
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // As tall as the lines it wraps onto at its width, never more.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  text_->setSizePolicy(policy);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(text_, 1);
  // Hidden until setMessage() gives it text.
  hide();
}

bool ResultBanner::isSuccess() const {
  // No message, or any text not starting with "Verified", including an empty string, counts as
  // failure.
  return message_ && message_->startsWith(QLatin1String("Verified"));
}

QString ResultBanner::symbol() const {
  return isSuccess() ? QStringLiteral("checkmark.circle.fill")
                     : QStringLiteral("xmark.circle.fill");
}

void ResultBanner::setMessage(const std::optional<QString>& message) {
  // An equal message, including nullopt again, changes nothing.
  if (message == message_) return;
  message_ = message;
  if (!message_) {
    hide();
    return;
  }
  const QColor& colour = isSuccess() ? Theme::marlixCyan() : Theme::marlixRed();
  icon_->setPixmap(Icons::pixmap(symbol(), colour, 13));
  QPalette p = text_->palette();
  p.setColor(QPalette::WindowText, colour);
  text_->setPalette(p);
  text_->setText(*message_);
  show();
}

void ResultBanner::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 5, 5);
  painter.fillPath(path, Theme::marlixSurface());
  // The frame is drawn after the fill, so it lies on top of it.
  QFrame::paintEvent(event);
}

}  // namespace marlix::app
