// The small styling steps every workspace view repeats: labels in a font and
// colour, and a widget filled with one theme colour.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace marlix::app {

// A label showing `text` in `font` and `colour`.
QLabel* styledLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
// Sets the text colour of a label or any other widget that draws text.
void setTextColour(QWidget* widget, const QColor& colour);
// Fills the widget's background with `colour`.
void fillBackground(QWidget* widget, const QColor& colour);

}  // namespace marlix::app
