/*
 * Builds statement texts by concatenation. Login, database and object names go through
 * bracketedName; passwords and login roles go through quotedText. Database roles, permission
 * states and permissions are inserted exactly as passed. The value sets are function-local
 * statics, built on first use and returned by reference. loginInputFailure joins the name
 * validator to the password rules.
 */
#include "app/state/login_statements.h"

#include "app/core/password_rules.h"
#include "app/state/name_validation.h"
#include "app/state/sql_quoting.h"

namespace marlix::app::login_sql {
namespace {

// Shared by every ALTER LOGIN statement: a login "a]b" with rest "UNLOCK" gives "ALTER LOGIN
// [a]]b] UNLOCK".
QString alterLogin(const QString& login, const QString& rest) {
  return QStringLiteral("ALTER LOGIN ") + bracketedName(login) + QLatin1Char(' ') + rest;
}

}  // namespace

// Initialised once on first call; the returned reference stays valid for the rest of the program.
const QStringList& loginRoles() {
  static const QStringList roles{QStringLiteral("security_admin"), QStringLiteral("developer"),
                                 QStringLiteral("read_only")};
  return roles;
}

const QStringList& databaseRoles() {
  static const QStringList roles{QStringLiteral("db_owner"), QStringLiteral("db_datareader"),
                                 QStringLiteral("db_datawriter")};
  return roles;
}

const QStringList& permissionStates() {
  static const QStringList states{QStringLiteral("GRANT"), QStringLiteral("DENY"),
                                  QStringLiteral("REVOKE")};
  return states;
}

const QStringList& objectPermissions() {
  static const QStringList permissions{QStringLiteral("SELECT"), QStringLiteral("INSERT"),
                                       QStringLiteral("UPDATE"), QStringLiteral("DELETE"),
                                       QStringLiteral("ALTER")};
  return permissions;
}

// For example, login "bob" and password "it's" give "CREATE LOGIN [bob] WITH PASSWORD = 'it''s'".
QString createLogin(const QString& login, const QString& password) {
  return QStringLiteral("CREATE LOGIN ") + bracketedName(login) +
         QStringLiteral(" WITH PASSWORD = ") + quotedText(password);
}

QString setPassword(const QString& login, const QString& password) {
  return alterLogin(login, QStringLiteral("WITH PASSWORD = ") + quotedText(password));
}

QString enableLogin(const QString& login) { return alterLogin(login, QStringLiteral("ENABLE")); }
QString disableLogin(const QString& login) { return alterLogin(login, QStringLiteral("DISABLE")); }
QString unlockLogin(const QString& login) { return alterLogin(login, QStringLiteral("UNLOCK")); }

QString dropLogin(const QString& login) {
  return QStringLiteral("DROP LOGIN ") + bracketedName(login);
}

// The login role is quoted text here, while setDatabaseRole writes its role bare, so the caller
// must check it against databaseRoles first.
QString setLoginRole(const QString& login, const QString& role) {
  return alterLogin(login, QStringLiteral("ROLE = ") + quotedText(role));
}

QString setDatabaseRole(const QString& database, const QString& role, const QString& login) {
  return QStringLiteral("ALTER DATABASE ") + bracketedName(database) + QStringLiteral(" ROLE ") +
         role + QStringLiteral(" FOR LOGIN ") + bracketedName(login);
}

QString setObjectPermission(const QString& database, const QString& state,
                            const QString& permission, const QString& object,
                            const QString& login) {
  // The state and the permission are written bare between the bracketed names, for example "ALTER
  // DATABASE [d] GRANT SELECT ON [t] TO [bob]".
  return QStringLiteral("ALTER DATABASE ") + bracketedName(database) + QLatin1Char(' ') + state +
         QLatin1Char(' ') + permission + QStringLiteral(" ON ") + bracketedName(object) +
         QStringLiteral(" TO ") + bracketedName(login);
}

// The password rules are consulted only when the name passes, so at most one message comes back;
// none means both are acceptable.
std::optional<QString> loginInputFailure(const QString& loginName, const QString& password) {
  if (auto message = validateLoginName(loginName)) return message;
  return passwordRuleFailure(password);
}

}  // namespace marlix::app::login_sql
