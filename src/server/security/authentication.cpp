/*
 * Decides who may sign in and keeps the login records of users.json, through the shared
 * LoginRegistry that every method reads or writes under its guards. authenticate is the one
 * sign-in path: check_record judges a stored record, save_logins writes back any change to failure
 * counts or locks, and with no record the configured TDS bootstrap credentials are tried.
 * wire_admission builds on it for wire requests, where a matching wire token admits a request that
 * acts as no login. check_signed_in later re-checks a session's SignedIn against the current
 * record. The create, drop and alter methods change records through commit_login_change and audit
 * each change in security-audit.log.
 */
#include "server/security/authentication.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "server/base/rfc3339.h"
#include "server/security/audit.h"
#include "server/security/password.h"
#include "server/security/roles_permissions.h"

namespace marlix::server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// ASCII case-insensitive, so "SA" and "Sa" name the same protected login.
bool is_sa(std::string_view name) { return catalog::ascii_iequals(name, "sa"); }

bool is_loopback(std::string_view host) {
  if (catalog::ascii_iequals(host, "localhost") || host == "::1" || host == "[::1]") return true;
  return host.substr(0, 4) == "127.";
}

// A record with no expiry text, or one that does not parse, never expires; otherwise it expires at
// that instant, so a check at exactly that time already refuses.
bool password_expired(const LoginRecord& r, Clock::time_point t) {
  if (r.password_expires_at.empty()) return false;
  auto expires = parse_rfc3339(r.password_expires_at);
  if (!expires) return false;
  auto at = Clock::time_point(std::chrono::seconds(expires->unix_seconds)) +
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(expires->nanos));
  return t >= at;
}

std::string login_missing(std::string_view name) {
  return "login " + single_quoted(name) + " does not exist";
}

}  // namespace

LoginAuthority::LoginAuthority(fs::path data_root, LoginRegistry& logins,
                               std::optional<TdsCredentials> tds_credentials,
                               std::optional<std::string> wire_token, SecurityClock clock)
    : data_root_(std::move(data_root)),
      logins_(logins),
      tds_credentials_(std::move(tds_credentials)),
      wire_token_(std::move(wire_token)),
      clock_(clock ? std::move(clock) : SecurityClock([] { return Clock::now(); })) {}

Clock::time_point LoginAuthority::now() const { return clock_(); }

// Floors to whole seconds so the nanoseconds stay in [0, 1e9) before the epoch too: 0.5 s before
// it gives seconds -1 and nanos 500000000.
std::string LoginAuthority::now_text() const {
  auto since = now().time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return format_rfc3339(Rfc3339Time{secs.count(), static_cast<uint32_t>(nanos.count()), 0});
}

// Open mode only with no bootstrap credentials, no wire token, no users.json (a status error other
// than not found keeps auth on) and a registry that reads as empty.
bool LoginAuthority::auth_is_disabled() const {
  if (tds_credentials_ || wire_token_) return false;
  std::error_code ec;
  fs::file_status st = fs::status(data_root_ / "users.json", ec);
  if (st.type() != fs::file_type::not_found) return false;
  auto map = logins_.read();
  return map.ok() && (*map)->empty();
}

// Refused only in open mode on a non-loopback host; with any credentials configured every host is
// allowed.
Status LoginAuthority::check_open_bind(std::string_view bind_host) const {
  if (auth_is_disabled() && !is_loopback(bind_host))
    return err(
        "authentication is not configured; without credentials the server serves only a loopback "
        "address, not " +
        single_quoted(bind_host));
  return {};
}

Status LoginAuthority::check_open_connection(std::string_view local_host,
                                             std::string_view peer_host) const {
  // Both ends must pass; a peer given as "local" is judged by the local host alone.
  MARLIX_TRY(check_open_bind(local_host));
  if (peer_host == "local") return {};
  return check_open_bind(peer_host);
}

