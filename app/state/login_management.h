// LoginManagement: the login, database-role and object-permission operations
// of the remote engine screens. Each checks its inputs (a failure only sets
// its fixed status text and sends nothing), then opens a tab holding the one
// statement and reports its outcome there, in the status line and in the
// history; a success reloads the profile's login lists. Statements go by the
// quiet path: with the admin token when the client holds one, else once
// without it. Main thread only.
#pragma once

#include "app/state/app_state.h"

namespace marlix::app {

class LoginManagement {
 public:
  static void setLoginRole(AppState& state, const QString& role, const QString& loginName,
                           const ConnectionPtr& connection);
  static void setDatabaseRole(AppState& state, const QString& role, const QString& loginName,
                              const QString& databaseName, const ConnectionPtr& connection);
  static void enableLogin(AppState& state, const QString& loginName,
                          const ConnectionPtr& connection);
  static void disableLogin(AppState& state, const QString& loginName,
                           const ConnectionPtr& connection);
  static void unlockLogin(AppState& state, const QString& loginName,
                          const ConnectionPtr& connection);
  static void dropLogin(AppState& state, const QString& loginName, const ConnectionPtr& connection);
  // Only the object name is trimmed.
  static void setObjectPermission(AppState& state, const QString& permissionState,
                                  const QString& permission, const QString& databaseName,
                                  const QString& objectName, const QString& loginName,
                                  const ConnectionPtr& connection);

  // The quiet path: no tab, status text or history. Sends `statement` with
  // the admin token; when the client holds none ("No admin token
  // configured"), sends it once more without. A reply carrying an error is
  // returned, not failed; `done` runs only while `context` lives.
  static void executeLoginManagementSQL(NetworkLayer& client, const QString& statement,
                                        QObject* context,
                                        NetworkLayer::Callback<WireResponse> done);
};

}  // namespace marlix::app
