/*
 * Builds the shared sheet widgets: makeSurfaceBar gives a padded row on marlixSurface and hands
 * its layout back through an out-parameter, makeSheetHeader fills such a bar with an icon and two
 * labels, and makeTextButton makes flat buttons. setTextColor colours text in every role these
 * widgets use, with a faded variant for the disabled state.
 */
#include "app/ui/sheet_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"

namespace marlix::app {

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette p = widget->palette();
  // The three roles cover labels, line edits and buttons, so one call fits each kind; set without
  // a group they apply to all groups, and the disabled group is overwritten below.
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  p.setColor(QPalette::ButtonText, color);
  // A disabled control shows the same colour, faded.
  QColor faded = color;
  // Example: an opaque colour drops to alpha 0.4, and one already at 0.5 drops to 0.2.
  faded.setAlphaF(color.alphaF() * 0.4);
  p.setColor(QPalette::Disabled, QPalette::WindowText, faded);
  p.setColor(QPalette::Disabled, QPalette::Text, faded);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, faded);
  widget->setPalette(p);
}

namespace {

void fillWith(QWidget* widget, const QColor& color) {
  // Without auto-fill, the Window colour set here would not be painted behind the children.
  widget->setAutoFillBackground(true);
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, color);
  widget->setPalette(p);
}

}  // namespace

SheetHeader makeSheetHeader(int sheetWidth, const QString& symbol, int symbolSize, int spacing,
                            const QMargins& padding, const QString& title, const QString& subtitle,
                            QWidget* parent) {
  SheetHeader header;
  QHBoxLayout* row = nullptr;
  header.bar = makeSurfaceBar(padding, spacing, &row, parent);
  header.bar->setObjectName(QStringLiteral("SheetHeader"));
  // The header spans the sheet: its width is the sheet's least width.
  header.bar->setMinimumWidth(sheetWidth);

  auto* icon = new QLabel(header.bar);
  icon->setPixmap(Icons::pixmap(symbol, Theme::marlixCyan(), symbolSize));
  icon->setAccessibleName(symbol);
  row->addWidget(icon, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  header.title = new QLabel(title, header.bar);
  header.title->setObjectName(QStringLiteral("SheetTitle"));
  header.title->setFont(Fonts::system(15, QFont::DemiBold));
  setTextColor(header.title, Theme::marlixText());
  header.subtitle = new QLabel(subtitle, header.bar);
  header.subtitle->setObjectName(QStringLiteral("SheetSubtitle"));
  header.subtitle->setFont(Fonts::system(10));
  setTextColor(header.subtitle, Theme::marlixSubtext());
  texts->addWidget(header.title);
  texts->addWidget(header.subtitle);
  row->addLayout(texts);
  // The stretch keeps the icon and texts at the left of a bar wider than they are.
  row->addStretch(1);
  return header;
}

QWidget* makeSurfaceBar(const QMargins& padding, int spacing, QHBoxLayout** layout,
                        QWidget* parent) {
  auto* bar = new QWidget(parent);
  fillWith(bar, Theme::marlixSurface());
  // The row is handed back through `layout`, where callers add their own widgets to the bar.
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(padding);
  row->setSpacing(spacing);
  *layout = row;
  return bar;
}

QPushButton* makeTextButton(const QString& text, const QColor& color, QWidget* parent) {
  // "&" would mark a shortcut letter; the text is shown as given.
  auto* button =
      new QPushButton(QString(text).replace(QLatin1Char('&'), QLatin1String("&&")), parent);
  // The accessible name keeps the single "&", as in "Save & Check", while the shown label is built
  // from "Save && Check".
  button->setAccessibleName(text);
  button->setProperty("textButton", true);
  button->setFlat(true);
  // Not auto-default, so pressing Enter in one of the sheet's fields does not press it.
  button->setAutoDefault(false);
  button->setCursor(Qt::PointingHandCursor);
  setTextColor(button, color);
  return button;
}

}  // namespace marlix::app
