// The labelled action buttons of the administration screens: a symbol beside
// a text, both in one tint. The bordered one stands in the detail sheets;
// the flat small one in the sidebar's engine panel. Widgets only; each
// function returns a new button owned by `parent`, never a dialog's default.
#pragma once

#include <QColor>
#include <QString>

class QPushButton;
class QToolButton;
class QWidget;

namespace marlix::app {

// 12-point text and a 13-pixel symbol in a bordered button.
QPushButton* makeActionButton(const QString& text, const QString& symbol, const QColor& tint,
                              QWidget* parent);

// 10-point text and a 10-pixel symbol on a flat button that raises on hover.
QToolButton* makeSmallActionButton(const QString& text, const QString& symbol, const QColor& tint,
                                   QWidget* parent);

}  // namespace marlix::app
