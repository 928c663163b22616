#include "app/ui/admin/sheet_frame.h"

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
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

// The title shown as written: "&" would otherwise mark a shortcut.
QString literal(const QString& title) {
  QString text = title;
  return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Wide enough for its whole title whatever padding the style sheet adds.
void fitTitle(QPushButton* button, const QString& title) {
  button->setMinimumWidth(button->fontMetrics().horizontalAdvance(title) + 32);
}

}  // namespace

QWidget* sheetHeader(const QString& title, const QString& symbol, const QString& subtitle, QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("SheetHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* icon = new QLabel(header);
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
  sheet.setAutoFillBackground(true);
  QPalette p = sheet.palette();
  p.setColor(QPalette::Window, Theme::marlixBg());
  sheet.setPalette(p);
  auto* column = new QVBoxLayout(&sheet);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  return column;
}

QLabel* sheetNote(const QString& text, QWidget* parent) {
  auto* note = new QLabel(text, parent);
  note->setObjectName(QStringLiteral("SheetNote"));
  note->setWordWrap(true);
  note->setFont(Fonts::system(11));
  setTextColour(note, Theme::marlixDimtext());
  note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return note;
}

QPushButton* sheetButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(literal(title), parent);
  button->setAutoDefault(false);
  button->setDefault(false);
  fitTitle(button, title);
  return button;
}

QPushButton* primarySheetButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(literal(title), parent);
  button->setAutoDefault(false);
  button->setDefault(true);
  fitTitle(button, title);
  return button;
}

QHBoxLayout* sheetButtonRow(QPushButton* cancel, QPushButton* primary) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(primary);
  return buttons;
}

}  // namespace marlix::app
