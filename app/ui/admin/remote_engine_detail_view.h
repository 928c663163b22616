// RemoteEngineDetailView: the administration sheet of one remote engine,
// 560 by 620 over a scroll area: the status, network, storage and
// authentication grids, the logins with their actions and sheets, a summary
// of the explicit database roles and object permissions, the databases with
// their actions, and the
// engine-wide actions (logs, integrity, security audit with a filter,
// refresh, restart). It reads everything from the connection on each of its
// change signals and acts only through the application state and the
// connection's refresh; opening it sends nothing.
//
// Invariants: create, restore, drop, integrity, audit and restart are
// enabled exactly while the profile holds an admin token; both refresh
// buttons are disabled exactly while a refresh runs, and the logins' refresh
// button while a login refresh runs; a pending drop (database or login) is
// cleared by any answer to its confirmation; each sheet shows at most once. The sheet closes when its
// connection disconnects.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>
#include <optional>

#include "app/net/connection.h"
#include "app/net/database_object.h"
#include "app/net/server_login_object.h"
#include "app/ui/admin/activation_api_login_sheet.h"
#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/database_role_sheet.h"
#include "app/ui/admin/login_editor_sheet.h"
#include "app/ui/admin/object_permission_sheet.h"
#include "app/ui/admin/restore_database_sheet.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace marlix::app {

class AppState;
class Dialogs;
class ElidedLabel;
class IconButton;
class LoginRow;

class RemoteEngineDetailView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 560;
  static constexpr int kHeight = 620;

  // `state` and `dialogs` are not owned; the view does nothing once the state is gone.
  RemoteEngineDetailView(AppState* state, QSharedPointer<Connection> connection, Dialogs* dialogs,
                         QWidget* parent = nullptr);

  // The grids' texts by label ("Status", "Host", "Wire Auth", ...).
  QString gridValue(const QString& label) const;
  QString uptime() const;

  bool isRefreshingEngine() const { return isRefreshingEngine_; }
  const std::optional<DatabaseObject>& databasePendingDrop() const { return databasePendingDrop_; }
  bool confirmingRestart() const { return confirmingRestart_; }
  QLineEdit* auditFilterField() const { return auditFilter_; }

  // Reloads the engine status, schema and listings; the refresh buttons
  // wait until it has ended, whatever its outcome.
  void refreshEngine();
  // Asks before dropping `database`; the answer acts on the pending one only.
  void askToDrop(const DatabaseObject& database);
  void askToRestart();
  // "Use": the active tab (when there is one) runs in the database; the tabs are saved.
  void useDatabase(const DatabaseObject& database);
  // Presents the create-database sheet with an empty name.
  void showCreateDatabase();
  CreateDatabaseSheet* createDatabaseSheet() const { return createDatabaseSheet_; }
  // Presents the restore sheet for `database`: its name as the target, no file, drop on.
  void showRestore(const DatabaseObject& database);
  RestoreDatabaseSheet* restoreSheet() const { return restoreSheet_; }

  // One line of the roles and permissions summary.
  struct SummaryLine {
    QString symbol;
    QColor colour;
    QString text;    // login and object
    QString detail;  // right-hand: the role, or the state and permission
  };
  // The first 6 database roles, then the first 8 object permissions; only
  // the exact state "DENY" is the red crossed padlock.
  static QList<SummaryLine> permissionSummary(const QList<DatabaseRoleObject>& roles,
                                              const QList<ObjectPermissionObject>& permissions);

  bool isRefreshingLogins() const { return isRefreshingLogins_; }
  const std::optional<ServerLoginObject>& loginPendingDrop() const { return loginPendingDrop_; }
  // Reloads the logins, roles and permissions; the logins' refresh button
  // waits until it has ended, whatever its outcome.
  void refreshLogins();
  // Asks before dropping `login`; the answer acts on the pending one only.
  void askToDropLogin(const ServerLoginObject& login);
  QList<LoginRow*> loginRows() const;

  // The five sheets, each window-modal and shown at most once at a time.
  void showCreateLogin();
  void showPasswordReset(const ServerLoginObject& login);
  void showActivationAPILogin();
  void showDatabaseRoleSheet();
  void showObjectPermissionSheet();
  LoginEditorSheet* createLoginSheet() const { return createLoginSheet_; }
  LoginEditorSheet* passwordSheet() const { return passwordSheet_; }
  ActivationAPILoginSheet* activationAPILoginSheet() const { return activationAPILoginSheet_; }
  DatabaseRoleSheet* databaseRoleSheet() const { return databaseRoleSheet_; }
  ObjectPermissionSheet* objectPermissionSheet() const { return objectPermissionSheet_; }

 signals:
  void refreshingEngineChanged();
  void refreshingLoginsChanged();

 private:
  ElidedLabel* addGridRow(QGridLayout* grid, const QString& label);
  QWidget* section(const QString& title, QWidget* content);
  void refresh();
  void rebuildDatabases();
  void setRefreshingEngine(bool refreshing);
  void setRefreshingLogins(bool refreshing);
  QWidget* buildLogins(QWidget* parent);
  QWidget* buildPermissions(QWidget* parent);
  void rebuildLogins();
  void rebuildPermissions();
  // Opens `sheet` window-modal in `slot`; the slot empties when it finishes.
  template <class Sheet>
  void present(QPointer<Sheet>& slot, Sheet* sheet);

  QPointer<AppState> state_;
  QSharedPointer<Connection> connection_;
  Dialogs* dialogs_;
  bool isRefreshingEngine_ = false;
  bool confirmingRestart_ = false;
  std::optional<DatabaseObject> databasePendingDrop_;
  QPointer<CreateDatabaseSheet> createDatabaseSheet_;
  QPointer<RestoreDatabaseSheet> restoreSheet_;
  bool isRefreshingLogins_ = false;
  std::optional<ServerLoginObject> loginPendingDrop_;
  QPointer<LoginEditorSheet> createLoginSheet_;
  QPointer<LoginEditorSheet> passwordSheet_;
  QPointer<ActivationAPILoginSheet> activationAPILoginSheet_;
  QPointer<DatabaseRoleSheet> databaseRoleSheet_;
  QPointer<ObjectPermissionSheet> objectPermissionSheet_;

  QHash<QString, ElidedLabel*> grid_;
  QLabel* databaseCount_;
  IconButton* refreshSchemaButton_;
  QPushButton* createDatabaseButton_;
  QLabel* tokenHint_;
  QWidget* databaseList_;
  QVBoxLayout* databaseRows_;
  QPushButton* integrityButton_;
  QPushButton* auditButton_;
  QLineEdit* auditFilter_;
  QPushButton* refreshButton_;
  QPushButton* restartButton_;
  QLabel* loginCount_;
  IconButton* refreshLoginsButton_;
  QWidget* loginList_;
  QVBoxLayout* loginRows_;
  QWidget* summary_;
  QVBoxLayout* summaryRows_;
};

}  // namespace marlix::app
