// The login, database-role and object-permission statements the application
// sends, and the value sets their words come from. Pure. A name goes in
// square brackets with every "]" doubled, a password in single quotes with
// every "'" doubled; roles, states and permissions are written as given and
// must be checked against their set by the caller. No statement ends with
// ";" or a line break.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace marlix::app::login_sql {

// The value sets, in display order; membership is exact (case-sensitive).
const QStringList& loginRoles();         // security_admin, developer, read_only
const QStringList& databaseRoles();      // db_owner, db_datareader, db_datawriter
const QStringList& permissionStates();   // GRANT, DENY, REVOKE
const QStringList& objectPermissions();  // SELECT, INSERT, UPDATE, DELETE, ALTER

QString createLogin(const QString& login, const QString& password);
QString setPassword(const QString& login, const QString& password);
QString enableLogin(const QString& login);
QString disableLogin(const QString& login);
QString unlockLogin(const QString& login);
QString dropLogin(const QString& login);
// The role in single quotes.
QString setLoginRole(const QString& login, const QString& role);
QString setDatabaseRole(const QString& database, const QString& role, const QString& login);
QString setObjectPermission(const QString& database, const QString& state,
                            const QString& permission, const QString& object, const QString& login);

// The first rule the login name or the password breaks, as its message:
// the login-name validator's messages, then the password rules'.
std::optional<QString> loginInputFailure(const QString& loginName, const QString& password);

}  // namespace marlix::app::login_sql
