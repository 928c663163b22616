/*
 * Creates or drops a database by running one statement in an operation tab. The typed name is
 * trimmed and validated, then the statement and the tab, status and failure texts are built from
 * it. Everything is handed to runOperationInTab. The refresh step adjusts default and selected
 * databases before reloading the schema, and the success step saves profiles and reports.
 */
#include "app/state/database_operations.h"

#include "app/core/white_space.h"
#include "app/state/name_validation.h"
#include "app/state/operation_tab_run.h"
#include "app/state/sql_quoting.h"

#include <QPointer>

namespace marlix::app {

namespace {

enum class Kind { create, drop };

void run(AppState& state, Kind kind, const QString& typed, const ConnectionPtr& connection) {
  const QString name = trimWhiteSpace(typed);
  // An invalid name only sets the status message; nothing is sent and no tab opens.
  if (auto message = validateDatabaseName(name)) return state.setStatusMessage(*message);
  const bool create = kind == Kind::create;
  const QString statement =
      (create ? QStringLiteral("CREATE DATABASE ") : QStringLiteral("DROP DATABASE ")) +
      bracketedName(name);
  const QString title = (create ? QStringLiteral("Create ") : QStringLiteral("Drop ")) + name;
  const QString running =
      (create ? QStringLiteral("Creating database ") : QStringLiteral("Dropping database ")) +
      name + QStringLiteral("...");
  const QPointer<AppState> weak(&state);
  OperationTabRun operation{
      .title = title,
      .statement = statement,
      .running = running,
      .failurePrefix = create ? QStringLiteral("Create database failed: ")
                              : QStringLiteral("Drop database failed: "),
      .send =
          [](NetworkLayer& client, const QString& sql, QObject* context,
             NetworkLayer::Callback<WireResponse> done) {
            // Sent over the client's plain execute path, not the admin path that the login
            // operations use.
            client.execute(sql, context, std::move(done));
          },
      .refresh =
          [=](std::function<void()> done) {
            // A newly created database becomes the profile's default.
            if (create) {
              connection->setDefaultDatabase(name);
            } else {
              // A drop clears the default and every tab's selection that names the dropped
              // database, compared case-insensitively, so no later run is pointed at a database
              // that is gone.
              if (connection->defaultDatabase().compare(name, Qt::CaseInsensitive) == 0)
                connection->setDefaultDatabase({});
              // Tabs are touched only while the state still exists, because this lambda can run
              // later.
              if (weak)
                for (const QueryTabPtr& t : weak->queryTabs())
                  if (t->selectedDatabase().compare(name, Qt::CaseInsensitive) == 0)
                    t->setSelectedDatabase({});
            }
            // The schema is reloaded only after the context changes; done continues the operation.
            connection->refreshSchema(std::move(done));
          },
      .succeeded =
          [=](AppState& s) {
            s.saveConnections();
            s.setStatusMessage((create ? QStringLiteral("Created database ")
                                       : QStringLiteral("Dropped database ")) +
                               name);
          },
      .untimedServerError = true,
  };
  runOperationInTab(state, connection, std::move(operation));
}

}  // namespace

void DatabaseOperations::createDatabase(AppState& state, const QString& name,
                                        const ConnectionPtr& connection) {
  run(state, Kind::create, name, connection);
}

void DatabaseOperations::dropDatabase(AppState& state, const QString& name,
                                      const ConnectionPtr& connection) {
  run(state, Kind::drop, name, connection);
}

}  // namespace marlix::app
