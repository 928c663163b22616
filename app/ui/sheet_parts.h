// The pieces the sheets share: the header bar with its
// symbol, title and subtitle on marlixSurface, the footer bar, and plain
// text buttons in one colour. Widgets only; each function returns a new
// widget owned by `parent`.
#pragma once

#include <QColor>
#include <QMargins>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace marlix::app {

// Text and window text of `widget` in `color`.
void setTextColor(QWidget* widget, const QColor& color);

struct SheetHeader {
  QWidget* bar = nullptr;
  QLabel* title = nullptr;
  QLabel* subtitle = nullptr;
};

// The symbol at `symbolSize` in marlixCyan, then the title (third title
// style, semibold, marlixText) over the subtitle (caption, marlixSubtext),
// `spacing` apart, padded by `padding`, on marlixSurface, at least
// `sheetWidth` wide.
SheetHeader makeSheetHeader(int sheetWidth, const QString& symbol, int symbolSize, int spacing,
                            const QMargins& padding, const QString& title, const QString& subtitle,
                            QWidget* parent);

// A horizontal bar on marlixSurface padded by `padding`; its layout is *layout.
QWidget* makeSurfaceBar(const QMargins& padding, int spacing, QHBoxLayout** layout,
                        QWidget* parent);

// A flat text button showing `text` as given (no shortcut letter) in
// `color`, named `text` for screen readers; never a dialog's default
// unless made one.
QPushButton* makeTextButton(const QString& text, const QColor& color, QWidget* parent);

}  // namespace marlix::app
