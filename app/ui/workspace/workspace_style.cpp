/*
 * Palette and layout helpers shared by the workspace views: text colour and background fill are
 * set by copying the widget's palette, changing a few roles and setting it back, so other roles
 * stay as they were. The two builders return layouts for the caller to fill.
 */
#include "app/ui/workspace/workspace_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/icons.h"
#include "app/ui/theme.h"

namespace marlix::app {

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  setTextColour(label, colour);
  return label;
}

// Three roles because labels draw with WindowText, text widgets with Text and buttons with
// ButtonText.
void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, colour);
  p.setColor(QPalette::Text, colour);
  p.setColor(QPalette::ButtonText, colour);
  widget->setPalette(p);
}

void fillBackground(QWidget* widget, const QColor& colour) {
  // Without auto-fill the Window colour is not painted; Base covers item views and text areas.
  widget->setAutoFillBackground(true);
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, colour);
  p.setColor(QPalette::Base, colour);
  widget->setPalette(p);
}

QVBoxLayout* makeScrollingColumn(QWidget* owner, int spacing) {
  auto* content = new QWidget;
  fillBackground(content, Theme::marlixBg());
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(spacing);

  auto* scroll = new QScrollArea(owner);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(content);
  fillBackground(scroll->viewport(), Theme::marlixBg());
  // Owner gets a new layout, so it must not already have one; the returned column is inside the
  // scroll area.
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  return stack;
}

QHBoxLayout* makeSymbolLine(const QString& symbol, const QColor& colour, int size, QWidget* label,
                            int spacing) {
  auto* line = new QHBoxLayout;
  line->setSpacing(spacing);
  auto* icon = new QLabel;
  icon->setPixmap(Icons::pixmap(symbol, colour, size));
  line->addWidget(icon);
  line->addWidget(label);
  line->addStretch(1);
  return line;
}

}  // namespace marlix::app
