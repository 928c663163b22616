/*
 * Edits the update-feed account in a dialog: the fields are loaded from the manager's cached user
 * name and the keychain's password each time the program shows the sheet, and written back either
 * directly (save) or only after the feed accepts them (saveAndCheck). store() is the one writer
 * both paths share. refresh() recomputes the subtitle and every enabled state from isTesting_, the
 * field texts and the manager; it runs after each field edit, account change, manager user-name
 * change and change of testing. setMessage and setTesting act only on a real change, so their
 * signals fire once per change.
 */
#include "app/ui/setup/update_account_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/core/white_space.h"
#include "app/platform/keychain_store.h"
#include "app/services/update_credentials.h"
#include "app/services/update_manager.h"
#include "app/ui/fonts.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

// Both messages start with "Saved", which setMessage shows in green; any other text, such as a
// keychain error, shows in red.
const QString kSaved = QStringLiteral("Saved update account.");
const QString kRemoved = QStringLiteral("Saved. Update account removed.");

}  // namespace

UpdateAccountSheet::UpdateAccountSheet(UpdateManager* updater, QWidget* parent)
    : QDialog(parent), updater_(updater) {
  setObjectName(QStringLiteral("UpdateAccountSheet"));
  setWindowTitle(QStringLiteral("Update Account"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The dialog takes its layout's size hint and the user cannot resize it, so it grows when the
  // message line appears.
  column->setSizeConstraint(QLayout::SetFixedSize);

  SheetHeader header =
      makeSheetHeader(kWidth, QStringLiteral("person.crop.circle.badge.key"), 26, 12,
                      QMargins(20, 20, 20, 20), QStringLiteral("Update Account"), QString(), this);
  // The subtitle is kept so refresh() can fill its empty text with the signed-in state.
  subtitle_ = header.subtitle;
  column->addWidget(header.bar);
  column->addWidget(new MarlixDivider(this));

  auto* form = new QWidget(this);
  auto* fields = new QVBoxLayout(form);
  fields->setContentsMargins(20, 20, 20, 20);
  fields->setSpacing(14);
  usernameField_ = new QLineEdit(form);
  usernameField_->setPlaceholderText(QStringLiteral("Username"));
  usernameField_->setAccessibleName(QStringLiteral("Username"));
  passwordField_ = new QLineEdit(form);
  passwordField_->setPlaceholderText(QStringLiteral("Password"));
  passwordField_->setAccessibleName(QStringLiteral("Password"));
  passwordField_->setEchoMode(QLineEdit::Password);
  messageLabel_ = new QLabel(form);
  messageLabel_->setObjectName(QStringLiteral("AccountMessage"));
  messageLabel_->setFont(Fonts::system(10));
  messageLabel_->setWordWrap(true);
  messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  messageLabel_->hide();
  fields->addWidget(usernameField_);
  fields->addWidget(passwordField_);
  fields->addWidget(messageLabel_);
  column->addWidget(form);
  column->addWidget(new MarlixDivider(this));

  QHBoxLayout* footer = nullptr;
  column->addWidget(makeSurfaceBar(QMargins(20, 20, 20, 20), 10, &footer, this));
  auto* close = makeTextButton(QStringLiteral("Close"), Theme::marlixSubtext(), this);
  clearButton_ = makeTextButton(QStringLiteral("Clear"), Theme::marlixText(), this);
  spinner_ = new Spinner(this);
  spinner_->setScale(0.7);
  spinner_->setTint(Theme::marlixCyan());
  spinner_->hide();
  saveButton_ = makeTextButton(QStringLiteral("Save"), Theme::marlixText(), this);
  saveAndCheckButton_ = makeTextButton(QStringLiteral("Save & Check"), Theme::marlixCyan(), this);
  footer->addWidget(close);
  footer->addWidget(clearButton_);
  footer->addStretch(1);
  footer->addWidget(spinner_);
  footer->addWidget(saveButton_);
  footer->addWidget(saveAndCheckButton_);

  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(clearButton_, &QPushButton::clicked, this, &UpdateAccountSheet::clear);
  connect(saveButton_, &QPushButton::clicked, this, &UpdateAccountSheet::save);
  // The lambda drops clicked's argument, so saveAndCheck runs with an empty `done`.
  connect(saveAndCheckButton_, &QPushButton::clicked, this, [this] { saveAndCheck(); });
  // Every keystroke re-evaluates canSubmit for the two save buttons.
  connect(usernameField_, &QLineEdit::textChanged, this, &UpdateAccountSheet::refresh);
  connect(passwordField_, &QLineEdit::textChanged, this, &UpdateAccountSheet::refresh);
  if (updater_) {
    connect(updater_, &UpdateManager::updateUsernameChanged, this, &UpdateAccountSheet::refresh);
    // A test or check that can no longer answer ends here.
    connect(updater_, &QObject::destroyed, this, [this] { setTesting(false); });
  }
  // store() and clear() emit accountChanged, so the subtitle and Clear follow the keychain right
  // after either of them.
  connect(this, &UpdateAccountSheet::accountChanged, this, &UpdateAccountSheet::refresh);
  // Sets the starting state: no test running and empty fields, so both save buttons start
  // disabled.
  refresh();
}

QString UpdateAccountSheet::username() const { return usernameField_->text(); }
QString UpdateAccountSheet::password() const { return passwordField_->text(); }

bool UpdateAccountSheet::canSubmit() const {
  // The user name is judged trimmed and the password as typed: "  " as the user name blocks
  // submitting, while "  " as the password allows it.
  return !trimWhiteSpace(username()).isEmpty() && !password().isEmpty() && !isTesting_;
}

void UpdateAccountSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only shows the program asks for reload the fields; a spontaneous show from the window system
  // keeps whatever the user has typed.
  if (!event->spontaneous()) load();
}

void UpdateAccountSheet::load() {
  if (!updater_) return;
  usernameField_->setText(updater_->updateUsername());
  // The user name comes from the manager's cache, the password straight from the keychain.
  passwordField_->setText(KeychainStore::loadSecret(UpdateCredentials::kPasswordAccount));
}

bool UpdateAccountSheet::store() {
  const QString user = trimWhiteSpace(username());
  // The trimmed name is stored, while the field keeps its text as typed.
  if (auto saved = KeychainStore::saveSecret(user, UpdateCredentials::kUsernameAccount); !saved) {
    setMessage(saved.error().errorDescription());
    return false;
  }
  if (auto saved = KeychainStore::saveSecret(password(), UpdateCredentials::kPasswordAccount);
      !saved) {
    setMessage(saved.error().errorDescription());
    // The user-name account was already written, so listeners must read again even though this
    // step failed.
    emit accountChanged();
    return false;
  }
  // The cached name changes only after both keychain writes have succeeded.
  if (updater_) updater_->setUpdateUsername(user);
  emit accountChanged();
  return true;
}

void UpdateAccountSheet::save() {
  if (!canSubmit()) return;
  if (store()) setMessage(kSaved);
}

void UpdateAccountSheet::clear() {
  // Matches the Clear button, which refresh() disables while testing: a running test may still
  // store the account when it passes.
  if (isTesting_) return;
  if (auto deleted = KeychainStore::deleteSecret(UpdateCredentials::kUsernameAccount); !deleted) {
    setMessage(deleted.error().errorDescription());
    return;
  }
  if (auto deleted = KeychainStore::deleteSecret(UpdateCredentials::kPasswordAccount); !deleted) {
    setMessage(deleted.error().errorDescription());
    // The user-name account is already gone here, so the stored account has changed.
    emit accountChanged();
    return;
  }
  if (updater_) updater_->setUpdateUsername(QString());
  // Clearing the fields emits textChanged, which refreshes the save buttons to disabled.
  usernameField_->clear();
  passwordField_->clear();
  setMessage(kRemoved);
  emit accountChanged();
}

void UpdateAccountSheet::saveAndCheck(std::function<void()> done) {
  // canSubmit is false while testing, so a second call cannot start a second test.
  if (!canSubmit() || !updater_) return;
  setTesting(true);
  setMessage(QString());
  // The callback may run after the dialog is deleted; the guarded pointer turns that into a no-op,
  // and then `done` never runs.
  QPointer<UpdateAccountSheet> self(this);
  // The typed values are tested, not the stored ones; nothing is written unless the feed accepts
  // them.
  updater_->testUpdateCredentials(username(), password(), [self, done](Result<void> tested) {
    if (!self) return;
    // finish checks the sheet again because checkForUpdates may call it later, after the sheet has
    // gone.
    const auto finish = [self, done] {
      if (!self) return;
      self->setTesting(false);
      if (done) done();
    };
    if (!tested) {
      self->setMessage(tested.error());
      finish();
      return;
    }
    if (!self->store()) {
      finish();
      return;
    }
    self->setMessage(kSaved);
    // The manager may have been destroyed while the test ran; the guarded pointer is then null.
    if (!self->updater_) {
      finish();
      return;
    }
    // The spinner stays and the controls stay disabled until the update check calls finish.
    self->updater_->checkForUpdates(finish);
  });
}

void UpdateAccountSheet::setMessage(const QString& message) {
  // Repeating the same message neither repaints nor emits messageChanged.
  if (message == message_) return;
  message_ = message;
  messageLabel_->setText(message_);
  setTextColor(messageLabel_, message_.startsWith(QLatin1String("Saved")) ? Theme::systemGreen()
                                                                          : Theme::marlixRed());
  // An empty message hides the line, as when saveAndCheck starts a test.
  messageLabel_->setVisible(!message_.isEmpty());
  emit messageChanged();
}

void UpdateAccountSheet::setTesting(bool testing) {
  if (testing == isTesting_) return;
  isTesting_ = testing;
  refresh();
  emit testingChanged();
}

void UpdateAccountSheet::refresh() {
  // A deleted manager counts as signed out.
  const bool signedIn = updater_ && updater_->hasUpdateCredentials();
  subtitle_->setText(signedIn ? QStringLiteral("Signed in as ") + updater_->updateUsername()
                              : QStringLiteral("No update account configured"));
  usernameField_->setEnabled(!isTesting_);
  passwordField_->setEnabled(!isTesting_);
  // Clear needs a stored account to remove and is kept off while a test may still store one.
  clearButton_->setEnabled(!isTesting_ && signedIn);
  spinner_->setVisible(isTesting_);
  const bool submit = canSubmit();
  saveButton_->setEnabled(submit);
  saveAndCheckButton_->setEnabled(submit);
}

}  // namespace marlix::app
