/*
 * Drives creating, provisioning and re-passwording a login, plus the stand-alone sign-in check.
 * start validates the input, role, connection and port, builds the ordered statement list for its
 * flow and hands a shared Run to sendSteps. sendSteps sends one statement at a time and calls
 * itself with the rest from each reply. When the list is empty it calls checkSignIn, which signs
 * in on a separate client as the login itself and asks for health. Only after that succeeds are
 * the login lists refreshed and the final status set. Every callback holds the same Run, whose
 * finish reports the outcome.
 */
#include "app/state/login_provisioning.h"

#include "app/core/white_space.h"
#include "app/net/wire_listings.h"
#include "app/state/login_management.h"
#include "app/state/login_statements.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace marlix::app {

// The validation and server kinds carry their own message; the other two kinds map to fixed
// sentences and hold an empty payload.
QString LoginProvisioningError::text() const {
  switch (kind_) {
    case Kind::validation:
    case Kind::server:
      return payload_;
    case Kind::remoteConnectionRequired:
      return QStringLiteral("Connect to the remote engine before managing logins.");
    case Kind::invalidRole:
      return QStringLiteral("Choose a valid server role.");
  }
  // Reached only for a kind value outside the enumerators.
  return payload_;
}

// The variant always holds one of its two alternatives, so when there is no provisioning error the
// net error pointer is the one set.
QString ProvisioningFailure::text() const {
  if (const auto* e = provisioningError()) return e->text();
  return netError()->text();
}

namespace {

using Outcome = Result<void, ProvisioningFailure>;

// Chooses the statement list in start; reset also keeps the name untrimmed and skips the role
// check.
enum class Flow { create, provision, reset };

// One running operation: the steps share it and the last one reports.
struct Run {
  // Becomes null when the AppState is destroyed; the steps test it before touching the state.
  QPointer<AppState> state;
  ConnectionPtr connection;
  QString name;
  QString password;
  QPointer<QObject> caller;
  // Separates "no context was given", which always reports, from "a context was given and has
  // since been destroyed", which never reports; the null QPointer alone looks the same in both
  // cases.
  bool hasCaller = false;
  LoginProvisioning::Done done;