// kNoRecord when the registry cannot be read or has no such login, kRefused when it is disabled,
// expired or locked (or a wrong password with count_failure off), kUnchanged when nothing needs
// saving, kChecked when the record was changed and must be saved. `ok` and `who` are set only when
// the password matches.
LoginAuthority::Outcome LoginAuthority::check_record(std::string_view name,
                                                     std::string_view password, bool count_failure,
                                                     bool& ok, SignedIn& who) {
  // Every JSON request signs in again, from every connection at once: the
  // usual case (a sound record, the right password, nothing to reset) is
  // decided under the shared lock, and only one that may change the record
  // takes the exclusive one.
  {
    auto guard = logins_.read();
    if (!guard.ok()) return Outcome::kNoRecord;
    auto it = (*guard)->find(login_key(name));
    if (it == (*guard)->end()) return Outcome::kNoRecord;
    const LoginRecord& r = it->second;
    if (r.disabled) return Outcome::kRefused;
    // Any failure count or lock, even with the right password, goes to the exclusive path, since
    // resetting them writes the record.
    if (r.failed_login_count == 0 && !r.locked_until_epoch &&
        (r.password_expires_at.empty() || !password_expired(r, now())) &&
        password_ok(r.password_hash, password)) {
      ok = true;
      who = SignedIn{r.username, r.created_at};
      return Outcome::kUnchanged;
    }
  }
  // Looked up again: the record may have changed or gone between releasing the shared guard and
  // taking this one.
  auto guard = logins_.write();
  if (!guard.ok()) return Outcome::kNoRecord;
  auto it = (*guard)->find(login_key(name));
  if (it == (*guard)->end()) return Outcome::kNoRecord;
  LoginRecord& r = it->second;
  if (r.disabled) return Outcome::kRefused;
  Clock::time_point t = now();
  if (password_expired(r, t)) return Outcome::kRefused;
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A clock before the epoch counts as time 0, so it never passes a stored lock.
  uint64_t now_epoch = secs < 0 ? 0 : static_cast<uint64_t>(secs);
  if (r.locked_until_epoch && now_epoch < *r.locked_until_epoch) return Outcome::kRefused;
  ok = password_ok(r.password_hash, password);
  if (ok) {
    who = SignedIn{r.username, r.created_at};
    // Every JSON request signs in again: a file rewrite (with its syncs)
    // that would write the same bytes is skipped.
    if (r.failed_login_count == 0 && !r.locked_until_epoch) return Outcome::kUnchanged;
    r.failed_login_count = 0;
    r.locked_until_epoch.reset();
  } else if (count_failure) {
    // The count stops at the uint32 maximum instead of wrapping. Once it exceeds
    // kFailuresBeforeLock every further failure sets a fresh lock of kLockSeconds; an expired lock
    // leaves the count high, so the next failure locks again until a right password resets it.
    if (r.failed_login_count < std::numeric_limits<uint32_t>::max()) ++r.failed_login_count;
    if (r.failed_login_count > kFailuresBeforeLock) r.locked_until_epoch = now_epoch + kLockSeconds;
  } else {
    return Outcome::kRefused;  // nothing changed, nothing to save
  }
  return Outcome::kChecked;
}

// The name matches case-insensitively; a configured password with a hash prefix is verified as a
// hash, any other is compared as plain text in constant time.
bool LoginAuthority::bootstrap_matches(std::string_view name, std::string_view password) const {
  if (!tds_credentials_) return false;
  if (!catalog::ascii_iequals(name, tds_credentials_->user)) return false;
  const std::string& configured = tds_credentials_->password;
  // The configured password is plain text unless it carries a hash prefix.
  if (!configured.starts_with("marlixhash:v2:") && !configured.starts_with("marlixhash:v1:"))
    return constant_time_equals(configured, password);
  return password_ok(configured, password);
}

bool LoginAuthority::password_ok(std::string_view stored, std::string_view password) const {
  // With memo_ set, password checks go through it instead of verifying the hash each time.
  return memo_ ? memo_->matches(stored, password) : password_matches(stored, password);
}

// In open mode any name signs in, with no created_at. A stored record always decides for its name:
// the bootstrap credentials are tried only when no record is found, and then the configured user
// name, not the typed one, is returned.
std::optional<SignedIn> LoginAuthority::authenticate(std::string_view name,
                                                     std::string_view password,
                                                     bool count_failure) {
  if (auth_is_disabled()) return SignedIn{std::string(name), std::nullopt};
  bool ok = false;
  SignedIn who;
  switch (check_record(name, password, count_failure, ok, who)) {
    case Outcome::kRefused:
      return std::nullopt;
    case Outcome::kChecked:
      (void)save_logins();  // a failed save does not change the answer
      break;
    case Outcome::kUnchanged:
      break;
    case Outcome::kNoRecord:
      if (!bootstrap_matches(name, password)) return std::nullopt;
      return SignedIn{tds_credentials_->user, std::nullopt};
  }
  if (!ok) return std::nullopt;
  return who;
}

bool LoginAuthority::authenticate_user(std::string_view name, std::string_view password) {
  return authenticate(name, password, true).has_value();
}

