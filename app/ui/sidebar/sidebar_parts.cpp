/*
 * Builds the small labelled widgets the sidebar rows are made of. Each function creates a new
 * widget under `parent` and colours its text through the palette's WindowText role. sidebarTitle
 * composes sidebarSymbol and sidebarElidedText into one row. Callers own the results only through
 * Qt's parent tree.
 */
#include "app/ui/sidebar/sidebar_parts.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/ui/elided_label.h"
#include "app/ui/elided_paragraph.h"
#include "app/ui/icons.h"

namespace marlix::app {

QLabel* sidebarText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  // Plain text, so a name that happens to look like markup is shown literally, not rendered as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  // The sidebar is at most 300 wide: a long name is cut, never widens it.
  label->setMinimumWidth(1);
  // A label draws its text in WindowText, so setting that role alone recolours it without a style
  // sheet.
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
  return label;
}

ElidedLabel* sidebarElidedText(const QString& text, const QFont& font, const QColor& colour,
                               QWidget* parent) {
  auto* label = new ElidedLabel(text, Qt::ElideRight, parent);
  // As wide as its text where there is room, down to "…" where there is not.
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
  return label;
}

ElidedParagraph* sidebarParagraph(int maxLines, const QFont& font, const QColor& colour,
                                  QWidget* parent) {
  auto* label = new ElidedParagraph(maxLines, parent);
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
  return label;
}

// The pixmap is drawn once at `size`, and the label is fixed to size × size so layouts cannot
// stretch or shrink it.
QLabel* sidebarSymbol(const QString& symbol, const QColor& tint, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("Symbol"));
  label->setPixmap(Icons::pixmap(symbol, tint, size));
  label->setFixedSize(size, size);
  // The symbol name and tint are kept as dynamic properties beside the pixmap, which does not
  // itself record them.
  label->setProperty("symbol", symbol);
  label->setProperty("tint", tint);
  return label;
}

QWidget* sidebarTitle(const QString& symbol, const QColor& tint, int symbolSize,
                      const QString& title, const QFont& font, const QColor& colour,
                      QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  // No margins, so the title box lines up with the rest of its row.
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(sidebarSymbol(symbol, tint, symbolSize, box));
  QLabel* text = sidebarElidedText(title, font, colour, box);
  text->setObjectName(QStringLiteral("Title"));
  // Stretch 1 gives the title all the width left over after the symbol; when space runs short, the
  // title is what elides.
  row->addWidget(text, 1);
  return box;
}

}  // namespace marlix::app
