// The small pieces the sidebar's rows are made of: a text label in one font
// and colour, a symbol label, and a symbol beside a title. Each returns a
// new widget owned by `parent`.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace marlix::app {

class ElidedLabel;
class ElidedParagraph;

QLabel* sidebarText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
// The same on one line that ends with "…" where the sidebar cuts it; change
// its text with setFullText().
ElidedLabel* sidebarElidedText(const QString& text, const QFont& font, const QColor& colour,
                               QWidget* parent);
// Wrapped text of at most `maxLines` lines that ends with "…" where the
// sidebar cuts it; change its text with setFullText().
ElidedParagraph* sidebarParagraph(int maxLines, const QFont& font, const QColor& colour,
                                  QWidget* parent);
QLabel* sidebarSymbol(const QString& symbol, const QColor& tint, int size, QWidget* parent);
// The symbol in `tint`, then the title (elided at its end); the title label
// is named "Title".
QWidget* sidebarTitle(const QString& symbol, const QColor& tint, int symbolSize,
                      const QString& title, const QFont& font, const QColor& colour,
                      QWidget* parent);

}  // namespace marlix::app
