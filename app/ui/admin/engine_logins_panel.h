// EngineLoginsPanel: the "Logins" section of the engine detail sheet: the
// count, the refresh, create and service-login buttons, one LoginRow per
// login of the connection (or the provisioning offer when there is none) and
// the note on admin routing; it presents the login editor, the password
// reset and the service login sheets and asks before dropping a login.
// Rebuilds its rows on the connection's loginsChanged; acts only through the
// application state and the connection's login refresh.
//
// Invariants: the refresh button is disabled exactly while a login refresh
// runs; a pending drop is cleared by any answer to its confirmation; each
// sheet shows at most once.
#pragma once

#include <QPointer>
#include <QSharedPointer>
#include <QWidget>
#include <optional>

#include "app/net/connection.h"
#include "app/net/server_login_object.h"
#include "app/ui/admin/activation_api_login_sheet.h"
#include "app/ui/admin/login_editor_sheet.h"

class QLabel;
class QVBoxLayout;

namespace marlix::app {

class AppState;
class Dialogs;
class IconButton;
class LoginRow;

class EngineLoginsPanel : public QWidget {
  Q_OBJECT
 public:
  // `state` and `dialogs` are not owned; the panel does nothing once the state is gone.
  EngineLoginsPanel(AppState* state, QSharedPointer<Connection> connection, Dialogs* dialogs,
                    QWidget* parent = nullptr);

  bool isRefreshingLogins() const { return isRefreshingLogins_; }
  // Reloads the logins, roles and permissions; the refresh button waits
  // until it has ended, whatever its outcome.
  void refreshLogins();
  const std::optional<ServerLoginObject>& loginPendingDrop() const { return loginPendingDrop_; }
  // Asks before dropping `login`; the answer acts on the pending one only.
  void askToDropLogin(const ServerLoginObject& login);
  QList<LoginRow*> loginRows() const;

  void showCreateLogin();
  void showPasswordReset(const ServerLoginObject& login);
  void showActivationAPILogin();
  LoginEditorSheet* createLoginSheet() const { return createLoginSheet_; }
  LoginEditorSheet* passwordSheet() const { return passwordSheet_; }
  ActivationAPILoginSheet* activationAPILoginSheet() const { return activationAPILoginSheet_; }

 signals:
  void refreshingLoginsChanged();

 private:
  void setRefreshingLogins(bool refreshing);
  void rebuildLogins();

  QPointer<AppState> state_;
  QSharedPointer<Connection> connection_;
  Dialogs* dialogs_;
  bool isRefreshingLogins_ = false;
  std::optional<ServerLoginObject> loginPendingDrop_;
  QPointer<LoginEditorSheet> createLoginSheet_;
  QPointer<LoginEditorSheet> passwordSheet_;
  QPointer<ActivationAPILoginSheet> activationAPILoginSheet_;

  QLabel* loginCount_;
  IconButton* refreshLoginsButton_;
  QWidget* loginList_;
  QVBoxLayout* loginRows_;
};

}  // namespace marlix::app
