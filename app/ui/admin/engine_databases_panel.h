// EngineDatabasesPanel: the "Databases" section of the engine detail sheet:
// the count, the schema refresh and create buttons, the hint shown without
// an admin token, and one RemoteDatabaseAdminRow per database of the
// connection; it presents the create and restore sheets and asks before
// dropping a database. Rebuilds on the connection's databasesChanged and
// adminTokenChanged; acts only through the application state.
//
// Invariants: create, restore and drop are enabled exactly while the profile
// holds an admin token; a pending drop is cleared by any answer to its
// confirmation; each sheet shows at most once.
#pragma once

#include <QPointer>
#include <QSharedPointer>
#include <QWidget>
#include <optional>

#include "app/net/connection.h"
#include "app/net/database_object.h"
#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/restore_database_sheet.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace marlix::app {

class AppState;
class Dialogs;
class IconButton;

class EngineDatabasesPanel : public QWidget {
  Q_OBJECT
 public:
  // `state` and `dialogs` are not owned; the panel does nothing once the state is gone.
  EngineDatabasesPanel(AppState* state, QSharedPointer<Connection> connection, Dialogs* dialogs,
                       QWidget* parent = nullptr);

  // The refresh button is enabled exactly while no engine refresh runs.
  void setRefreshing(bool refreshing);

  const std::optional<DatabaseObject>& databasePendingDrop() const { return databasePendingDrop_; }
  // Asks before dropping `database`; the answer acts on the pending one only.
  void askToDrop(const DatabaseObject& database);
  // "Use": the active tab (when there is one) runs in the database; the tabs are saved.
  void useDatabase(const DatabaseObject& database);
  // Presents the create-database sheet with an empty name.
  void showCreateDatabase();
  CreateDatabaseSheet* createDatabaseSheet() const { return createDatabaseSheet_; }
  // Presents the restore sheet for `database`: its name as the target, no file, drop on.
  void showRestore(const DatabaseObject& database);
  RestoreDatabaseSheet* restoreSheet() const { return restoreSheet_; }

 signals:
  // The schema refresh button was clicked.
  void refreshRequested();

 private:
  void rebuild();

  QPointer<AppState> state_;
  QSharedPointer<Connection> connection_;
  Dialogs* dialogs_;
  std::optional<DatabaseObject> databasePendingDrop_;
  QPointer<CreateDatabaseSheet> createDatabaseSheet_;
  QPointer<RestoreDatabaseSheet> restoreSheet_;

  QLabel* databaseCount_;
  IconButton* refreshSchemaButton_;
  QPushButton* createDatabaseButton_;
  QLabel* tokenHint_;
  QWidget* databaseList_;
  QVBoxLayout* databaseRows_;
};

}  // namespace marlix::app
