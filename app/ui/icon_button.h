// IconButton: a flat button showing only a symbol. Its tool tip is also its
// accessible name, kept in step on every change, so screen readers and the
// acceptance driver find it by the same text a user sees on hover.
#pragma once

#include <QColor>
#include <QToolButton>

namespace marlix::app {

class IconButton : public QToolButton {
  Q_OBJECT
 public:
  // `symbol` from the icon set, drawn `size` pixels square in `tint`.
  IconButton(const QString& symbol, const QColor& tint, const QString& toolTip, int size = 14,
             QWidget* parent = nullptr);

  void setSymbol(const QString& symbol, const QColor& tint);
  QString symbol() const { return symbol_; }
  QColor tint() const { return tint_; }

 protected:
  bool event(QEvent* event) override;

 private:
  QString symbol_;
  QColor tint_;
  int size_;
};

}  // namespace marlix::app
