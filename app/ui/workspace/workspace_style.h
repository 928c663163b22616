// The small styling steps every workspace view repeats: labels in a font and
// colour, a widget filled with one theme colour, and the scrolling page of
// the result panes with its symbol line.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace marlix::app {

// A label showing `text` in `font` and `colour`.
QLabel* styledLabel(const QString& text, const QFont& font, const QColor& colour,
                    QWidget* parent = nullptr);
// Sets the text colour of a label or any other widget that draws text.
void setTextColour(QWidget* widget, const QColor& colour);
// Fills the widget's background with `colour`.
void fillBackground(QWidget* widget, const QColor& colour);
// Fills `owner` with a frameless scroll area holding a column padded 16 on
// marlixBg, `spacing` between rows; returns the column for the caller's rows.
QVBoxLayout* makeScrollingColumn(QWidget* owner, int spacing);
// A row: the `symbol` in `colour` at `size`, then `label`, then stretch.
QHBoxLayout* makeSymbolLine(const QString& symbol, const QColor& colour, int size, QWidget* label,
                            int spacing);

}  // namespace marlix::app
