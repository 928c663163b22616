// RemoteEngineDetailView: the administration sheet of one remote engine,
// 560 by 620 over a scroll area: the status, network, storage and
// authentication grids, the databases with their actions, and the
// engine-wide actions (logs, integrity, security audit with a filter,
// refresh, restart). It reads everything from the connection on each of its
// change signals and acts only through the application state and the
// connection's refresh; opening it sends nothing.
//
// Invariants: create, restore, drop, integrity, audit and restart are
// enabled exactly while the profile holds an admin token; both refresh
// buttons are disabled exactly while a refresh runs; a pending drop is
// cleared by any answer to its confirmation. The sheet closes when its
// connection disconnects.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>
#include <optional>

#include "app/net/connection.h"
#include "app/net/database_object.h"
#include "app/ui/admin/create_database_sheet.h"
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

 signals:
  void refreshingEngineChanged();

 private:
  ElidedLabel* addGridRow(QGridLayout* grid, const QString& label);
  QWidget* section(const QString& title, QWidget* content);
  void refresh();
  void rebuildDatabases();
  void setRefreshingEngine(bool refreshing);

  QPointer<AppState> state_;
  QSharedPointer<Connection> connection_;
  Dialogs* dialogs_;
  bool isRefreshingEngine_ = false;
  bool confirmingRestart_ = false;
  std::optional<DatabaseObject> databasePendingDrop_;
  QPointer<CreateDatabaseSheet> createDatabaseSheet_;
  QPointer<RestoreDatabaseSheet> restoreSheet_;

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
};

}  // namespace marlix::app
