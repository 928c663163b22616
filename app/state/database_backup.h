// DatabaseBackup: writes one database of a profile's server to a SQL backup
// script file chosen in a save panel. The tables come from the schema the
// profile holds, the rows from the server, one request per table in order.
// The file is written whole (writeWholeFile) only when every table was read and
// every value could be written; the outcome goes to the status line. The
// state is held weakly across the panel and the requests. Main thread only.
#pragma once

#include "app/state/app_state.h"

#include <functional>

namespace marlix::app {

class DatabaseBackup {
 public:
  static void backupDatabaseSQL(AppState& state, const QString& database,
                                const ConnectionPtr& connection);

  // The whole script; `done` runs unless `context` is gone.
  static void buildDatabaseExport(const QString& database, const ConnectionPtr& connection,
                                  const QDateTime& created, QObject* context,
                                  std::function<void(Result<QString>)> done);
  // The rows of `table`: its cells then its IS NULL indicators.
  static void selectAllRows(const TableObject& table, const QString& database,
                            const ConnectionPtr& connection, QObject* context,
                            std::function<void(Result<ResultRows>)> done);
};

}  // namespace marlix::app
