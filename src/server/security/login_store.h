// The login registry's copy on disk: users.json in the data root, read once
// at start and rewritten after every change of a login. A login command's
// change reaches the registry only after the file holds it, so a command
// that fails to save changes nothing anywhere.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"
#include "server/base/rw_locked.h"
#include "server/security/login_record.h"
#include "server/security/security_change.h"

namespace marlix::server {

// Bootstrap login from the environment.
struct TdsCredentials {
  std::string user;
  std::string password;
};

// The registry type that ServerEngine keeps.
using LoginRegistry = RwLocked<LoginMap>;

// users.json in `data_root`.
std::filesystem::path logins_file_path(const std::filesystem::path& data_root);

// Fills `logins` from users.json when that file exists (a missing file leaves
// the registry untouched); of two names that lower-case alike the later
// record wins. Errors: "login catalog read: {}", "login catalog
// deserialize: {}", "login registry lock poisoned".
Status load_logins_file(const std::filesystem::path& data_root, LoginRegistry& logins);

// The stored name of the login that `name` finds, or `name` as given when
// none does (or the registry's lock is poisoned).
std::string stored_login_name(const LoginRegistry& logins, std::string_view name);

// Adds the bootstrap login with a fresh hash (no password rules) unless a
// login of that name exists; an existing record is left as it is.
Status add_bootstrap_login(LoginRegistry& logins, const TdsCredentials& credentials);

// Writes users.json from the registry, unless the file already holds exactly
// those bytes. Errors: "login catalog mkdir: {}",
// "login registry lock poisoned", "login catalog write: {}", "login catalog
// rename: {}"; the registry is unchanged either way.
Status save_logins_file(const std::filesystem::path& data_root, const LoginRegistry& logins);

// One change of the records: an error refuses it; false means it left them as
// they were. It runs twice, on a copy and then on the registry, and must
// decide alike both times (hashes and times are made before it runs).
using LoginChange = std::function<Result<bool>(LoginMap&)>;

// Applies `change` to a copy of the registry and writes users.json from that
// copy; only when the file is written does the change reach the registry.
// Returns whether anything changed (false: nothing written, nothing applied).
// A refusal or a failed write leaves registry and file as they were, with the
// save's errors as for save_logins_file. Changes are applied in the order of
// their writes; sign-ins may still count failures in the meantime.
// `with` (other security files, whose locks the caller holds) is committed
// together with users.json when the change changes something: all of it or
// none (commit_security_files). An error after that commit's point still
// applies the change to the registry, as the files will have it.
Result<bool> commit_login_change(const std::filesystem::path& data_root, LoginRegistry& logins,
                                 const LoginChange& change,
                                 std::vector<SecurityFileChange> with = {});

}  // namespace marlix::server
