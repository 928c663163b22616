// FlowLayout: lays its items left to right and starts a new line where the
// next one would not fit, so every item stays whole and in sight at any
// width at least as wide as the widest item. Its height follows its width.
#pragma once

#include <QLayout>
#include <QList>

namespace marlix::app {

class FlowLayout : public QLayout {
 public:
  // `horizontal` between items of a line, `vertical` between lines.
  FlowLayout(int horizontal, int vertical, QWidget* parent = nullptr);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (only measures when !apply); returns the height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int horizontal_;
  int vertical_;
};

}  // namespace marlix::app
