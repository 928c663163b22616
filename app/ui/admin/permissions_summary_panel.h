// PermissionsSummaryPanel: the "Permissions" section of the engine detail
// sheet: the database-role and object-permission buttons with their sheets,
// and a short summary of the connection's explicit roles and permissions,
// rebuilt on each of their change signals. Sends nothing itself.
//
// Invariant: each sheet shows at most once.
#pragma once

#include <QColor>
#include <QPointer>
#include <QSharedPointer>
#include <QWidget>

#include "app/net/connection.h"
#include "app/ui/admin/database_role_sheet.h"
#include "app/ui/admin/object_permission_sheet.h"

class QVBoxLayout;

namespace marlix::app {

class AppState;

class PermissionsSummaryPanel : public QWidget {
  Q_OBJECT
 public:
  // `state` is not owned; the panel opens no sheet once it is gone.
  PermissionsSummaryPanel(AppState* state, QSharedPointer<Connection> connection,
                          QWidget* parent = nullptr);

  // One line of the summary.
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

  void showDatabaseRoleSheet();
  void showObjectPermissionSheet();
  DatabaseRoleSheet* databaseRoleSheet() const { return databaseRoleSheet_; }
  ObjectPermissionSheet* objectPermissionSheet() const { return objectPermissionSheet_; }

 private:
  void rebuildSummary();

  QPointer<AppState> state_;
  QSharedPointer<Connection> connection_;
  QPointer<DatabaseRoleSheet> databaseRoleSheet_;
  QPointer<ObjectPermissionSheet> objectPermissionSheet_;
  QWidget* summary_;
  QVBoxLayout* summaryRows_;
};

}  // namespace marlix::app
