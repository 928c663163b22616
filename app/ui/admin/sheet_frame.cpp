/*
 * Helpers that give modal sheets a shared frame: background, margins, header, notes and button
 * row. The main helper is a height fitter. fitSheetHeight attaches a HeightFitter to the dialog,
 * which sets a fixed height from the layout on every LayoutRequest and Show event. This lets
 * wrapped, height-for-width content such as sheetNote grow the sheet at its fixed width.
 * setUpSheetFrame sets the width, palette and column and installs the fitter before any content is
 * added, so each later addition refits the sheet. The button helpers escape "&" in titles and size
 * each button to its title.
 */
#include "app/ui/admin/sheet_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"

namespace marlix::app {
namespace {

void setTextColour(QLabel* label, const QColor& colour) {
  // Sets the WindowText palette role, which a QLabel uses for its text.
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

// The title shown as written: "&" would otherwise mark a shortcut.
QString literal(const QString& title) {
  QString text = title;
  // For example, "Save & Close" becomes "Save && Close", which shows one ampersand and no
  // shortcut.
  return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Wide enough for its whole title whatever padding the style sheet adds.
void fitTitle(QPushButton* button, const QString& title) {
  // Measured on the unescaped title, plus 32 pixels for the style's padding.
  button->setMinimumWidth(button->fontMetrics().horizontalAdvance(title) + 32);
}

// Refits the sheet after its layout has taken in a change (the layout sees
// the request before any event filter does).
class HeightFitter : public QObject {
 public:
  // Parented to the sheet, so it is deleted with the sheet.
  explicit HeightFitter(QDialog* sheet) : QObject(sheet), sheet_(sheet) {}

  void fit() {
    QLayout* layout = sheet_->layout();
    if (!layout) return;
    // A layout with height-for-width content is measured at the sheet's current width; otherwise
    // its size hint gives the height.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet_->width())
                                                   : layout->totalSizeHint().height();
    // Setting the height posts a new layout request; once the height matches, this check ends the
    // cycle. A height of zero is ignored.
    if (height > 0 && height != sheet_->height()) sheet_->setFixedHeight(height);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == sheet_ &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
      fit();
    // Never consumes the event, so the sheet still handles layout and show itself.
    return false;
  }

 private:
  QDialog* sheet_;
};

}  // namespace

void fitSheetHeight(QDialog& sheet) {
  auto* fitter = new HeightFitter(&sheet);
  sheet.installEventFilter(fitter);
  // Fits once at once, for whatever the sheet holds already.
  fitter->fit();
}

QWidget* sheetHeader(const QString& title, const QString& symbol, const QString& subtitle,
                     QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("SheetHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* icon = new QLabel(header);
  // The icon is named after its symbol, so it can be found by object name.
  icon->setObjectName(symbol);
  icon->setPixmap(Icons::pixmap(symbol, Theme::marlixCyan(), 22));
  row->addWidget(icon, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* titleLabel = new QLabel(title, header);
  titleLabel->setObjectName(QStringLiteral("SheetTitle"));
  titleLabel->setFont(Fonts::system(13, QFont::DemiBold));
  setTextColour(titleLabel, Theme::marlixText());
  auto* subtitleLabel = new QLabel(subtitle, header);
  subtitleLabel->setObjectName(QStringLiteral("SheetSubtitle"));
  subtitleLabel->setFont(Fonts::system(10));
  setTextColour(subtitleLabel, Theme::marlixSubtext());
  column->addWidget(titleLabel);
  column->addWidget(subtitleLabel);
  row->addLayout(column, 1);
  return header;
}

QVBoxLayout* setUpSheetFrame(QDialog& sheet, int width) {
  sheet.setWindowModality(Qt::WindowModal);
  sheet.setFixedWidth(width);
  // Without autoFillBackground the palette's Window colour would not be painted.
  sheet.setAutoFillBackground(true);
  QPalette p = sheet.palette();
  p.setColor(QPalette::Window, Theme::marlixBg());
  sheet.setPalette(p);
  auto* column = new QVBoxLayout(&sheet);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  // The fitter is installed while the column is still empty; each widget added later triggers a
  // refit.
  fitSheetHeight(sheet);
  return column;
}

QLabel* sheetNote(const QString& text, QWidget* parent) {
  auto* note = new QLabel(text, parent);
  note->setObjectName(QStringLiteral("SheetNote"));
  note->setWordWrap(true);
  note->setFont(Fonts::system(11));
  setTextColour(note, Theme::marlixDimtext());
  // Its height follows its width, so the sheet is fitted to the lines it wraps onto.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  note->setSizePolicy(policy);
  return note;
}

QPushButton* sheetButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(literal(title), parent);
  button->setAutoDefault(false);
  // A plain sheet button is never the default, so Return does not click it.
  button->setDefault(false);
  fitTitle(button, title);
  return button;
}

QPushButton* primarySheetButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(literal(title), parent);
  button->setAutoDefault(false);
  // The primary button is the dialog's default; QDialog clicks it on Return.
  button->setDefault(true);
  fitTitle(button, title);
  return button;
}

QHBoxLayout* sheetButtonRow(QPushButton* cancel, QPushButton* primary) {
  auto* buttons = new QHBoxLayout;
  // The stretch pushes both buttons to the right, with Cancel before the primary one.
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(primary);
  return buttons;
}

}  // namespace marlix::app
