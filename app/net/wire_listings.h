// The dot-command listings and engine status reads of the framed JSON
// client. Each operation is one exchange on the client's queue; a reply
// carrying `error` fails with serverError and the server's text, and client
// errors pass through unchanged. Rows are read by cell position (the reply's
// column names are not used); rows that do not fit are dropped or filled
// with defaults, never an error.
//
// Names of databases and tables go into the command as one plain word when
// they can be one, and bracketed with "]" doubled otherwise (empty, white
// space, a leading "[", any "]"), as the server reads dot-command arguments:
// a listing always names exactly what it was asked for.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "app/core/result.h"
#include "app/net/column_object.h"
#include "app/net/database_role_object.h"
#include "app/net/net_error.h"
#include "app/net/network_layer.h"
#include "app/net/object_permission_object.h"
#include "app/net/server_login_object.h"
#include "app/net/wire_health.h"
#include "app/net/wire_response.h"

namespace marlix::app {

// Name and value rows of the status command.
using EngineStatus = QMap<QString, QString>;

namespace wire_listing {

// ".health": succeeds only when the first cell of the first row is exactly
// "ok"; otherwise "MarlixSQL health check failed".
void health(NetworkLayer& client, QObject* context, NetworkLayer::Callback<WireHealth> done);
// ".status"
void status(NetworkLayer& client, QObject* context, NetworkLayer::Callback<EngineStatus> done);
// ".admin.status", with the administrative token.
void adminStatus(NetworkLayer& client, QObject* context, NetworkLayer::Callback<EngineStatus> done);
// ".databases": database names in the server's order.
void listDatabases(NetworkLayer& client, QObject* context,
                   NetworkLayer::Callback<QStringList> done);
// ".tables <database>": table names in the server's order.
void listTables(NetworkLayer& client, const QString& database, QObject* context,
                NetworkLayer::Callback<QStringList> done);
// ".columns <database> <table>"
void listColumns(NetworkLayer& client, const QString& database, const QString& table,
                 QObject* context, NetworkLayer::Callback<QList<ColumnObject>> done);
// ".logins"
void listLogins(NetworkLayer& client, QObject* context,
                NetworkLayer::Callback<QList<ServerLoginObject>> done);
// ".database_roles"
void listDatabaseRoles(NetworkLayer& client, QObject* context,
                       NetworkLayer::Callback<QList<DatabaseRoleObject>> done);
// ".object_permissions"
void listObjectPermissions(NetworkLayer& client, QObject* context,
                           NetworkLayer::Callback<QList<ObjectPermissionObject>> done);

// The pieces of the operations above, without the exchange.

// `name` as one dot-command argument: as is when it is a plain word, else
// in brackets with every "]" doubled.
QString commandArgument(const QString& name);
QString tablesCommand(const QString& database);
QString columnsCommand(const QString& database, const QString& table);

Result<WireHealth, NetError> readHealth(const WireResponse& reply);
// Rows under two cells are skipped; a later row of the same name wins.
EngineStatus readEngineStatus(const ResultRows& rows);
// First cells of the rows that have one, empty names dropped.
QStringList readNames(const ResultRows& rows);
QList<ColumnObject> readColumns(const ResultRows& rows);
QList<ServerLoginObject> readLogins(const ResultRows& rows);
QList<DatabaseRoleObject> readDatabaseRoles(const ResultRows& rows);
QList<ObjectPermissionObject> readObjectPermissions(const ResultRows& rows);

}  // namespace wire_listing
}  // namespace marlix::app