std::optional<SignedIn> LoginAuthority::sign_in(std::string_view name, std::string_view password) {
  return authenticate(name, password, true);
}

// Refuses a login that is now disabled or locked, or whose record was replaced: a login dropped
// and created again under the same name has a new created_at, so an old session's SignedIn no
// longer matches it.
Status LoginAuthority::check_signed_in(const SignedIn& who) const {
  const auto refused = [&](const char* why) {
    return err("login " + single_quoted(who.login) + " " + why);
  };
  {
    auto map = logins_.read();
    if (!map.ok()) return err(map.error());
    auto it = (*map)->find(login_key(who.login));
    if (it != (*map)->end()) {
      const LoginRecord& r = it->second;
      if (r.created_at != who.created_at) return refused("no longer exists");
      if (r.disabled) return refused("is disabled");
      const auto secs =
          std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
      if (r.locked_until_epoch && secs >= 0 && static_cast<uint64_t>(secs) < *r.locked_until_epoch)
        return refused("is locked");
      return {};
    }
  }
  // No record: signed in while the server had no credentials, or by the
  // bootstrap credentials, and still admitted the same way.
  if (!who.created_at &&
      (auth_is_disabled() ||
       (tds_credentials_ && catalog::ascii_iequals(who.login, tds_credentials_->user))))
    return {};
  return refused("no longer exists");
}

// kOpen in open mode, kLogin when the name and password sign in, kToken when they do not but the
// token matches, else kRefused. `login` is the name as sent unless a sign-in replaces it with the
// stored spelling.
WireAdmission LoginAuthority::wire_admission(std::string_view username, std::string_view password,
                                             std::string_view token, std::string* login,
                                             SignedIn* signed_in) {
  if (login) *login = std::string(username);
  if (auth_is_disabled()) return WireAdmission::kOpen;
  // Computed first because it decides whether a wrong password counts toward the lock.
  bool token_ok = wire_token_ && constant_time_equals(*wire_token_, token);
  // With the right token a wrong password is not a failed sign-in of that
  // name: the request simply acts as no login.
  if (auto who = authenticate(username, password, !token_ok)) {
    if (login) *login = who->login;
    if (signed_in) *signed_in = std::move(*who);
    return WireAdmission::kLogin;
  }
  return token_ok ? WireAdmission::kToken : WireAdmission::kRefused;
}

std::vector<std::vector<std::string>> LoginAuthority::login_rows() const {
  std::vector<std::vector<std::string>> rows;
  {
    auto map = logins_.read();
    if (!map.ok()) return rows;
    for (const auto& [key, r] : **map)
      rows.push_back(
          {r.username, r.role, r.disabled ? "YES" : "NO", r.created_at, r.updated_at,
           r.password_changed_at, r.password_expires_at, std::to_string(r.failed_login_count),
           r.locked_until_epoch ? std::to_string(*r.locked_until_epoch) : std::string()});
  }
  // Ordered by Unicode lower-cased name; stable so names that lower-case alike keep the registry's
  // order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return catalog::unicode_lower(a[0]) < catalog::unicode_lower(b[0]);
  });
  return rows;
}

Status LoginAuthority::save_logins() const { return save_logins_file(data_root_, logins_); }

// Name and password are validated and the whole record, hash included, is built before the change,
// so the change only inserts it. Names with leading or trailing Unicode white space are refused,
// though validate_login_name may accept them.
Status LoginAuthority::create_login(std::string_view name, std::string_view password,
                                    bool if_not_exists) {
  MARLIX_TRY(validate_login_name(name));
  if (catalog::trim_unicode_white_space(name).size() != name.size())
    return err("invalid login name " + single_quoted(name) +
               ": a login name cannot begin or end with white space");
  MARLIX_TRY(validate_password(password));
  const std::string key = login_key(name);
  const std::string t = now_text();
  LoginRecord made;
  made.username = std::string(name);
  made.password_hash = new_password_hash(password);
  made.role = default_login_role();
  made.created_at = made.updated_at = made.password_changed_at = t;
  made.password_expires_at = password_expiry_from(t);
  MARLIX_ASSIGN_OR_RETURN(
      created, commit_login_change(data_root_, logins_, [&](LoginMap& map) -> Result<bool> {
        if (map.count(key)) {
          // An existing login with IF NOT EXISTS is no error and no change, so no audit line is
          // written.
          if (if_not_exists) return false;
          return err("login " + single_quoted(name) + " already exists");
        }
        map.emplace(key, made);
        return true;
      }));
  if (created) audit_security_event(data_root_, "login_created", name);
  return {};
}

