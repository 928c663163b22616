// DatabaseRow: one database of a connected profile in the sidebar. Opening
// it lists its tables (built on the first opening). Its menu, on the whole
// group, uses the database in the active tab and, when the row has a
// profile, backs it up, presents the restore sheet and drops it after a
// confirmation.
#pragma once

#include <QWidget>

#include "app/net/database_object.h"
#include "app/state/app_state.h"

class QMenu;

namespace marlix::app {

class Dialogs;
class Disclosure;

class DatabaseRow : public QWidget {
  Q_OBJECT
 public:
  // `connection` may be null; `dialogs` asks the drop confirmation.
  DatabaseRow(AppState& state, DatabaseObject database, ConnectionPtr connection, Dialogs& dialogs,
              QWidget* parent = nullptr);

  QMenu* makeMenu(QWidget* parent);
  void useInActiveTab();
  void backUp();
  // The restore sheet over the window, for this database and profile.
  void requestRestore();
  // Asks first; drops only on the destructive answer.
  void drop();

  Disclosure* disclosure() const { return disclosure_; }
  static QString dropMessage(const QString& database);

 private:
  AppState& state_;
  const DatabaseObject database_;
  const ConnectionPtr connection_;
  Dialogs& dialogs_;
  Disclosure* disclosure_;
};

}  // namespace marlix::app
