/*
 * Stacks the header and, once built, an indented box holding the content. The header passes left
 * clicks to setOpen and paints its chevron from the owner's state, so setOpen has to repaint it.
 * build() makes the content the first time the disclosure opens and keeps it; closing only hides
 * the box.
 */
#include "app/ui/disclosure.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTransform>
#include <QVBoxLayout>

#include "app/ui/icons.h"
#include "app/ui/theme.h"

namespace marlix::app {

// The clickable header: chevron and label; a click anywhere on it toggles.
class DisclosureHeader : public QWidget {
 public:
  DisclosureHeader(Disclosure* owner, QWidget* label) : QWidget(owner), owner_(owner) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(4);
    // The 12 reserved pixels are where paintEvent draws the 10 px chevron, centred at x 5.
    row->addSpacing(12);  // the chevron is painted here
    row->addWidget(label, 1);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) owner_->setOpen(!owner_->isOpen());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QPixmap chevron =
        Icons::pixmap(QStringLiteral("chevron.down"), Theme::marlixSubtext(), 10);
    // Turning about (5, mid-height) and drawing at (-5, -5) keeps the chevron centred: it points
    // down when open and, turned -90 degrees, right when closed.
    painter.translate(5, height() / 2.0);
    if (!owner_->isOpen()) painter.rotate(-90);
    painter.drawPixmap(QPointF(-5, -5), chevron);
  }

 private:
  Disclosure* owner_;
};

Disclosure::Disclosure(QWidget* label, ContentFactory content, bool open, QWidget* parent)
    : QWidget(parent),
      label_(label),
      factory_(std::move(content)),
      header_(new DisclosureHeader(this, label)),
      layout_(new QVBoxLayout(this)),
      open_(open) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  layout_->addWidget(header_);
  // Built here without emitting openChanged, because the starting state is not a change.
  if (open_) build();
}

void Disclosure::setOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  if (open_) build();
  // box_ stays null when the factory returned null, so nothing is shown.
  if (box_) box_->setVisible(open_);
  header_->update();
  Q_EMIT openChanged(open_);
}

void Disclosure::build() {
  // Builds at most once. An empty factory makes nothing. A factory that returns null leaves
  // content_ null, so it is called again on the next opening.
  if (content_ || !factory_) return;
  content_ = factory_();
  if (!content_) return;
  box_ = new QWidget(this);
  auto* indent = new QHBoxLayout(box_);
  indent->setContentsMargins(16, 0, 0, 0);
  indent->addWidget(content_);
  layout_->addWidget(box_);
}

}  // namespace marlix::app
