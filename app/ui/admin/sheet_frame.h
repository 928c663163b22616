// The shared pieces of the administration sheets: the header (symbol, title
// and the connection's name), the sheet frame (a window-modal dialog of fixed
// width on marlixBg, 20 inset, 16 between items), the small note text and
// the button row in which only the primary button answers Return, and only
// while it is enabled.
#pragma once

#include <QDialog>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace marlix::app {

// A row, 10 apart: `symbol` at 22 in marlixCyan; then the title (headline,
// marlixText) over `subtitle` (caption, marlixSubtext), 2 apart.
QWidget* sheetHeader(const QString& title, const QString& symbol, const QString& subtitle,
                     QWidget* parent = nullptr);

// Makes `sheet` a window-modal dialog `width` wide on marlixBg and gives it
// its column layout, fitted as fitSheetHeight() says.
QVBoxLayout* setUpSheetFrame(QDialog& sheet, int width);

// Keeps `sheet` (of fixed width, with a layout) exactly as tall as its
// content needs at that width, wrapped texts included, whenever its content
// changes: no item is stretched apart and none is cut.
void fitSheetHeight(QDialog& sheet);

// The note under a sheet's fields: 11 pt, marlixDimtext, wrapping at its
// full height.
QLabel* sheetNote(const QString& text, QWidget* parent);

// A button that never becomes the default on focus, so Return only ever
// reaches the primary button.
QPushButton* sheetButton(const QString& title, QWidget* parent);
// The primary button: the dialog's default (Return) while it is enabled.
QPushButton* primarySheetButton(const QString& title, QWidget* parent);
// The sheet's closing row: a stretch, then `cancel`, then `primary`.
QHBoxLayout* sheetButtonRow(QPushButton* cancel, QPushButton* primary);

}  // namespace marlix::app
