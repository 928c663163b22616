/*
 * Builds the shared password sheet in two stages: the constructor lays out the header and name
 * field and creates both buttons, a subclass then adds its own widgets to column(), and
 * finishLayout() appends the password fields, note, banner and button row and wires the signals.
 * submit() marks the sheet busy, clears the banner and hands runOperation a continuation that
 * either shows the failure or shows the verified name and accepts. The single isSubmitting_ flag
 * drives updateButtons(), the spinner and reject(), so it decides both which buttons work and
 * whether the sheet may close.
 */
#include "app/ui/admin/password_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/password_rules.h"
#include "app/core/white_space.h"
#include "app/ui/admin/result_banner.h"
#include "app/ui/admin/sheet_frame.h"
#include "app/ui/fonts.h"
#include "app/ui/form_style.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

// Caption colour goes through the palette's WindowText role; the label is parented to the sheet,
// so Qt deletes it with the sheet.
QLabel* fieldCaption(const QString& text, QWidget* parent) {
  auto* caption = new QLabel(text, parent);
  caption->setFont(Fonts::system(11, QFont::Medium));
  QPalette p = caption->palette();
  p.setColor(QPalette::WindowText, Theme::marlixSubtext());
  caption->setPalette(p);
  return caption;
}

}  // namespace

bool PasswordSheet::canSubmit(const QString& loginName, const QString& password,
                              const QString& confirmPassword) {
  // A name of only spaces trims to empty and fails. The password itself is not trimmed, so "abc "
  // and "abc" never match.
  if (trimWhiteSpace(loginName).isEmpty()) return false;
  if (passwordRuleFailure(password)) return false;
  return password == confirmPassword;
}

PasswordSheet::PasswordSheet(AppState& state, ConnectionPtr connection, const Texts& texts,
                             QWidget* parent)
    : QDialog(parent), state_(&state), connection_(std::move(connection)) {
  setWindowTitle(texts.title);
  // Every later block is appended to this column, so the order of the add calls is the order on
  // screen.
  column_ = setUpSheetFrame(*this, kWidth);
  column_->addWidget(sheetHeader(texts.title, texts.symbol, connection_->displayName(), this));

  // The name block; a subclass's own block and finishLayout() follow.
  auto* nameBlock = new QVBoxLayout;
  nameBlock->setSpacing(6);
  nameBlock->addWidget(fieldCaption(QStringLiteral("Login name"), this));
  nameField_ = styledField(QStringLiteral("Login name"), this);
  nameBlock->addWidget(nameField_);
  column_->addLayout(nameBlock);

  // Both buttons are created here but placed only in finishLayout(), which puts a subclass's block
  // between the name block and the password block.
  cancel_ = sheetButton(QStringLiteral("Cancel"), this);
  primary_ = primarySheetButton(texts.primary, this);
}

void PasswordSheet::finishLayout(const QString& note) {
  auto* passwordBlock = new QVBoxLayout;
  passwordBlock->setSpacing(6);
  passwordBlock->addWidget(fieldCaption(QStringLiteral("Password"), this));
  passwordField_ = styledSecureField(QStringLiteral("Password"), this);
  confirmField_ = styledSecureField(QStringLiteral("Confirm password"), this);
  passwordBlock->addWidget(passwordField_);
  passwordBlock->addWidget(confirmField_);
  column_->addLayout(passwordBlock);

  column_->addWidget(sheetNote(note, this));
  banner_ = new ResultBanner(this);
  column_->addWidget(banner_);

  QHBoxLayout* buttons = sheetButtonRow(cancel_, primary_);
  spinnerFrame_ = new QWidget(this);
  spinnerFrame_->setFixedSize(20, 20);
  auto* spinnerLayout = new QHBoxLayout(spinnerFrame_);
  spinnerLayout->setContentsMargins(0, 0, 0, 0);
  spinner_ = new Spinner(spinnerFrame_);
  spinner_->setScale(0.7);
  spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  spinnerFrame_->hide();
  buttons->addWidget(spinnerFrame_);
  column_->addLayout(buttons);

  // Any keystroke in the three fields re-evaluates the buttons; the call below sets their state
  // for the fields' starting text.
  for (QLineEdit* field : {nameField_, passwordField_, confirmField_})
    connect(field, &QLineEdit::textChanged, this, &PasswordSheet::updateButtons);
  connect(cancel_, &QPushButton::clicked, this, &PasswordSheet::reject);
  connect(primary_, &QPushButton::clicked, this, &PasswordSheet::submit);
  updateButtons();
}

bool PasswordSheet::canSubmit() const {
  return canSubmit(nameField_->text(), passwordField_->text(), confirmField_->text());
}

void PasswordSheet::updateButtons() {
  // Valid fields are not enough: while an operation runs the primary button stays disabled.
  primary_->setEnabled(canSubmit() && !isSubmitting_);
  cancel_->setEnabled(!isSubmitting_);
}

void PasswordSheet::setSubmitting(bool value) {
  // The flag is set before updateButtons() so the buttons read the new value.
  isSubmitting_ = value;
  spinnerFrame_->setVisible(value);
  updateButtons();
}

void PasswordSheet::setResultMessage(const std::optional<QString>& value) {
  resultMessage_ = value;
  banner_->setMessage(value);
}

void PasswordSheet::submit() {
  // With the AppState gone the click does nothing and the sheet stays idle.
  if (isSubmitting_ || !canSubmit() || !state_) return;
  setSubmitting(true);
  setResultMessage(std::nullopt);
  // The string lives on the heap, shared with the continuation, so it outlives this call;
  // runOperation gets a reference to it and the success message reads it afterwards.
  auto verifiedName = std::make_shared<QString>();
  const QPointer<PasswordSheet> self(this);
  runOperation(
      [self, verifiedName](Result<void, ProvisioningFailure> outcome) {
        // The sheet may have been destroyed while the operation ran; the QPointer is then null and
        // nothing is touched.
        if (!self) return;
        if (!outcome) {
          // On failure the busy flag is cleared and the sheet stays open with the typed values, so
          // the user can retry.
          self->setResultMessage(outcome.error().text());
          self->setSubmitting(false);
          return;
        }
        // The message is set and the busy flag cleared before accept(), so the sheet ends in an
        // idle state.
        self->setResultMessage(QStringLiteral("Verified login ") + *verifiedName);
        self->setSubmitting(false);
        self->accept();
      },
      *verifiedName);
}

void PasswordSheet::reject() {
  // Escape waits like Cancel while an operation runs.
  if (isSubmitting_) return;
  QDialog::reject();
}

}  // namespace marlix::app
