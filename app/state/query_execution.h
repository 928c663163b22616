// QueryExecution: running a tab's SQL on the first connected profile and
// recording the outcome (the tab's result or error, the status line, the
// history, a schema reload after DDL, the saved tabs); cancelling a run; and
// browsing a table in a new tab. A run's task holds the tab and the profile
// shared and the state weakly, and touches the tab only while it is still
// the tab's current run. Main thread only.
#pragma once

#include "app/state/app_state.h"

#include <QString>

#include <optional>

namespace marlix::app {

class QueryExecution {
 public:
  // When the run is followed by a reload of the profile's schema: after DDL
  // (by the textual test), or always (a restore's script).
  enum class SchemaReload { afterDDL, always };
  static void executeQuery(AppState& state, const QueryTabPtr& tab,
                           SchemaReload reload = SchemaReload::afterDDL);
  static void cancelQuery(AppState& state, const QueryTabPtr& tab);
  // A new active tab titled with the table, running its first 1000 rows.
  static void browseTable(AppState& state, const QString& table,
                          const std::optional<QString>& databaseName);

  // "USE [db];\n" + sql, unless the database is blank or the SQL chooses
  // its own.
  static QString sqlWithSelectedDatabase(const QString& sql, const QString& databaseName);
  // Whether the SQL begins with "USE ": then the tab's database has no say.
  static bool choosesItsDatabase(const QString& sql);
  // The server places an error at "at L:C" (line, column) of the text it
  // was sent: the tab's SQL trimmed, perhaps behind a USE line. Returns
  // `error` with each such place inside the tab's part given in the tab's
  // own lines and columns instead, as the editor shows them; places in the
  // USE line, and errors of a text that is not `tabSql` sent, stay as they are.
  static QString errorAtTabPositions(const QString& error, const QString& tabSql,
                                     const QString& sent);
  // Textual: a DDL keyword at the start, or after ";\n" or "; ".
  static bool isDDL(const QString& sql);
  // The status of a successful run: "N rows · Xms".
  static QString doneStatus(qint64 rowsAffected, double seconds);
};

}  // namespace marlix::app
