// SliceColumn: the layout of a column that a long list fills in slices
// (fillInTurns). It stacks its shown items top to bottom, each at its own
// height, and never gives one less: when a slice is shown, Qt lays the
// column out at once inside its widget's old height, before the parents have
// grown it, and a box layout would squeeze every earlier slice (and lay out
// every row in it) on each new slice. Here a column too short only clips
// until its parent grows it, and an earlier slice is laid out again only
// when the column's width changes. Every item gets the column's width.
#pragma once

#include <QLayout>
#include <QList>

namespace marlix::app {

class SliceColumn : public QLayout {
 public:
  // Installs itself on `parent`; no margins.
  explicit SliceColumn(QWidget* parent);
  ~SliceColumn() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  // As narrow as the narrowest its items allow; as tall as all of them.
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override { return {}; }
  // A row that wraps its text makes the column's height depend on its width.
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;

 private:
  // The width of the widest item's size of `which`, and the height of all.
  QSize total(QSize (QLayoutItem::*which)() const) const;
  // The height of the shown items stacked, at `width` inside the margins.
  int stackedHeight(int width) const;

  QList<QLayoutItem*> items_;  // owned
};

}  // namespace marlix::app
