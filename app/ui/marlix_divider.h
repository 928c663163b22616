// MarlixDivider: the separator line of the screens: full width, 1 pixel
// high, filled with marlixBorder.
#pragma once

#include <QWidget>

namespace marlix::app {

class MarlixDivider : public QWidget {
  Q_OBJECT
 public:
  explicit MarlixDivider(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {1, 1}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace marlix::app
