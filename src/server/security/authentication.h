// Authentication of both protocols against the login registry, and the login
// operations of CREATE, DROP and ALTER LOGIN. The registry's write lock covers
// each lookup and change; users.json is rewritten after the lock is released.
// A login operation's change reaches the registry only once users.json holds
// it: one that answers an error has changed nothing.
// Password and token comparisons take time independent of where they differ.
// A name finds its login by its Unicode lower-case form; once found, the
// caller acts as the login's stored name, however the name was typed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server/security/login_store.h"
#include "server/security/password_memo.h"
#include "sql/ast.h"

namespace marlix::server {

// The current time; tests inject their own to reach lockout ends and expiry.
using SecurityClock = std::function<std::chrono::system_clock::time_point()>;

// How a JSON request was let in.
enum class WireAdmission {
  kRefused,
  kOpen,   // the server has no credentials of any kind
  kLogin,  // its user name and password
  kToken,  // the wire token alone: the request acts as no login
};

// Who signed in, for a session that outlives its sign-in.
struct SignedIn {
  // The stored name of the login found; the configured name of the bootstrap
  // credentials; or, while the server has no credentials, the name as given.
  std::string login;
  // The created_at of the record found, which tells the login from a later
  // one of the same name; none when no record was found.
  std::optional<std::string> created_at;
};

// The security settings of the engine and its login registry, seen by the
// authentication and login operations. Does not own the registry.
class LoginAuthority {
 public:
  LoginAuthority(std::filesystem::path data_root, LoginRegistry& logins,
                 std::optional<TdsCredentials> tds_credentials,
                 std::optional<std::string> wire_token, SecurityClock clock = nullptr);

  // True while the server has no bootstrap login, no users.json, no login
  // and no wire token.
  bool auth_is_disabled() const;

  // Without credentials the server may only serve a loopback bind address;
  // the error names the refusal.
  Status check_open_bind(std::string_view bind_host) const;
  // The same rule for a connection: both the address it reached and its
  // peer's must be loopback ("local" is a local socket's peer).
  Status check_open_connection(std::string_view local_host, std::string_view peer_host) const;

  // Checks a name and password: disabled, expired, locked, else the password
  // decides; the fifth failure in a row locks the login for 900 seconds. A
  // name the registry lacks may match the bootstrap credentials.
  bool authenticate_user(std::string_view name, std::string_view password);
  // The same check, giving who signed in; none when refused.
  std::optional<SignedIn> sign_in(std::string_view name, std::string_view password);

  // Whether a session signed in as `who` may go on, as a new sign-in of the
  // same login would be let in: the login still exists (the same record, not
  // a later one of its name) and is neither disabled nor locked. Errors:
  // "login '{}' no longer exists", "login '{}' is disabled", "login '{}' is
  // locked". The password is not checked again.
  Status check_signed_in(const SignedIn& who) const;

  // A wire request's "username", "password" and "token" members decide
  // (each empty when missing or not a string). `login`, when given, receives
  // the name the request acts as: sign_in's for kLogin, else the user name;
  // `signed_in`, when given, receives who signed in for kLogin.
  WireAdmission wire_admission(std::string_view username, std::string_view password,
                               std::string_view token, std::string* login = nullptr,
                               SignedIn* signed_in = nullptr);

  // Password checks go through `memo` (none: each one hashes); it must
  // outlive this authority's use.
  void use_memo(PasswordMatchMemo* memo) { memo_ = memo; }

  // One row of nine texts per login, sorted by lower-cased name; no password.
  std::vector<std::vector<std::string>> login_rows() const;

  // Also refuses a name with white space at its start or end, which a
  // listing could not tell from the name without it.
  Status create_login(std::string_view name, std::string_view password, bool if_not_exists);
  // Also removes the login's database roles and object permissions: a later
  // login of the name starts with none. An error leaves all three files (and
  // the registry) as they were.
  Status drop_login(std::string_view name, bool if_exists);
  Status alter_login(std::string_view name, const sql::AlterLoginAction& action);

  Status save_logins() const;

 private:
  // kChecked: the record changed and users.json must follow; kUnchanged: the
  // right password on a record with nothing to reset.
  enum class Outcome { kNoRecord, kRefused, kChecked, kUnchanged };
  // Steps against a stored record; `count_failure` false checks without
  // counting a wrong password.
  Outcome check_record(std::string_view name, std::string_view password, bool count_failure,
                       bool& ok, SignedIn& who);
  bool bootstrap_matches(std::string_view name, std::string_view password) const;
  bool password_ok(std::string_view stored, std::string_view password) const;
  std::optional<SignedIn> authenticate(std::string_view name, std::string_view password,
                                       bool count_failure);
  std::chrono::system_clock::time_point now() const;
  std::string now_text() const;

  const std::filesystem::path data_root_;
  LoginRegistry& logins_;
  const std::optional<TdsCredentials> tds_credentials_;
  const std::optional<std::string> wire_token_;
  const SecurityClock clock_;
  PasswordMatchMemo* memo_ = nullptr;
};

// Lockout policy.
inline constexpr uint32_t kFailuresBeforeLock = 4;  // the fifth failure locks
inline constexpr uint64_t kLockSeconds = 900;

}  // namespace marlix::server
