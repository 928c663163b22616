/*
 * Builds one tab of the strip and keeps its look in step with five flags: title, executing,
 * active, hovering and renaming. Each setter returns early when the value is unchanged; otherwise
 * it stores the value and calls refreshLook. refreshLook alone sets the indicator page, the symbol
 * tint, the title colour, the shown title page and its size, and whether the cross is visible.
 * Renaming runs beginRename, then commitRename (Return) or cancelRename (Escape, caught by the
 * event filter); both are no-ops unless a rename is open. Clicks and the cross only emit signals,
 * and a committed rename never changes the item's own title.
 */
#include "app/ui/workspace/query_tab_item.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>

#include "app/core/white_space.h"
#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/workspace_style.h"

namespace marlix::app {

// The symbol, spinner, label and field are made without a parent; adding them to their stacks and
// layouts below gives them one.
QueryTabItem::QueryTabItem(const QString& title, QWidget* parent)
    : QWidget(parent),
      title_(title),
      indicator_(new QStackedWidget(this)),
      symbol_(new QLabel),
      spinner_(new Spinner),
      titleStack_(new QStackedWidget(this)),
      titleLabel_(new ElidedLabel(title, Qt::ElideRight)),
      renameField_(new QLineEdit),
      close_(new IconButton(QStringLiteral("xmark"), Theme::marlixDimtext(),
                            QStringLiteral("Close Tab"), 9, this)) {
  setObjectName(QStringLiteral("QueryTabItem"));
  setAttribute(Qt::WA_Hover);
  // With a fixed policy the item is exactly its size hint, which is why refreshLook calls
  // updateGeometry after every change.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  indicator_->setFixedSize(12, 12);
  symbol_->setAlignment(Qt::AlignCenter);
  spinner_->setScale(0.5);
  spinner_->setTint(Theme::marlixCyan());
  // The frame centres the small spinner inside the 12 by 12 indicator.
  auto* spinnerFrame = new QWidget;
  auto* spinnerLayout = new QHBoxLayout(spinnerFrame);
  spinnerLayout->setContentsMargins(0, 0, 0, 0);
  spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  // The symbol is page 0 and the spinner page 1; refreshLook picks the page by index from
  // executing_, so this order matters.
  indicator_->addWidget(symbol_);
  indicator_->addWidget(spinnerFrame);

  titleLabel_->setObjectName(QStringLiteral("QueryTabTitle"));
  titleLabel_->setFont(Fonts::system(12));
  titleLabel_->setTextFormat(Qt::PlainText);
  // The filter turns a left double click on the title into beginRename.
  titleLabel_->installEventFilter(this);
  renameField_->setObjectName(QStringLiteral("QueryTabRename"));
  renameField_->setFont(Fonts::system(12));
  renameField_->setFrame(false);
  renameField_->setMinimumWidth(60);
  renameField_->setMaximumWidth(140);
  // The filter catches Escape here to cancel. Only Return commits; losing focus is not connected
  // to anything, so the field stays open.
  renameField_->installEventFilter(this);
  setTextColour(renameField_, Theme::marlixText());
  connect(renameField_, &QLineEdit::returnPressed, this, &QueryTabItem::commitRename);
  // The label is page 0 and the field page 1, again chosen by index from renaming_.
  titleStack_->addWidget(titleLabel_);
  titleStack_->addWidget(renameField_);

  close_->setObjectName(QStringLiteral("CloseTab"));
  QSizePolicy keep = close_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);  // the cross keeps its place when hidden
  close_->setSizePolicy(keep);
  // The cross only forwards its click; the strip decides what closing means.
  connect(close_, &QToolButton::clicked, this, &QueryTabItem::closeRequested);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 5, 10, 5);
  layout->setSpacing(5);
  layout->addWidget(indicator_, 0, Qt::AlignVCenter);
  layout->addWidget(titleStack_, 0, Qt::AlignVCenter);
  layout->addWidget(close_, 0, Qt::AlignVCenter);
  // Applies the starting state: not running, inactive, not hovered, so the cross is hidden and the
  // symbol is in the subtext tint.
  refreshLook();
}