  void finish(Outcome outcome) const {
    if (hasCaller && !caller) return;
    done(std::move(outcome));
  }
};
using RunPtr = std::shared_ptr<Run>;

// One statement of the sequence: its text and whether a "password was used
// recently" refusal lets the sequence go on.
struct Step {
  QString statement;
  // Set only for the provision flow's password change on a login that is already listed.
  bool toleratesReusedPassword = false;
};

// Declared ahead because sendSteps calls it before its definition.
void checkSignIn(const RunPtr& run, std::function<void()> next);

// Sends the steps in order, then verifies, reloads the lists and sets the
// final status text.
void sendSteps(const RunPtr& run, QList<Step> steps, QString finalStatus) {
  // Once the state is gone the chain stops here: nothing more is sent and done is not called.
  if (!run->state) return;
  // No statements left: verify the sign-in first, then reload the login lists, and report success
  // only after both.
  if (steps.isEmpty()) {
    return checkSignIn(run, [run, finalStatus] {
      run->connection->refreshLogins([run, finalStatus] {
        if (!run->state) return;
        run->state->setStatusMessage(finalStatus);
        run->finish({});
      });
    });
  }
  NetworkLayer* client = run->connection->networkClient();
  if (!client) return run->finish(err(ProvisioningFailure(NetError(WireError::notConnected()))));
  // steps is this call's own copy, so takeFirst shortens only it, and the callback captures the
  // remainder. A provision of four statements sends one and passes on three, then two, then one,
  // then none.
  const Step step = steps.takeFirst();
  LoginManagement::executeLoginManagementSQL(
      *client, step.statement, run->state.data(),
      [run, step, steps, finalStatus](Result<WireResponse, NetError> reply) {
        // A transport failure ends the run with the client's NetError unchanged.
        if (!reply) return run->finish(err(ProvisioningFailure(reply.error())));
        if (reply->error) {
          const bool reused = reply->error->contains(QLatin1String("password was used recently"),
                                                     Qt::CaseInsensitive);
          // The sequence goes on only when this step tolerates a reuse refusal and the server's
          // text contains that phrase, in any letter case; any other server error ends the run
          // with the server's message, and nothing already sent is undone.
          if (!(step.toleratesReusedPassword && reused))
            return run->finish(
                err(ProvisioningFailure(LoginProvisioningError::server(*reply->error))));
        }
        sendSteps(run, steps, finalStatus);
      });
}

void checkSignIn(const RunPtr& run, std::function<void()> next) {
  // For example, TDS port 1433 gives wire port 1434. Within start, the port check keeps this value
  // at or below 65535.
  const int wirePort = run->connection->port() + 1;
  // An empty password is passed as no password at all, not as an empty string.
  const std::optional<QString> password =
      run->password.isEmpty() ? std::nullopt : std::optional<QString>(run->password);
  // A child of the state: it goes with the state should the window close.
  auto* client = new NetworkLayer(run->connection->host(), static_cast<quint16>(wirePort),
                                  run->name, password, std::nullopt, run->state.data());
  client->setTimeouts(run->connection->wireTimeouts());
  client->connect(run->state.data(), [run, client, next](Result<void, NetError> opened) {
    if (!opened) {
      // A client that could not connect is deleted here. After a connect, the health step
      // schedules its disposal instead.
      client->deleteLater();
      return run->finish(err(ProvisioningFailure(opened.error())));
    }
    wire_listing::health(
        *client, run->state.data(), [run, client, next](Result<WireHealth, NetError> health) {
          NetworkLayer::discardLater(client);  // after this step has returned
          if (!health) {
            // For example: "Login was saved, but verification failed for alice: " followed by the
            // client's error text.
            return run->finish(err(ProvisioningFailure(LoginProvisioningError::server(
                QStringLiteral("Login was saved, but verification failed for ") + run->name +
                QStringLiteral(": ") + health.error().text()))));
          }
          // In the three flows this reloads the lists and sets the status; in verifyLogin it only
          // reports success.
          next();
        });
  });
}

void start(Flow flow, AppState& state, const QString& typedName, const QString& password,
           const QString& role, const ConnectionPtr& connection, QObject* context,
           LoginProvisioning::Done done) {
  auto run = std::make_shared<Run>();
  run->state = &state;
  run->connection = connection;
  // For example, " bob " becomes "bob" for create and provision, but stays " bob " for reset, so
  // validation then judges the spaces.
  run->name = flow == Flow::reset ? typedName : trimWhiteSpace(typedName);
  run->password = password;
  run->caller = context;
  run->hasCaller = context != nullptr;
  run->done = std::move(done);
  // Every outcome is reported later from the event loop, the checks' too.
  auto refuse = [&run](ProvisioningFailure failure) {
    // The timer is owned by the state, so a refusal is dropped if the state is destroyed before
    // the event loop runs it.
    QTimer::singleShot(0, run->state.data(), [run, failure] { run->finish(err(failure)); });
  };

  // The name validator runs on the already trimmed name; a failure is shown in the status line and
  // also returned to the caller.
  if (auto message = login_sql::loginInputFailure(run->name, password)) {
    state.setStatusMessage(*message);
    return refuse(LoginProvisioningError::validation(*message));
  }
  // Reset passes an empty role, which would fail this exact, case-sensitive set check, so it skips
  // the check.
  if (flow != Flow::reset && !login_sql::loginRoles().contains(role, Qt::CaseSensitive))
    return refuse(LoginProvisioningError::invalidRole());
  if (!connection->networkClient())
    return refuse(LoginProvisioningError::remoteConnectionRequired());
  // The wire port is the TDS port plus one: a port that leaves none (or is
  // no port) is refused before anything is sent.
  if (connection->port() < 1 || connection->port() > 65534) {
    const QString message =
        QStringLiteral("Invalid server port ") + QString::number(connection->port());
    state.setStatusMessage(message);
    return refuse(LoginProvisioningError::validation(message));
  }

  const QString& name = run->name;
  QList<Step> steps;
  switch (flow) {
    case Flow::create:
      state.setStatusMessage(QStringLiteral("Creating login ") + name + QStringLiteral("..."));
      steps.append({login_sql::createLogin(name, password)});
      // The server gives a new login the developer role itself.
      if (role != QLatin1String("developer")) steps.append({login_sql::setLoginRole(name, role)});
      return sendSteps(run, steps, QStringLiteral("Created and verified login ") + name);
    case Flow::provision: {
      state.setStatusMessage(QStringLiteral("Provisioning login ") + name + QStringLiteral("..."));
      bool listed = false;
      // A case-insensitive match against the last loaded list: if "Alice" is listed, typing
      // "alice" changes its password instead of creating it.
      for (const ServerLoginObject& login : connection->logins())
        listed = listed || login.name.compare(name, Qt::CaseInsensitive) == 0;
      if (listed) {
        steps.append({login_sql::setPassword(name, password), true});
      } else {
        steps.append({login_sql::createLogin(name, password)});
      }
      // Enable, unlock and role run whether the login was just created or only had its password
      // reset.
      steps.append({login_sql::enableLogin(name)});
      steps.append({login_sql::unlockLogin(name)});
      steps.append({login_sql::setLoginRole(name, role)});
      return sendSteps(run, steps, QStringLiteral("Provisioned and verified login ") + name);
    }
    case Flow::reset:
      state.setStatusMessage(QStringLiteral("Resetting password for ") + name +
                             QStringLiteral("..."));
      // Unlike provisioning, any refusal here ends the reset, including the reuse refusal.
      steps.append({login_sql::setPassword(name, password)});
      steps.append({login_sql::unlockLogin(name)});
      return sendSteps(run, steps, QStringLiteral("Reset and verified login ") + name);
  }
}

}  // namespace

void LoginProvisioning::createAndVerifyLogin(AppState& state, const QString& name,
                                             const QString& password, const QString& role,
                                             const ConnectionPtr& connection, QObject* context,
                                             Done done) {
  start(Flow::create, state, name, password, role, connection, context, std::move(done));
}

void LoginProvisioning::provisionAndVerifyLogin(AppState& state, const QString& name,
                                                const QString& password, const QString& role,
                                                const ConnectionPtr& connection, QObject* context,
                                                Done done) {
  start(Flow::provision, state, name, password, role, connection, context, std::move(done));
}

void LoginProvisioning::verifyLogin(AppState& state, const QString& name, const QString& password,
                                    const ConnectionPtr& connection, QObject* context, Done done) {
  // Builds its Run directly: no validation, no trimming, no status text and no reload; only the
  // sign-in check and its report.
  auto run = std::make_shared<Run>();
  run->state = &state;
  run->connection = connection;
  run->name = name;
  run->password = password;
  run->caller = context;
  run->hasCaller = context != nullptr;
  run->done = std::move(done);
  checkSignIn(run, [run] { run->finish({}); });
}

void LoginProvisioning::resetPasswordAndVerify(AppState& state, const QString& name,
                                               const QString& password,
                                               const ConnectionPtr& connection, QObject* context,
                                               Done done) {
  start(Flow::reset, state, name, password, QString(), connection, context, std::move(done));
}

}  // namespace marlix::app
