/*
 * Builds the two action buttons; each takes its symbol and text colour from one tint and is owned
 * by the given parent.
 */
#include "app/ui/action_button.h"

#include <QPushButton>
#include <QToolButton>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/sheet_parts.h"

namespace marlix::app {

QPushButton* makeActionButton(const QString& text, const QString& symbol, const QColor& tint,
                              QWidget* parent) {
  auto* button = new QPushButton(Icons::get(symbol, tint, 13), text, parent);
  button->setProperty("actionButton", true);  // the theme's bordered look
  // Off, so pressing Enter in a sheet never triggers this button just because it has focus.
  button->setAutoDefault(false);
  button->setFont(Fonts::system(12));
  setTextColor(button, tint);
  return button;
}

QToolButton* makeSmallActionButton(const QString& text, const QString& symbol, const QColor& tint,
                                   QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setIcon(Icons::get(symbol, tint, 10));
  // Matches the 10-pixel symbol; otherwise the tool button would draw it at its style's icon size.
  button->setIconSize(QSize(10, 10));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setFont(Fonts::system(10));
  button->setCursor(Qt::PointingHandCursor);
  setTextColor(button, tint);
  return button;
}

}  // namespace marlix::app
