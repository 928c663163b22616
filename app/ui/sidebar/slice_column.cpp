/*
 * Implements a QLayout that stacks its visible items top to bottom, each at the full inner width
 * and its own height. Heights come from heightForWidth where an item wraps, otherwise from its
 * size hint. Hidden items take no space and no spacing. addItem and takeAt invalidate the layout,
 * so Qt asks for sizes again. total, stackedHeight and setGeometry all add spacing only between
 * shown items.
 */
#include "app/ui/sidebar/slice_column.h"

#include <QWidget>

#include <algorithm>

namespace marlix::app {

namespace {

// A wrapping row answers through heightForWidth at the given width; every other item uses its hint
// height.
int itemHeight(const QLayoutItem* item, int width) {
  return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

SliceColumn::SliceColumn(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

// The items are owned, so each one still held is removed and deleted.
SliceColumn::~SliceColumn() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void SliceColumn::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

QLayoutItem* SliceColumn::itemAt(int index) const {
  // Out-of-range indexes give null, which is how Qt's loops over itemAt know they have reached the
  // end.
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* SliceColumn::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

QSize SliceColumn::sizeHint() const { return total(&QLayoutItem::sizeHint); }

QSize SliceColumn::minimumSize() const { return total(&QLayoutItem::minimumSize); }

// Only the width comes from `which`; the height is always summed from size hints. For example,
// shown items of 20, 30 and 40 with spacing 4 give 90 + 2 × 4 = 98.
QSize SliceColumn::total(QSize (QLayoutItem::*which)() const) const {
  int width = 0, height = 0, shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    width = std::max(width, (item->*which)().width());
    height += item->sizeHint().height();
    ++shown;
  }
  // spacing() can be negative when none is set; it is clamped to 0.
  if (shown > 1) height += (shown - 1) * std::max(0, spacing());
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

bool SliceColumn::hasHeightForWidth() const {
  return std::any_of(items_.begin(), items_.end(), [](const QLayoutItem* item) {
    return !item->isEmpty() && item->hasHeightForWidth();
  });
}

int SliceColumn::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return stackedHeight(width - m.left() - m.right()) + m.top() + m.bottom();
}

int SliceColumn::stackedHeight(int width) const {
  int height = 0, shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    height += itemHeight(item, width);
    ++shown;
  }
  return shown > 1 ? height + (shown - 1) * std::max(0, spacing()) : height;
}

// Each item is placed at the column's full width and its own height, one under the next. A rect
// shorter than the sum is not squeezed: the items past its bottom edge are clipped.
void SliceColumn::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = contentsRect();
  int y = inner.top();
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const int height = itemHeight(item, inner.width());
    item->setGeometry(QRect(inner.left(), y, inner.width(), height));
    y += height + std::max(0, spacing());
  }
}

}  // namespace marlix::app