void QueryTabItem::setTitle(const QString& title) {
  // setTitle never touches the rename field, so an open rename keeps its typed text when the title
  // changes.
  if (title == title_) return;
  title_ = title;
  titleLabel_->setFullText(title);
  refreshLook();
}

void QueryTabItem::setExecuting(bool executing) {
  if (executing == executing_) return;
  executing_ = executing;
  refreshLook();
}

void QueryTabItem::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  refreshLook();
}

void QueryTabItem::beginRename() {
  // The field is refilled from the current title each time, so text left from a cancelled rename
  // never returns.
  renameField_->setText(title_);
  renaming_ = true;
  refreshLook();
  // Focus comes first, then select all, so the first key typed replaces the whole title.
  renameField_->setFocus(Qt::OtherFocusReason);
  renameField_->selectAll();
}

void QueryTabItem::commitRename() {
  if (!renaming_) return;
  // The text can trim to empty; it is still emitted, and the receiver decides whether to use it.
  const QString trimmed = trimWhiteSpace(renameField_->text());
  // The field is closed and the look refreshed before emitting, so a slot that calls setTitle or
  // beginRename finds the item no longer renaming.
  renaming_ = false;
  refreshLook();
  emit renameCommitted(trimmed);
}

void QueryTabItem::cancelRename() {
  if (!renaming_) return;
  renaming_ = false;
  refreshLook();
}

void QueryTabItem::refreshLook() {
  indicator_->setCurrentIndex(executing_ ? 1 : 0);
  // While running, the symbol is hidden under the spinner page, so its pixmap is only redrawn for
  // the active state once the tab stops.
  if (!executing_) {
    symbol_->setPixmap(Icons::pixmap(QStringLiteral("doc.text"),
                                     active_ ? Theme::marlixCyan() : Theme::marlixSubtext(), 10));
  }
  setTextColour(titleLabel_, active_ ? Theme::marlixText() : Theme::marlixSubtext());
  titleStack_->setCurrentIndex(renaming_ ? 1 : 0);
  // The stack takes the size of the page shown.
  titleStack_->setFixedSize(renaming_
                                ? QSize(std::clamp(renameField_->sizeHint().width(), 60, 140),
                                        renameField_->sizeHint().height())
                                : QSize(std::min(titleLabel_->sizeHint().width(), kMaxTitleWidth),
                                        titleLabel_->sizeHint().height()));
  // The cross keeps its space when hidden, so hovering never changes the item's width.
  close_->setVisible(hovering_ || active_);
  updateGeometry();
  update();
}

void QueryTabItem::paintEvent(QPaintEvent*) {
  // An inactive tab that is not under the pointer paints nothing, and the strip's background shows
  // through.
  if (!active_ && !hovering_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The half-pixel inset puts the one-pixel border on pixel centres, so the antialiased edge is
  // not cut off by the widget's bounds.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  path.addRoundedRect(box, 6, 6);
  painter.fillPath(path, active_ ? Theme::marlixElevated() : Theme::marlixSurface());
  if (active_) {
    painter.setPen(QPen(Theme::marlixBorder(), 1));
    painter.drawPath(path);
  }
}

void QueryTabItem::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  refreshLook();
  QWidget::enterEvent(event);
}

void QueryTabItem::leaveEvent(QEvent* event) {
  hovering_ = false;
  refreshLook();
  QWidget::leaveEvent(event);
}

void QueryTabItem::mousePressEvent(QMouseEvent* event) {
  // Only the left button activates; the event still goes to the base class afterwards.
  if (event->button() == Qt::LeftButton) emit activated();
  QWidget::mousePressEvent(event);
}

bool QueryTabItem::eventFilter(QObject* watched, QEvent* event) {
  if (watched == titleLabel_) {
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // The double click is consumed so the label never sees it.
      beginRename();
      return true;
    }
  } else if (watched == renameField_ && event->type() == QEvent::KeyPress) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      // Escape is consumed so neither the field nor any parent acts on it; every other key goes
      // through.
      cancelRename();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace marlix::app
