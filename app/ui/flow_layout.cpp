/*
 * Owns its items in items_ and deletes them in the destructor. arrange() places them.
 * heightForWidth calls it only to measure and setGeometry calls it to place, so the measured
 * height and the placement always agree. Each item gets exactly its size hint, never stretched.
 */
#include "app/ui/flow_layout.h"

#include <QWidget>

namespace marlix::app {

FlowLayout::FlowLayout(int horizontal, int vertical, QWidget* parent)
    : QLayout(parent), horizontal_(horizontal), vertical_(vertical) {}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  // The largest minimum in each direction plus margins: the room for one item per line.
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size.grownBy(m);
}

QSize FlowLayout::sizeHint() const {
  // One line when there is room for it.
  int width = 0;
  int height = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // The hint is every non-empty item on one line, with spacing between them.
    width += (width > 0 ? horizontal_ : 0) + hint.width();
    height = std::max(height, hint.height());
  }
  return QSize(width, height).grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // The first item of a line never wraps, so an item wider than the area sits on a line of its
    // own. right() is inclusive, hence the +1. For example, with area width 100 (right 99), x 60
    // and a hint 50 wide, 110 > 100, so the item wraps.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += lineHeight + vertical_;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + horizontal_;
    lineHeight = std::max(lineHeight, hint.height());
  }
  // Counts from the rect's top, so the top margin is included, then adds the bottom margin. With
  // no visible items the result is just the two margins.
  return y + lineHeight - rect.y() + contentsMargins().bottom();
}

}  // namespace marlix::app
