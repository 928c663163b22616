/*
 * Implements the dot-command listings. Each public operation builds its command text and hands it
 * to runListing, which sends it through NetworkLayer's execute or executeAdmin and turns the reply
 * into a typed result. A client error passes through unchanged, and a reply with an error string
 * becomes serverError. Otherwise a per-listing reader turns the rows into values. The command
 * builders and readers are also exposed on their own, without the exchange.
 */
#include "app/net/wire_listings.h"

#include <functional>

namespace marlix::app {
namespace {

// One command: the exchange, the server's refusal, then the rows' reader.
template <class T>
void runListing(NetworkLayer& client, const QString& command, bool admin, QObject* context,
                std::function<Result<T, NetError>(const WireResponse&)> read,
                NetworkLayer::Callback<T> done) {
  // read and done are moved into the reply handler, so they live as long as the client keeps that
  // handler. Each path through the handler calls done exactly once.
  auto onReply = [read = std::move(read),
                  done = std::move(done)](Result<WireResponse, NetError> reply) {
    if (!reply) return done(err(reply.error()));
    // A server error wins over any rows the same reply carries: the reader never sees them.
    if (reply->error) return done(err(NetError(WireError::serverError(*reply->error))));
    done(read(*reply));
  };
  if (admin)
    client.executeAdmin(command, context, std::move(onReply));
  else
    client.execute(command, context, std::move(onReply));
}

// A reader that cannot fail, over the reply's rows.
template <class T>
std::function<Result<T, NetError>(const WireResponse&)> rowsReader(
    T (*read)(const ResultRows&)) {
  // Adapts a plain row reader to the shape runListing takes. The result is always a success, as
  // these row readers have no failure path.
  return [read](const WireResponse& reply) -> Result<T, NetError> { return read(reply.rows); };
}

// The server splits dot-command arguments at Unicode white space; QChar's
// separators and the control blanks are that set.
bool needsBrackets(const QString& name) {
  // An empty name, a leading "[" or any "]" forces brackets, and so does any space character found
  // below. "db1" passes as is, while "my db" and "" do not.
  if (name.isEmpty() || name.startsWith(QLatin1Char('[')) || name.contains(QLatin1Char(']')))
    return true;
  for (QChar c : name)
    if (c.isSpace()) return true;
  return false;
}

template <class Record>
QList<Record> readRecords(const ResultRows& rows) {
  QList<Record> records;
  for (const QStringList& row : rows)
    if (std::optional<Record> r = Record::fromRow(row)) records.append(std::move(*r));
  return records;
}

}  // namespace

namespace wire_listing {

QString commandArgument(const QString& name) {
  if (!needsBrackets(name)) return name;
  QString escaped = name;
  // Doubling every "]" lets one final "]" close the argument: "a]b" becomes "[a]]b]".
  escaped.replace(QLatin1String("]"), QLatin1String("]]"));
  return QLatin1Char('[') + escaped + QLatin1Char(']');
}

QString tablesCommand(const QString& database) {
  return QStringLiteral(".tables ") + commandArgument(database);
}

QString columnsCommand(const QString& database, const QString& table) {
  // Each name is bracketed on its own: database "my db" and table "t1" give ".columns [my db] t1".
  return QStringLiteral(".columns ") + commandArgument(database) + QLatin1Char(' ') +
         commandArgument(table);
}

Result<WireHealth, NetError> readHealth(const WireResponse& reply) {
  // Only the first row's first cell is checked and any later rows are ignored. An empty reply
  // fails the same way as a wrong word.
  if (reply.rows.isEmpty() || reply.rows.first().isEmpty() ||
      reply.rows.first().first() != QLatin1String("ok"))
    return err(NetError(WireError::serverError(QStringLiteral("MarlixSQL health check failed"))));
  return WireHealth{QStringLiteral("ok")};
}

EngineStatus readEngineStatus(const ResultRows& rows) {
  EngineStatus status;
  for (const QStringList& row : rows)
    if (row.size() >= 2) status.insert(row[0], row[1]);
  return status;
}

QStringList readNames(const ResultRows& rows) {
  QStringList names;
  for (const QStringList& row : rows)
    if (!row.isEmpty() && !row.first().isEmpty()) names.append(row.first());
  return names;
}

QList<ColumnObject> readColumns(const ResultRows& rows) {
  QList<ColumnObject> columns;
  // Unlike the record readers, nothing is dropped here: each row gives one ColumnObject, whatever
  // fromRow makes of a short row.
  for (const QStringList& row : rows) columns.append(ColumnObject::fromRow(row));
  return columns;
}

QList<ServerLoginObject> readLogins(const ResultRows& rows) {
  return readRecords<ServerLoginObject>(rows);
}

QList<DatabaseRoleObject> readDatabaseRoles(const ResultRows& rows) {
  return readRecords<DatabaseRoleObject>(rows);
}

QList<ObjectPermissionObject> readObjectPermissions(const ResultRows& rows) {
  return readRecords<ObjectPermissionObject>(rows);
}

void health(NetworkLayer& client, QObject* context, NetworkLayer::Callback<WireHealth> done) {
  runListing<WireHealth>(client, QStringLiteral(".health"), false, context, readHealth,
                         std::move(done));
}

void status(NetworkLayer& client, QObject* context, NetworkLayer::Callback<EngineStatus> done) {
  runListing<EngineStatus>(client, QStringLiteral(".status"), false, context,
                           rowsReader(&readEngineStatus), std::move(done));
}

void adminStatus(NetworkLayer& client, QObject* context,
                 NetworkLayer::Callback<EngineStatus> done) {
  // The only listing that passes admin as true, which sends it through executeAdmin.
  runListing<EngineStatus>(client, QStringLiteral(".admin.status"), true, context,
                           rowsReader(&readEngineStatus), std::move(done));
}

void listDatabases(NetworkLayer& client, QObject* context,
                   NetworkLayer::Callback<QStringList> done) {
  runListing<QStringList>(client, QStringLiteral(".databases"), false, context,
                          rowsReader(&readNames), std::move(done));
}

void listTables(NetworkLayer& client, const QString& database, QObject* context,
                NetworkLayer::Callback<QStringList> done) {
  runListing<QStringList>(client, tablesCommand(database), false, context, rowsReader(&readNames),
                          std::move(done));
}

void listColumns(NetworkLayer& client, const QString& database, const QString& table,
                 QObject* context, NetworkLayer::Callback<QList<ColumnObject>> done) {
  runListing<QList<ColumnObject>>(client, columnsCommand(database, table), false, context,
                                  rowsReader(&readColumns), std::move(done));
}

void listLogins(NetworkLayer& client, QObject* context,
                NetworkLayer::Callback<QList<ServerLoginObject>> done) {
  runListing<QList<ServerLoginObject>>(client, QStringLiteral(".logins"), false, context,
                                       rowsReader(&readLogins), std::move(done));
}

void listDatabaseRoles(NetworkLayer& client, QObject* context,
                       NetworkLayer::Callback<QList<DatabaseRoleObject>> done) {
  runListing<QList<DatabaseRoleObject>>(client, QStringLiteral(".database_roles"), false, context,
                                        rowsReader(&readDatabaseRoles), std::move(done));
}

void listObjectPermissions(NetworkLayer& client, QObject* context,
                           NetworkLayer::Callback<QList<ObjectPermissionObject>> done) {
  runListing<QList<ObjectPermissionObject>>(client, QStringLiteral(".object_permissions"), false,
                                            context, rowsReader(&readObjectPermissions),
                                            std::move(done));
}

}  // namespace wire_listing
}  // namespace marlix::app
