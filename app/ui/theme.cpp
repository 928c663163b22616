/*
 * Defines the theme colours as function-local statics, each built on its first call and returned
 * by reference after that. palette() maps them onto every palette role for the active, inactive
 * and disabled groups. styleSheet() fills one application-wide sheet with the same colours,
 * converted by css(). apply() installs the Fusion style, then the palette, then the sheet on the
 * application. The selection colour is not stored; palette() and styleSheet() each compute it with
 * over() as cyan at 0.35 over the surface colour.
 */
#include "app/ui/theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace marlix::app {
namespace {

// Takes channels in the 0–1 range, with alpha defaulting to opaque.
QColor rgb(double r, double g, double b, double a = 1.0) {
  QColor c = QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                              static_cast<float>(a));
  return c;
}

// An opaque colour: `top` at `opacity` over `under` (for palette roles that
// some styles draw without blending).
QColor over(const QColor& under, const QColor& top, double opacity) {
  // A straight linear mix per channel. Cyan at 0.35 over the surface colour gives red 0.05 + (0 −
  // 0.05) × 0.35 = 0.0325, green 0.09 + 0.69 × 0.35 = 0.3315, and blue 0.16 + 0.84 × 0.35 = 0.454.
  // The result is always fully opaque.
  auto mix = [&](float u, float t) { return static_cast<float>(u + (t - u) * opacity); };
  return QColor::fromRgbF(mix(under.redF(), top.redF()), mix(under.greenF(), top.greenF()),
                          mix(under.blueF(), top.blueF()));
}

QString css(const QColor& c) {
  // Opaque colours are written as #rrggbb. Others use rgba() with all four channels as 0–255
  // integers.
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

}  // namespace

const QColor& Theme::marlixBg() {
  // C++ initialises each function-local static once, on its first call; later calls return the
  // same object.
  static const QColor c = rgb(0.02, 0.04, 0.08);
  return c;
}
const QColor& Theme::marlixSurface() {
  static const QColor c = rgb(0.05, 0.09, 0.16);
  return c;
}
const QColor& Theme::marlixElevated() {
  static const QColor c = rgb(0.08, 0.14, 0.24);
  return c;
}
const QColor& Theme::marlixBorder() {
  static const QColor c = rgb(0.12, 0.22, 0.34);
  return c;
}
const QColor& Theme::marlixCyan() {
  static const QColor c = rgb(0, 0.78, 1);
  return c;
}
const QColor& Theme::marlixCyanDim() {
  // Derived from marlixCyan, so changing the cyan also changes this dim version.
  static const QColor c = [] {
    QColor dim = marlixCyan();
    dim.setAlphaF(0.15f);
    return dim;
  }();
  return c;
}
const QColor& Theme::marlixPurple() {
  static const QColor c = rgb(0.29, 0.1, 0.54);
  return c;
}
const QColor& Theme::marlixRed() {
  static const QColor c = rgb(1, 0.23, 0.23);
  return c;
}
const QColor& Theme::marlixText() {
  static const QColor c = rgb(0.72, 0.87, 1);
  return c;
}
const QColor& Theme::marlixSubtext() {
  static const QColor c = rgb(0.38, 0.54, 0.72);
  return c;
}
const QColor& Theme::marlixDimtext() {
  static const QColor c = rgb(0.22, 0.34, 0.5);
  return c;
}
const QColor& Theme::systemGreen() {
  static const QColor c(48, 209, 88);
  return c;
}