Status LoginAuthority::drop_login(std::string_view name, bool if_exists) {
  MARLIX_TRY(validate_login_name(name));
  // Refused before any file is touched.
  if (is_sa(name)) return err("the sa login cannot be dropped");
  const std::string key = login_key(name);
  // The name may be given to someone else later, so the login's rights go
  // with it (and IF EXISTS clears those a login dropped long ago left
  // behind); the three files change together or not at all.
  MARLIX_TRY(
      remove_login_records(data_root_, name, [&](std::vector<SecurityFileChange> rights) -> Status {
        MARLIX_TRY(commit_login_change(
            data_root_, logins_,
            [&](LoginMap& map) -> Result<bool> {
              if (map.erase(key) == 0 && !if_exists) return err(login_missing(name));
              return true;  // also when nothing was there: the file is still written
            },
            std::move(rights)));
        return {};
      }));
  audit_security_event(data_root_, "login_dropped", name);
  return {};
}

Status LoginAuthority::alter_login(std::string_view name, const sql::AlterLoginAction& action) {
  MARLIX_TRY(validate_login_name(name));
  const std::string key = login_key(name);
  const std::string t = now_text();
  // Made once, before the change runs: it runs twice and must set the same hash.
  std::string new_hash;
  // An invalid password leaves new_hash empty; the change repeats validate_password and returns
  // its error before anything could store that empty hash.
  if (const auto* p = std::get_if<sql::AlterLoginAction::Password>(&action.node))
    if (validate_password(p->password).ok()) new_hash = new_password_hash(p->password);
  const char* event = nullptr;
  auto change = [&](LoginMap& map) -> Result<bool> {
    auto it = map.find(key);
    if (it == map.end()) return err(login_missing(name));
    LoginRecord& r = it->second;
    if (const auto* p = std::get_if<sql::AlterLoginAction::Password>(&action.node)) {
      MARLIX_TRY(validate_password(p->password));
      // The new password is refused when it matches the current hash or any kept older one; every
      // entry is checked even after a match.
      bool reused = password_matches(r.password_hash, p->password);
      for (const auto& old : r.password_history)
        reused = password_matches(old, p->password) || reused;
      if (reused) return err("password was used recently");
      // The replaced hash goes first and at most five are kept, so the current password and the
      // five before it cannot be reused.
      r.password_history.insert(r.password_history.begin(), r.password_hash);
      if (r.password_history.size() > 5) r.password_history.resize(5);
      r.password_hash = new_hash;
      r.updated_at = r.password_changed_at = t;
      r.password_expires_at = password_expiry_from(t);
      r.failed_login_count = 0;
      r.locked_until_epoch.reset();
      event = "login_password_changed";
    } else if (const auto* ro = std::get_if<sql::AlterLoginAction::Role>(&action.node)) {
      // Trimmed, lower-cased and '-' turned into '_', so " Read-Only " is stored as "read_only";
      // only the three listed roles are accepted.
      std::string role = catalog::unicode_lower(catalog::trim_unicode_white_space(ro->role));
      std::replace(role.begin(), role.end(), '-', '_');
      if (role != "security_admin" && role != "developer" && role != "read_only")
        return err("unsupported login role " + single_quoted(ro->role) +
                   "; expected security_admin, developer, or read_only");
      r.role = role;
      r.updated_at = t;
      event = "login_role_changed";
    } else if (std::holds_alternative<sql::AlterLoginAction::Enable>(action.node)) {
      r.disabled = false;
      r.updated_at = t;
      event = "login_enabled";
    } else if (std::holds_alternative<sql::AlterLoginAction::Disable>(action.node)) {
      if (is_sa(name)) return err("the sa login cannot be disabled");
      r.disabled = true;
      r.updated_at = t;
      event = "login_disabled";
    } else {
      // The remaining action unlocks: both the count and the lock are cleared, as a successful
      // password change also does.
      r.failed_login_count = 0;
      r.locked_until_epoch.reset();
      r.updated_at = t;
      event = "login_unlocked";
    }
    return true;
  };
  // The audit line is written only once the change is committed; a failed change returns its error
  // with nothing audited.
  MARLIX_TRY(commit_login_change(data_root_, logins_, change));
  audit_security_event(data_root_, event, name);
  return {};
}

}  // namespace marlix::server
