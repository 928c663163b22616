// The login registry's copy on disk: users.json in the data root, read once
// at start and rewritten after every change of a login.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "server/base/rw_locked.h"
#include "server/security/login_record.h"

namespace marlix::server {

// Bootstrap login from the environment.
struct TdsCredentials {
  std::string user;
  std::string password;
};

// The registry type that ServerEngine keeps.
using LoginRegistry = RwLocked<LoginMap>;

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

}  // namespace marlix::server