QPalette Theme::palette() {
  QPalette p;
  // Computed once, before the loop, and used for the active and inactive groups.
  const QColor selection = over(marlixSurface(), marlixCyan(), 0.35);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    // Disabled widgets get the dim text colour and a highlight with no cyan in it. Every other
    // role is the same in all three groups.
    const bool disabled = group == QPalette::Disabled;
    const QColor& text = disabled ? marlixDimtext() : marlixText();
    p.setColor(group, QPalette::Window, marlixBg());
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, marlixSurface());
    p.setColor(group, QPalette::AlternateBase, marlixElevated());
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::PlaceholderText, marlixDimtext());
    p.setColor(group, QPalette::Button, marlixElevated());
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::BrightText, marlixRed());
    p.setColor(group, QPalette::ToolTipBase, marlixElevated());
    // Tooltip text stays at full brightness even in the disabled group.
    p.setColor(group, QPalette::ToolTipText, marlixText());
    p.setColor(group, QPalette::Highlight, disabled ? marlixElevated() : selection);
    p.setColor(group, QPalette::HighlightedText, marlixText());
    p.setColor(group, QPalette::Link, marlixCyan());
    p.setColor(group, QPalette::LinkVisited, marlixPurple());
    p.setColor(group, QPalette::Light, marlixBorder());
    p.setColor(group, QPalette::Midlight, marlixElevated());
    p.setColor(group, QPalette::Mid, marlixBorder());
    p.setColor(group, QPalette::Dark, marlixBg());
    p.setColor(group, QPalette::Shadow, Qt::black);
  }
  return p;
}

QString Theme::styleSheet() {
  // One sheet for the whole application; views style their own parts through
  // object names and dynamic properties rather than sheets of their own.
  return QStringLiteral(R"(
QToolTip { color: %1; background-color: %2; border: 1px solid %3; padding: 3px; }
QSplitter::handle { background-color: %3; }
QSplitter::handle:horizontal { width: 1px; }
QSplitter::handle:vertical { height: 1px; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
  color: %1; background-color: %2; border: 1px solid %3; border-radius: 4px; padding: 3px 6px;
  selection-background-color: %6;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: %4; }
QComboBox QAbstractItemView { color: %1; background-color: %2; border: 1px solid %3; selection-background-color: %6; }
QMenu { color: %1; background-color: %2; border: 1px solid %3; }
QMenu::item:selected { background-color: %6; }
QMenu::separator { height: 1px; background: %3; margin: 4px 6px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle { background: %3; border-radius: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::handle:hover { background: %5; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QHeaderView::section { color: %5; background-color: %2; border: none; border-right: 1px solid %3;
  border-bottom: 1px solid %3; padding: 3px 6px; }
QTableView { gridline-color: %3; }
QToolButton#ExportResults::menu-indicator { image: none; width: 0; }
QLineEdit#QueryTabRename { border: none; background: transparent; padding: 0; }
QToolBar#WorkspaceToolbar { background-color: %8; border: none; border-bottom: 1px solid %3; padding: 4px 8px; spacing: 8px; }
QDialog { background-color: %7; }
QLineEdit#StyledField { color: %1; background-color: %8; border: 1px solid %3; border-radius: 6px; padding: 6px 8px; }
QLineEdit#StyledField:focus { border-color: %4; }
QPlainTextEdit#SQLEditorView { color: %4; background-color: %7; border: none; border-radius: 0; padding: 0;
  selection-background-color: transparent; }
QFrame#SQLFindBar { background-color: %2; border: 1px solid %3; border-radius: 6px; }
QFrame#SQLFindBar QLineEdit[noMatch="true"] { border-color: %9; }
QPushButton[textButton="true"] { border: none; background: transparent; padding: 4px 6px; }
QPushButton[textButton="true"]:hover:enabled { background-color: %2; border-radius: 4px; }
QPushButton[actionButton="true"] { background-color: %8; border: 1px solid %3; border-radius: 5px; padding: 3px 8px; }
QPushButton[actionButton="true"]:hover:enabled { background-color: %2; }
QPushButton[segment="true"] { color: %1; background-color: %8; border: 1px solid %3; padding: 4px 12px; }
QPushButton[segment="true"]:checked { background-color: %6; }
)")
      .arg(css(marlixText()), css(marlixElevated()), css(marlixBorder()), css(marlixCyan()),
           css(marlixSubtext()), css(over(marlixSurface(), marlixCyan(), 0.35)), css(marlixBg()),
           css(marlixSurface()), css(marlixRed()));
}

void Theme::apply(QApplication& app) {
  // The palette and sheet are set after the style. Anything the sheet does not name falls back to
  // the palette's colours.
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  app.setPalette(palette());
  app.setStyleSheet(styleSheet());
}

}  // namespace marlix::app
