// PaneButton: a flat text button of the results bar that shows whether it
// is the chosen one: its text in cyan on a cyan-tinted rounded rectangle
// when selected, in marlixSubtext on nothing otherwise.
#pragma once

#include <QAbstractButton>
#include <QMargins>

namespace marlix::app {

class PaneButton : public QAbstractButton {
  Q_OBJECT
 public:
  // `points`: the font size; `padding`: around the text; `radius`: of the
  // rectangle's corners.
  PaneButton(const QString& text, qreal points, QMargins padding, int radius,
             QWidget* parent = nullptr);

  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QMargins padding_;
  int radius_;
  bool selected_ = false;
};

}  // namespace marlix::app
