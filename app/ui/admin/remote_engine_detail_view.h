// RemoteEngineDetailView: the administration sheet of one remote engine,
// 560 by 620 over a scroll area: the status grids, the logins, the
// permissions summary and the databases, each a panel bound to the
// connection's signals, then the engine-wide actions (logs, integrity,
// security audit with a filter, refresh, restart). It acts only through the
// application state and the connection's refresh; opening it sends nothing.
//
// Invariants: integrity, audit and restart are enabled exactly while the
// profile holds an admin token; both refresh buttons of the engine are
// disabled exactly while its refresh runs. The sheet closes when its
// connection disconnects.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>

#include "app/net/connection.h"
#include "app/ui/admin/engine_databases_panel.h"
#include "app/ui/admin/engine_logins_panel.h"
#include "app/ui/admin/engine_status_grids.h"
#include "app/ui/admin/permissions_summary_panel.h"

class QLineEdit;
class QPushButton;

namespace marlix::app {

class AppState;
class Dialogs;

class RemoteEngineDetailView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 560;
  static constexpr int kHeight = 620;

  // `state` and `dialogs` are not owned; the view does nothing once the state is gone.
  RemoteEngineDetailView(AppState* state, QSharedPointer<Connection> connection, Dialogs* dialogs,
                         QWidget* parent = nullptr);

  EngineStatusGrids* statusGrids() const { return grids_; }
  EngineLoginsPanel* loginsPanel() const { return logins_; }
  PermissionsSummaryPanel* permissionsPanel() const { return permissions_; }
  EngineDatabasesPanel* databasesPanel() const { return databases_; }

  // The grids' texts by label ("Status", "Host", "Wire Auth", ...).
  QString gridValue(const QString& label) const { return grids_->value(label); }
  QString uptime() const { return grids_->uptime(); }

  bool isRefreshingEngine() const { return isRefreshingEngine_; }
  bool confirmingRestart() const { return confirmingRestart_; }
  QLineEdit* auditFilterField() const { return auditFilter_; }
  // Reloads the engine status, schema and listings; the refresh buttons
  // wait until it has ended, whatever its outcome.
  void refreshEngine();
  void askToRestart();

  // The panels' actions, as their buttons run them.
  const std::optional<DatabaseObject>& databasePendingDrop() const {
    return databases_->databasePendingDrop();
  }
  void askToDrop(const DatabaseObject& database) { databases_->askToDrop(database); }
  void useDatabase(const DatabaseObject& database) { databases_->useDatabase(database); }
  void showCreateDatabase() { databases_->showCreateDatabase(); }
  CreateDatabaseSheet* createDatabaseSheet() const { return databases_->createDatabaseSheet(); }
  void showRestore(const DatabaseObject& database) { databases_->showRestore(database); }
  RestoreDatabaseSheet* restoreSheet() const { return databases_->restoreSheet(); }

  using SummaryLine = PermissionsSummaryPanel::SummaryLine;
  static QList<SummaryLine> permissionSummary(const QList<DatabaseRoleObject>& roles,
                                              const QList<ObjectPermissionObject>& permissions) {
    return PermissionsSummaryPanel::permissionSummary(roles, permissions);
  }
  void showDatabaseRoleSheet() { permissions_->showDatabaseRoleSheet(); }
  void showObjectPermissionSheet() { permissions_->showObjectPermissionSheet(); }
  DatabaseRoleSheet* databaseRoleSheet() const { return permissions_->databaseRoleSheet(); }
  ObjectPermissionSheet* objectPermissionSheet() const {
    return permissions_->objectPermissionSheet();
  }

  bool isRefreshingLogins() const { return logins_->isRefreshingLogins(); }
  void refreshLogins() { logins_->refreshLogins(); }
  const std::optional<ServerLoginObject>& loginPendingDrop() const {
    return logins_->loginPendingDrop();
  }
  void askToDropLogin(const ServerLoginObject& login) { logins_->askToDropLogin(login); }
  QList<LoginRow*> loginRows() const { return logins_->loginRows(); }
  void showCreateLogin() { logins_->showCreateLogin(); }
  void showPasswordReset(const ServerLoginObject& login) { logins_->showPasswordReset(login); }
  void showActivationAPILogin() { logins_->showActivationAPILogin(); }
  LoginEditorSheet* createLoginSheet() const { return logins_->createLoginSheet(); }
  LoginEditorSheet* passwordSheet() const { return logins_->passwordSheet(); }
  ActivationAPILoginSheet* activationAPILoginSheet() const {
    return logins_->activationAPILoginSheet();
  }

 signals:
  void refreshingEngineChanged();
  void refreshingLoginsChanged();

 private:
  QWidget* buildHeader();
  QWidget* buildActions(QWidget* parent);
  void refreshActions();
  void setRefreshingEngine(bool refreshing);

  QPointer<AppState> state_;
  QSharedPointer<Connection> connection_;
  Dialogs* dialogs_;
  bool isRefreshingEngine_ = false;
  bool confirmingRestart_ = false;

  EngineStatusGrids* grids_;
  EngineLoginsPanel* logins_;
  PermissionsSummaryPanel* permissions_;
  EngineDatabasesPanel* databases_;
  QPushButton* integrityButton_;
  QPushButton* auditButton_;
  QLineEdit* auditFilter_;
  QPushButton* refreshButton_;
  QPushButton* restartButton_;
};

}  // namespace marlix::app
