// ServerEngine: the one object every server thread shares. It owns the data
// root, the configured tokens and bootstrap login, the TLS configuration for
// TDS, the login registry and the database registry.
//
// Guarantees:
// - The registry holds at most one DatabaseState per lower-cased name, and
//   one database directory is never opened twice at once: opens, creates and
//   drops of one name are serialised by a per-name lock, while lookups of open
//   databases take only the registry's read lock.
// - No registry lock is held during file I/O or the open sequence.
// - A database leaves the registry only through drop_database, which refuses
//   while any other holder of its state exists, and removes only a real
//   directory (no symbolic link, no plain file) directly under the data root.
// - A registry lock left by an exception during a change fails every later
//   use with "database registry lock poisoned" / "login registry lock poisoned".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "server/engine/database_state.h"
#include "server/security/login_store.h"
#include "server/base/rw_locked.h"
#include "server/tls/tls_config.h"

namespace marlix::server {

inline constexpr std::chrono::milliseconds kDefaultLockTimeout{30000};

class ServerEngine {
 public:
  using DatabaseMap = std::unordered_map<std::string, std::shared_ptr<DatabaseState>>;

  // Creates the data root, sets up TLS, loads users.json, adds the bootstrap
  // login and opens (creating when missing) the default database.
  static Result<std::shared_ptr<ServerEngine>> open_root(
      const std::filesystem::path& data_root, const std::string& default_database, uint16_t tds_port,
      std::optional<std::string> wire_token, std::optional<std::string> admin_token,
      std::optional<TdsCredentials> tds_credentials);

  // An existing database, opened on first use; never creates its directory.
  Result<std::shared_ptr<DatabaseState>> get_database(std::string_view name);
  // As get_database, creating the directory first when the database is not open.
  Result<std::shared_ptr<DatabaseState>> open_or_create_database(std::string_view name);
  Status create_database(std::string_view name, bool if_not_exists);
  Status drop_database(std::string_view name, bool if_exists);
  // Directories under the data root plus the default database, sorted by
  // lower-cased name, names equal ignoring ASCII case listed once.
  std::vector<std::string> database_names() const;

  // Writes users.json from the login registry.
  Status save_logins() const;

  const std::filesystem::path data_root;
  const std::string default_database;
  const std::optional<std::string> wire_token;
  const std::optional<std::string> admin_token;
  const std::optional<TdsCredentials> tds_credentials;
  const std::chrono::steady_clock::time_point started_at;
  const std::shared_ptr<const TlsConfig> tls_config;  // none: TDS without TLS
  RwLocked<DatabaseMap> databases{"database registry lock poisoned"};
  LoginRegistry logins{"login registry lock poisoned"};
  const uint16_t tds_port;
  // How long a statement waits for another session's transaction to release
  // a database's write lock; set before sessions start.
  std::chrono::milliseconds lock_timeout = kDefaultLockTimeout;

  ServerEngine(std::filesystem::path data_root, std::string default_database, uint16_t tds_port,
               std::optional<std::string> wire_token, std::optional<std::string> admin_token,
               std::optional<TdsCredentials> tds_credentials, std::shared_ptr<const TlsConfig> tls_config);
  ServerEngine(const ServerEngine&) = delete;
  ServerEngine& operator=(const ServerEngine&) = delete;

 private:
  // The per-name lock that serialises opens, creates and drops of one name.
  std::shared_ptr<std::mutex> name_lock(const std::string& key);
  // The directory of a database name under the data root (ASCII case-insensitive match).
  std::filesystem::path database_dir(std::string_view name) const;
  Result<std::shared_ptr<DatabaseState>> lookup(const std::string& key) const;
  // get_database (create false) and open_or_create_database (create true):
  // the open database, or else opened under the name's lock.
  Result<std::shared_ptr<DatabaseState>> open_database(std::string_view name, bool create);
  // open_database with the name's lock held (also CREATE DATABASE).
  Result<std::shared_ptr<DatabaseState>> open_locked(std::string_view name, const std::string& key, bool create);
  // The open sequence for one existing directory; registers nothing.
  Result<std::shared_ptr<DatabaseState>> load_database(std::string_view name) const;

  std::mutex name_locks_mu_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> name_locks_;
};

// True when the catalog file, or its ".json.tmp" or ".json.bak" copy, exists.
bool catalog_has_recoverable_file(const std::filesystem::path& catalog_path);

}  // namespace marlix::server
