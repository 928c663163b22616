// RemoteDatabaseAdminRow: one database of a remote engine in the engine
// detail view: its name, its number of tables and four icon buttons (use,
// back up, restore, drop). It only reports clicks through its four actions;
// restore and drop are enabled exactly when `canAdminister`.
#pragma once

#include <QWidget>
#include <functional>

#include "app/net/database_object.h"

namespace marlix::app {

class ElidedLabel;
class IconButton;

class RemoteDatabaseAdminRow : public QWidget {
  Q_OBJECT
 public:
  using Action = std::function<void()>;

  RemoteDatabaseAdminRow(DatabaseObject database, bool canAdminister, Action onUse, Action onBackup,
                         Action onRestore, Action onDrop, QWidget* parent = nullptr);

  const DatabaseObject& database() const { return database_; }
  // "N tables" (also "1 tables").
  static QString tableCountText(const DatabaseObject& database);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DatabaseObject database_;
};

}  // namespace marlix::app
