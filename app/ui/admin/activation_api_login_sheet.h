// ActivationAPILoginSheet: sets up in one step the login the Tessaly
// activation service signs in with: created when the connection's login list
// does not show it, else given the new password; then enabled, unlocked,
// made security_admin and verified. See PasswordSheet.
#pragma once

#include "app/ui/admin/password_sheet.h"

namespace marlix::app {

class ActivationAPILoginSheet : public PasswordSheet {
  Q_OBJECT
 public:
  static inline const QString kDefaultLoginName = QStringLiteral("tessaly_api");
  static inline const QString kRole = QStringLiteral("security_admin");
  static inline const QString kNote = QStringLiteral(
      "This creates or repairs the SQL login used by the Tessaly activation API. The login is "
      "enabled, unlocked, "
      "assigned Security Admin, and verified before the sheet closes.");

  ActivationAPILoginSheet(AppState& state, ConnectionPtr connection, QWidget* parent = nullptr);

 protected:
  void runOperation(LoginProvisioning::Done done, QString& verifiedName) override;
};

}  // namespace marlix::app
