/*
 * Sets up the shared password sheet in one of two modes. Create mode adds a "Server role"
 * segmented picker that starts on "developer". Reset mode disables the name field and fills it
 * with the existing login's name whenever the program shows the sheet. runOperation hands either
 * the create call or the reset call, together with the completion callback, to LoginProvisioning.
 * It also reports which name the sign-in check should use.
 */
#include "app/ui/admin/login_editor_sheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/core/white_space.h"
#include "app/ui/admin/login_role_entries.h"
#include "app/ui/admin/segmented_picker.h"
#include "app/ui/fonts.h"
#include "app/ui/theme.h"

namespace marlix::app {
namespace {

bool isCreate(const LoginEditorSheet::Mode& mode) {
  return mode.kind() == LoginEditorSheet::Mode::Kind::create;
}

// These are the icon symbol, the title and the button text given to PasswordSheet. The two modes
// differ only here, in the role block and in the name field.
PasswordSheet::Texts textsFor(const LoginEditorSheet::Mode& mode) {
  if (isCreate(mode))
    return {QStringLiteral("person.badge.plus"), QStringLiteral("Create Login"),
            QStringLiteral("Create")};
  return {QStringLiteral("key"), QStringLiteral("Reset Password"), QStringLiteral("Reset")};
}

}  // namespace

LoginEditorSheet::LoginEditorSheet(Mode mode, AppState& state, ConnectionPtr connection,
                                   QWidget* parent)
    : PasswordSheet(state, std::move(connection), textsFor(mode), parent), mode_(std::move(mode)) {
  setObjectName(QStringLiteral("LoginEditorSheet"));
  if (isCreate(mode_)) {
    auto* roleBlock = new QVBoxLayout;
    roleBlock->setSpacing(6);
    auto* caption = new QLabel(QStringLiteral("Server role"), this);
    caption->setFont(Fonts::system(11, QFont::Medium));
    QPalette p = caption->palette();
    p.setColor(QPalette::WindowText, Theme::marlixSubtext());
    caption->setPalette(p);
    roleBlock->addWidget(caption);
    QList<SegmentedPicker::Option> options;
    // The options come from the shared role list, so the labels and stored values match those of
    // the login rows.
    for (const LoginRoleEntry& e : loginRoleEntries()) options.append({e.label, e.value});
    rolePicker_ = new SegmentedPicker(QStringLiteral("Server role"), options, this);
    // role() returns "developer" until the user picks another option.
    rolePicker_->setValue(QStringLiteral("developer"));
    roleBlock->addWidget(rolePicker_);
    column()->addLayout(roleBlock);
  } else {
    // In reset mode the name is taken from the mode, not from the field, so the field is only a
    // display.
    nameField()->setEnabled(false);
  }
  // This is called last, after any role block has been added to the column.
  finishLayout(kNote);
}

// In reset mode rolePicker_ stays null, so this returns an empty string.
QString LoginEditorSheet::role() const { return rolePicker_ ? rolePicker_->value() : QString(); }

void LoginEditorSheet::showEvent(QShowEvent* event) {
  // Only shows started by the program refill the name. Shows from the window system, such as
  // restoring a minimised window, are skipped.
  if (!event->spontaneous() && !isCreate(mode_)) nameField()->setText(mode_.login().name);
  PasswordSheet::showEvent(event);
}

void LoginEditorSheet::runOperation(LoginProvisioning::Done done, QString& verifiedName) {
  if (isCreate(mode_)) {
    // The name to verify is the trimmed text, while the create call is given the field's text as
    // typed.
    verifiedName = trimWhiteSpace(nameField()->text());
    LoginProvisioning::createAndVerifyLogin(*state(), nameField()->text(), passwordField()->text(),
                                            role(), connection(), this, std::move(done));
  } else {
    // Reset verifies against the stored login name, because the disabled field cannot change it.
    verifiedName = mode_.login().name;
    LoginProvisioning::resetPasswordAndVerify(*state(), mode_.login().name, passwordField()->text(),
                                              connection(), this, std::move(done));
  }
}

}  // namespace marlix::app
