/*
 * Builds a database's backup script asynchronously and saves it to a file the user picks. After
 * the save panel returns a path, an ExportBuild walks the cached schema's tables in order. For
 * each table it appends DROP TABLE and CREATE TABLE, requests all rows, appends the INSERT lines
 * and moves on. The first failure ends the walk and goes to the status line; only a complete
 * script is written to disk.
 */
#include "app/state/database_backup.h"

#include "app/core/whole_file.h"
#include "app/state/backup_script.h"
#include "app/state/sql_quoting.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace marlix::app {

namespace {

// Builds the script one table after another.
struct ExportBuild : std::enable_shared_from_this<ExportBuild> {
  QString database;
  ConnectionPtr connection;
  QList<TableObject> tables;
  QPointer<QObject> context;
  // Called with the joined script or the first error. Every path through step ends by calling it
  // or by sending the next request.
  std::function<void(Result<QString>)> done;
  QStringList lines;
  // Index of the current table; it advances only after that table's INSERT lines are added.
  qsizetype next = 0;

  void step() {
    // Reached after the last table. It is also reached at once when the database was not found in
    // the schema or has no tables, which gives just the header.
    if (next == tables.size()) return done(lines.join(QLatin1Char('\n')));
    const TableObject& table = tables[next];
    auto create = BackupScript::createTableSQL(table);
    if (!create) return done(err(create.error()));
    lines << QStringLiteral("DROP TABLE IF EXISTS ") + bracketedName(table.name) + QLatin1Char(';')
          << *create;
    // The reply callback holds a shared pointer. Once buildDatabaseExport returns, that callback
    // is what keeps the build alive.
    auto self = shared_from_this();
    DatabaseBackup::selectAllRows(
        table, database, connection, context, [self](Result<ResultRows> rows) {
          if (!rows) return self->done(err(rows.error()));
          // Reads tables[next] through self because this lambda runs after step has returned.
          auto inserts = BackupScript::insertLines(self->tables[self->next], *rows);
          if (!inserts) return self->done(err(inserts.error()));
          self->lines << *inserts << QString();
          ++self->next;
          // Each table's rows are handled before the next request is sent, so tables are read
          // strictly one after another.
          self->step();
        });
  }
};

}  // namespace

void DatabaseBackup::selectAllRows(const TableObject& table, const QString& database,
                                   const ConnectionPtr& connection, QObject* context,
                                   std::function<void(Result<ResultRows>)> done) {
  NetworkLayer* client = connection->networkClient();
  if (!client) {
    // The missing-client error is still delivered from the event loop rather than inside this
    // call, so callers see the same asynchronous order either way.
    QTimer::singleShot(0, context,
                       [done] { done(err(EngineClient::EngineError::notLinked().text())); });
    return;
  }
  client->execute(BackupScript::selectAllRowsSQL(database, table), context,
                  [done](Result<WireResponse, NetError> reply) {
                    if (!reply) return done(err(reply.error().text()));
                    // A reply can arrive and still carry a server error. Either kind of failure
                    // becomes a plain text error.
                    if (reply->error) return done(err(*reply->error));
                    done(reply->rows);
                  });
}

void DatabaseBackup::buildDatabaseExport(const QString& database, const ConnectionPtr& connection,
                                         const QDateTime& created, QObject* context,
                                         std::function<void(Result<QString>)> done) {
  auto build = std::make_shared<ExportBuild>();
  build->database = database;
  build->connection = connection;
  build->context = context;
  build->done = std::move(done);
  build->lines = BackupScript::headerLines(database, created);
  // Tables come from the connection's cached schema, not from the server. Only an exact,
  // case-sensitive name match is used.
  for (const DatabaseObject& d : connection->databases())
    if (d.name == database) {
      build->tables = d.tables;
      break;
    }
  build->step();
}

void DatabaseBackup::backupDatabaseSQL(AppState& state, const QString& database,
                                       const ConnectionPtr& connection) {
  FileDialogs* dialogs = state.fileDialogs();
  if (!dialogs || !connection) return;
  const QPointer<AppState> weak(&state);
  FileRequest request{QStringLiteral("Back Up ") + database,
                      database + QStringLiteral("-backup.sql"),
                      {QStringLiteral("sql")}};
  dialogs->chooseSaveFile(request, [weak, database, connection](std::optional<QString> path) {
    // A cancelled panel, an empty path or a destroyed state ends silently.
    if (!path || path->isEmpty() || !weak) return;
    weak->setStatusMessage(QStringLiteral("Backing up ") + database + QStringLiteral("..."));
    // The state is passed as the context, tying delivery of the export's results to the state's
    // lifetime.
    buildDatabaseExport(database, connection, weak->clock().now(), weak,
                        [weak, database, path](Result<QString> text) {
                          if (!weak) return;
                          const QString failed = QStringLiteral("Backup failed: ");
                          if (!text) return weak->setErrorStatus(failed + text.error());
                          // The whole script is written as UTF-8 in one call.
                          if (auto written = writeWholeFile(*path, text->toUtf8()); !written)
                            return weak->setErrorStatus(failed + written.error().description);
                          weak->setStatusMessage(QStringLiteral("Backed up ") + database);
                        });
  });
}

}  // namespace marlix::app
