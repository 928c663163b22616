// LoginProvisioning: create, repair or re-password a login from a sheet, then
// prove it works by signing in with it on a second, short-lived client (the
// login's own name and password, no admin token) and asking ".health".
// Statements go only by the quiet path: no tab, no history, and no status
// text or log line ever holds the password. Progress and the final outcome
// are in the status line; a failure keeps the running text there and goes to
// the caller, whose sheet shows it. Nothing is retried or rolled back; the
// login lists are reloaded only after a successful verification. Main thread
// only.
#pragma once

#include "app/state/app_state.h"

#include <functional>
#include <variant>

namespace marlix::app {

class LoginProvisioningError {
 public:
  enum class Kind { validation, server, remoteConnectionRequired, invalidRole };

  static LoginProvisioningError validation(QString message) {
    return {Kind::validation, std::move(message)};
  }
  static LoginProvisioningError server(QString message) {
    return {Kind::server, std::move(message)};
  }
  static LoginProvisioningError remoteConnectionRequired() {
    return {Kind::remoteConnectionRequired, {}};
  }
  static LoginProvisioningError invalidRole() { return {Kind::invalidRole, {}}; }

  Kind kind() const { return kind_; }
  // The validation or server message, empty for the other kinds.
  const QString& payload() const { return payload_; }
  // The text the sheets show.
  QString text() const;

  bool operator==(const LoginProvisioningError&) const = default;

 private:
  LoginProvisioningError(Kind kind, QString payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  QString payload_;
};

// What an operation fails with: its own error, or the wire client's
// (statement or verification connect) unchanged.
class ProvisioningFailure {
 public:
  ProvisioningFailure(LoginProvisioningError e) : error_(std::move(e)) {}
  ProvisioningFailure(NetError e) : error_(std::move(e)) {}

  QString text() const;
  const LoginProvisioningError* provisioningError() const {
    return std::get_if<LoginProvisioningError>(&error_);
  }
  const NetError* netError() const { return std::get_if<NetError>(&error_); }

 private:
  std::variant<LoginProvisioningError, NetError> error_;
};

class LoginProvisioning {
 public:
  // Runs once at the end, later from the event loop, only while the
  // context given to the operation lives.
  using Done = std::function<void(Result<void, ProvisioningFailure>)>;

  // CREATE, then ROLE unless the role is "developer"; verify; reload.
  // The name is trimmed.
  static void createAndVerifyLogin(AppState& state, const QString& name, const QString& password,
                                   const QString& role, const ConnectionPtr& connection,
                                   QObject* context, Done done);
  // A new password for a login the last loaded list shows (any letter case;
  // a "password was used recently" refusal is ignored), else CREATE; then
  // ENABLE, UNLOCK and ROLE; verify; reload. The name is trimmed.
  static void provisionAndVerifyLogin(AppState& state, const QString& name, const QString& password,
                                      const QString& role, const ConnectionPtr& connection,
                                      QObject* context, Done done);
  // A new password (every refusal counts), UNLOCK; verify; reload. The name
  // is used as passed.
  static void resetPasswordAndVerify(AppState& state, const QString& name, const QString& password,
                                     const ConnectionPtr& connection, QObject* context, Done done);

  // The last step of the three: signs in as the login on a client of its
  // own (the connection's host, port + 1, its time-outs) and asks ".health".
  // A failing connect fails with the client's error; a failing health check
  // with server("Login was saved, but verification failed for <name>: ...").
  // The client is closed after the step has reported.
  static void verifyLogin(AppState& state, const QString& name, const QString& password,
                          const ConnectionPtr& connection, QObject* context, Done done);
};

}  // namespace marlix::app
