/*
 * Checks the inputs of each login, role and permission operation, then runs the one generated
 * statement in an operation tab. Each public method refuses early through helpers that set a fixed
 * status text and return true. Only when every check passes does runInTab build the
 * OperationTabRun. That run sends through executeLoginManagementSQL, reloads the login lists on
 * success and shows the given message. executeLoginManagementSQL tries the admin path first and
 * retries once on the plain path when the server reports that no admin token is configured.
 */
#include "app/state/login_management.h"

#include "app/core/white_space.h"
#include "app/state/login_statements.h"
#include "app/state/name_validation.h"
#include "app/state/operation_tab_run.h"

namespace marlix::app {

namespace {

// Wraps a fixed Latin-1 message as a QString.
QString fixed(const char* text) { return QString::fromLatin1(text); }

// Opens the tab and runs `statement` in it; the outcome goes to the tab, the
// status line and the history, as a query run reports its own.
void runInTab(AppState& state, const QString& statement, const QString& title,
              const ConnectionPtr& connection, const QString& successMessage) {
  // The title also produces the running and failure texts, for example 'Drop Login...' and 'Drop
  // Login failed: '.
  OperationTabRun operation{
      .title = title,
      .statement = statement,
      .running = title + QStringLiteral("..."),
      .failurePrefix = title + QStringLiteral(" failed: "),
      .send = &LoginManagement::executeLoginManagementSQL,
      .refresh =
          [connection](std::function<void()> done) { connection->refreshLogins(std::move(done)); },
      .succeeded = [successMessage](AppState& s) { s.setStatusMessage(successMessage); },
      .untimedServerError = false,
  };
  runOperationInTab(state, connection, std::move(operation));
}

// The fixed status text of a failed login-name check, or none.
bool loginNameRefused(AppState& state, const QString& loginName) {
  // A truthy result means the name is refused. Its own message is dropped in favour of the fixed
  // text.
  if (!validateLoginName(loginName)) return false;
  state.setStatusMessage(fixed("Invalid login name"));
  return true;
}

bool databaseNameRefused(AppState& state, const QString& databaseName) {
  if (!validateDatabaseName(databaseName)) return false;
  state.setStatusMessage(fixed("Invalid database name"));
  return true;
}

// Membership is case-sensitive, so 'Read' and 'read' are different values. True means refused.
bool notIn(AppState& state, const QStringList& set, const QString& value, const char* message) {
  if (set.contains(value, Qt::CaseSensitive)) return false;
  state.setStatusMessage(fixed(message));
  return true;
}

}  // namespace

void LoginManagement::setLoginRole(AppState& state, const QString& role, const QString& loginName,
                                   const ConnectionPtr& connection) {
  if (loginNameRefused(state, loginName)) return;
  // The login name is checked before the role, so only the first refusal is reported.
  if (notIn(state, login_sql::loginRoles(), role, "Invalid login role")) return;
  runInTab(state, login_sql::setLoginRole(loginName, role), fixed("Set Login Role"), connection,
           QStringLiteral("Updated role for ") + loginName);
}

void LoginManagement::setDatabaseRole(AppState& state, const QString& role,
                                      const QString& loginName, const QString& databaseName,
                                      const ConnectionPtr& connection) {
  if (loginNameRefused(state, loginName)) return;
  if (databaseNameRefused(state, databaseName)) return;
  // Checks run in the order login, database, role; the first refusal is the only message shown.
  if (notIn(state, login_sql::databaseRoles(), role, "Invalid database role")) return;
  runInTab(state, login_sql::setDatabaseRole(databaseName, role, loginName),
           fixed("Set Database Role"), connection,
           QStringLiteral("Updated database role for ") + loginName);
}

void LoginManagement::enableLogin(AppState& state, const QString& loginName,
                                  const ConnectionPtr& connection) {
  if (loginNameRefused(state, loginName)) return;
  runInTab(state, login_sql::enableLogin(loginName), fixed("Enable Login"), connection,
           QStringLiteral("Enabled login ") + loginName);
}

void LoginManagement::disableLogin(AppState& state, const QString& loginName,
                                   const ConnectionPtr& connection) {
  if (loginNameRefused(state, loginName)) return;
  runInTab(state, login_sql::disableLogin(loginName), fixed("Disable Login"), connection,
           QStringLiteral("Disabled login ") + loginName);
}

void LoginManagement::unlockLogin(AppState& state, const QString& loginName,
                                  const ConnectionPtr& connection) {
  if (loginNameRefused(state, loginName)) return;
  runInTab(state, login_sql::unlockLogin(loginName), fixed("Unlock Login"), connection,
           QStringLiteral("Unlocked login ") + loginName);
}

void LoginManagement::dropLogin(AppState& state, const QString& loginName,
                                const ConnectionPtr& connection) {
  if (loginNameRefused(state, loginName)) return;
  runInTab(state, login_sql::dropLogin(loginName), fixed("Drop Login"), connection,
           QStringLiteral("Dropped login ") + loginName);
}

void LoginManagement::setObjectPermission(AppState& state, const QString& permissionState,
                                          const QString& permission, const QString& databaseName,
                                          const QString& objectName, const QString& loginName,
                                          const ConnectionPtr& connection) {
  // The trimmed form is both what gets validated and what goes into the statement.
  const QString object = trimWhiteSpace(objectName);
  if (loginNameRefused(state, loginName)) return;
  if (databaseNameRefused(state, databaseName)) return;
  // The object name is checked after the login and database names and before the permission state
  // and permission.
  if (validateObjectName(object)) return state.setStatusMessage(fixed("Invalid object name"));
  if (notIn(state, login_sql::permissionStates(), permissionState, "Invalid permission state"))
    return;
  if (notIn(state, login_sql::objectPermissions(), permission, "Invalid object permission")) return;
  runInTab(
      state,
      login_sql::setObjectPermission(databaseName, permissionState, permission, object, loginName),
      fixed("Set Object Permission"), connection,
      QStringLiteral("Updated ") + permission + QStringLiteral(" permission for ") + loginName);
}

void LoginManagement::executeLoginManagementSQL(NetworkLayer& client, const QString& statement,
                                                QObject* context,
                                                NetworkLayer::Callback<WireResponse> done) {
  // The guard lets the callback tell whether the client still exists before retrying on it.
  const QPointer<NetworkLayer> guard(&client);
  const QPointer<QObject> caller(context);
  client.executeAdmin(statement, context,
                      [guard, caller, statement, done](Result<WireResponse, NetError> reply) {
                        // A success, or any failure other than this exact server error text, goes
                        // straight to done.
                        const WireError* e = reply ? nullptr : reply.error().wireError();
                        if (!e || e->kind() != WireError::Kind::serverError ||
                            e->payload() != QLatin1String("No admin token configured"))
                          return done(std::move(reply));
                        // The client was destroyed while the first request was running, so the
                        // retry is reported as not connected.
                        if (!guard) return done(err(NetError(WireError::notConnected())));
                        // The retry goes once over the plain execute path, and its reply, success
                        // or failure, is passed to done as it is.
                        guard->execute(statement, caller.data(), done);
                      });
}

}  // namespace marlix::app
