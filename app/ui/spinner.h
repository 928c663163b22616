// Spinner: an indeterminate progress indicator: an arc turning in the tint
// colour. It turns only while visible, so a hidden spinner costs no timer.
// Its size is 16 pixels times the scale (the "small" control is scale 0.5
// of the regular 32).
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace marlix::app {

class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(QWidget* parent = nullptr);

  void setTint(const QColor& tint);
  QColor tint() const { return tint_; }
  void setScale(qreal scale);
  qreal scale() const { return scale_; }
  bool isTurning() const { return timer_.isActive(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor tint_;
  qreal scale_ = 1.0;
  int angle_ = 0;
  QTimer timer_;
};

}  // namespace marlix::app
