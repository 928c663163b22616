/*
 * Builds the form pieces. FormSection puts a heading label over the content added to its gap-free
 * column. formRow pairs a fixed-width, right-aligned caption with stretching content. The field
 * helpers make monospaced line edits. setTextColor sets label colours through the palette.
 */
#include "app/ui/form_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/fonts.h"
#include "app/ui/theme.h"

namespace marlix::app {
namespace {

// WindowText colours labels and Text colours editable text, so both roles are set.
void setTextColor(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  w->setPalette(p);
}

}  // namespace

FormSection::FormSection(const QString& title, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  auto* heading = new QLabel(title.toUpper(), this);
  // title() finds the heading again by this object name.
  heading->setObjectName(QStringLiteral("FormSectionTitle"));
  heading->setFont(Fonts::system(10, QFont::DemiBold));
  setTextColor(heading, Theme::marlixDimtext());
  // The heading's padding comes from its own contents margins, not from the column's.
  heading->setContentsMargins(20, 14, 20, 6);
  layout_->addWidget(heading);
}

void FormSection::addContent(QWidget* content) { layout_->addWidget(content); }

QString FormSection::title() const {
  auto* heading = findChild<QLabel*>(QStringLiteral("FormSectionTitle"));
  return heading ? heading->text() : QString();
}

QWidget* formRow(const QString& label, QWidget* content, int labelWidth, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(20, 6, 20, 6);
  auto* caption = new QLabel(label, row);
  caption->setFont(Fonts::system(12));
  setTextColor(caption, Theme::marlixSubtext());
  caption->setFixedWidth(labelWidth);
  caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The buddy sends a mnemonic in the caption to `content`.
  caption->setBuddy(content);
  layout->addWidget(caption, 0, Qt::AlignVCenter);
  // Stretch 1 gives the content all width beyond the fixed caption.
  layout->addWidget(content, 1, Qt::AlignVCenter);
  return row;
}

QLineEdit* styledField(const QString& placeholder, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QStringLiteral("StyledField"));
  field->setPlaceholderText(placeholder);
  // The placeholder also serves as the accessible name, since the field has no label of its own
  // here.
  field->setAccessibleName(placeholder);
  field->setFont(Fonts::monospaced(13));
  return field;
}

QLineEdit* styledSecureField(const QString& placeholder, QWidget* parent) {
  QLineEdit* field = styledField(placeholder, parent);
  field->setEchoMode(QLineEdit::Password);
  return field;
}

}  // namespace marlix::app
