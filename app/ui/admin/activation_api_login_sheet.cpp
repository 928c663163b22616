/*
 * Fills PasswordSheet for the activation login: its symbol, title and action label, the note under
 * the fields, and a name field prefilled with the default login name.
 */
#include "app/ui/admin/activation_api_login_sheet.h"

#include <QLineEdit>

#include "app/core/white_space.h"

namespace marlix::app {

ActivationAPILoginSheet::ActivationAPILoginSheet(AppState& state, ConnectionPtr connection,
                                                 QWidget* parent)
    : PasswordSheet(state, std::move(connection),
                    {QStringLiteral("key.viewfinder"), QStringLiteral("Activation API Login"),
                     QStringLiteral("Provision & Verify")},
                    parent) {
  finishLayout(kNote);
  nameField()->setText(kDefaultLoginName);
}

void ActivationAPILoginSheet::runOperation(LoginProvisioning::Done done, QString& verifiedName) {
  // The trimmed name goes back through verifiedName and is the one provisioned; the password is
  // passed as typed.
  verifiedName = trimWhiteSpace(nameField()->text());
  LoginProvisioning::provisionAndVerifyLogin(*state(), verifiedName, passwordField()->text(), kRole,
                                             connection(), this, std::move(done));
}

}  // namespace marlix::app
