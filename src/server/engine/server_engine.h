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
// - What a client may rely on once CREATE or DROP DATABASE answered success:
//   after a create, the database's folder, its files and its entry in the
//   data root are on stable storage, so no crash or power cut takes it away
//   (its rows are as durable as its commits); after a drop, no crash or power
//   cut brings any of it back; after either answered an error, no crash or
//   power cut makes it look done, unless both logs said so (its undo could
//   not be synced either). A crash during either leaves the database
//   whole or gone, never between: a create makes the database under a
//   hidden name and renames it into place once synced, a drop renames the
//   folder out of the namespace in one step, synced, before it deletes a
//   file, and open_root removes what either left under a hidden name.
//   Nothing else removes a folder that holds data.
// - A start removes no folder that was there before it: a default database
//   folder it cannot open (another user's, say), empty or not, is reported
//   and left as it is. A start that fails (open_root's error) leaves the
//   login file as it was.
// - A registry lock left by an exception during a change fails every later
//   use with "database registry lock poisoned" / "login registry lock poisoned".
// - A database whose log became unusable (disk full, failed sync) goes on
//   serving reads; a later write request reopens it (reopen_if_unusable),
//   and a database that cannot be opened is tried again on a later request:
//   each at most once per reopen_interval, however the last try ended. At
//   start-up a default database that cannot be opened is reported and the
//   server starts without it.
// - While a failed log could not be cut back to its durable end, the server
//   says so at once on both its logs and tries the cut again at each reopen
//   and at shutdown (settle_failed_cuts_at_shutdown).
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
#include "server/base/rw_locked.h"
#include "server/base/session_seats.h"
#include "server/engine/database_state.h"
#include "server/engine/session_registry.h"
#include "server/security/failed_sign_ins.h"
#include "server/security/login_store.h"
#include "server/tls/tls_config.h"
#include "storage/buffer_pool.h"

namespace marlix::server {

inline constexpr std::chrono::milliseconds kDefaultLockTimeout{30000};
inline constexpr std::chrono::milliseconds kDefaultReopenInterval{3000};

class ServerEngine {
 public:
  using DatabaseMap = std::unordered_map<std::string, std::shared_ptr<DatabaseState>>;

  // Creates the data root, sets up TLS, loads users.json, adds the bootstrap
  // login and opens (creating when missing) the default database.
  static Result<std::shared_ptr<ServerEngine>> open_root(
      const std::filesystem::path& data_root, const std::string& default_database,
      uint16_t tds_port, std::optional<std::string> wire_token,
      std::optional<std::string> admin_token, std::optional<TdsCredentials> tds_credentials);

  // An existing database, opened on first use; never creates its directory.
  Result<std::shared_ptr<DatabaseState>> get_database(std::string_view name);
  // The key a database's name is registered under (its lower-cased form).
  static std::string database_key(std::string_view name);
  // As get_database, with the name's registry key (database_key) already
  // made: a session looking its database up on every request keeps it.
  Result<std::shared_ptr<DatabaseState>> get_database(std::string_view name,
                                                      const std::string& key);
  // As get_database, creating the directory first when the database is not open.
  Result<std::shared_ptr<DatabaseState>> open_or_create_database(std::string_view name);
  Status create_database(std::string_view name, bool if_not_exists);
  Status drop_database(std::string_view name, bool if_exists);
  // Whether the database's directory exists under the data root.
  bool database_exists(std::string_view name) const;
  // Directories under the data root plus the default database, sorted by
  // lower-cased name, names equal ignoring ASCII case listed once.
  std::vector<std::string> database_names() const;

  // Writes users.json from the login registry.
  Status save_logins() const;

  // Ends every registered session whose login a new sign-in would now
  // refuse (dropped, dropped and created again, disabled, locked): after a
  // change of a login, and after a refused sign-in, which may have locked one.
  void end_refused_sessions();

  // For a write request on `name`, by a caller that holds no reference to
  // the database: when its log is unusable and the last try is at least
  // reopen_interval old, opens it again through the normal opening,
  // recovery included, and registers the new state. A failed try is
  // reported on standard error and the old state stays, serving reads. A
  // new state whose log finds no room yet (a disk still full) is reported
  // as not recovered. Nothing for a usable or unopened database.
  //
  // Who waits for what meanwhile:
  // - The calling write waits (up to lock_timeout) for another session's
  //   transaction to release the write lock, with the database still
  //   registered: reads, and the refusals of other writes, go on at once.
  // - Then the database leaves the registry. A request for it (read or
  //   write) waits on the name's lock for the statements already running on
  //   it to end and for the opening itself, the same work as opening the
  //   database on first use; never for a transaction or a lock time-out.
  // - Other writes do not try again before reopen_interval has passed; they
  //   are refused at the unusable log meanwhile.
  void reopen_if_unusable(std::string_view name);

  // At shutdown: tries again the cut of every open database's log that a
  // failure left past its durable end, saying on standard output and error
  // whether it succeeded. False when some cut failed again.
  bool settle_failed_cuts_at_shutdown();

  const std::filesystem::path data_root;
  const std::string default_database;
  const std::optional<std::string> wire_token;
  const std::optional<std::string> admin_token;
  const std::optional<TdsCredentials> tds_credentials;
  const std::chrono::steady_clock::time_point started_at;
  const std::shared_ptr<const TlsConfig> tls_config;  // none: TDS without TLS
  RwLocked<DatabaseMap> databases{"database registry lock poisoned"};
  LoginRegistry logins{"login registry lock poisoned"};
  // The signed-in sessions of both protocols (end_refused_sessions).
  SessionRegistry sessions;
  // How many sessions each login has signed in at once, and the bound.
  SessionSeats session_seats;
  // The audit lines of failed sign-ins, bounded per peer address.
  FailedSignIns failed_sign_ins;
  const uint16_t tds_port;
  // How long a statement waits for another session's transaction to release
  // a database's write lock; set before sessions start.
  std::chrono::milliseconds lock_timeout = kDefaultLockTimeout;
  // The least time between two tries to open (or reopen) a database that
  // failed; set before sessions start.
  std::chrono::milliseconds reopen_interval = kDefaultReopenInterval;
  // The frames of each database's page cache, for databases opened from
  // now on; set before sessions start.
  std::size_t pool_frames = storage::default_pool_frames();

  ServerEngine(std::filesystem::path data_root, std::string default_database, uint16_t tds_port,
               std::optional<std::string> wire_token, std::optional<std::string> admin_token,
               std::optional<TdsCredentials> tds_credentials,
               std::shared_ptr<const TlsConfig> tls_config);
  ServerEngine(const ServerEngine&) = delete;
  ServerEngine& operator=(const ServerEngine&) = delete;

 private:
  // The per-name lock that serialises opens, creates and drops of one name.
  std::shared_ptr<std::mutex> name_lock(const std::string& key);
  // The directory of a database name under the data root (ASCII case-insensitive match).
  std::filesystem::path database_dir(std::string_view name) const;
  Result<std::shared_ptr<DatabaseState>> lookup(const std::string& key) const;
  // What an opening may do to the folder of the name:
  // - kExisting (get_database): opens it; a folder that an interrupted
  //   creation left (empty files only) is made afresh in place, and goes
  //   when that fails.
  // - kOpenOrMake (open_or_create_database): makes a missing database;
  //   opens a folder that exists, whatever it holds, and never removes it.
  // - kCreate (CREATE DATABASE): makes the database; a half-made folder is
  //   replaced.
  enum class Opening { kExisting, kOpenOrMake, kCreate };
  // The open database, or else opened under the name's lock.
  Result<std::shared_ptr<DatabaseState>> open_database(std::string_view name, Opening how);
  Result<std::shared_ptr<DatabaseState>> open_database(std::string_view name,
                                                       const std::string& key, Opening how);
  // open_database with the name's lock held (also CREATE DATABASE).
  Result<std::shared_ptr<DatabaseState>> open_locked(std::string_view name, const std::string& key,
                                                     Opening how);
  // A new database under the name's lock: made under a hidden name, synced,
  // put in place as `dir` (which does not exist) and registered.
  Result<std::shared_ptr<DatabaseState>> create_locked(std::string_view name,
                                                       const std::string& key,
                                                       const std::filesystem::path& dir);
  // The open sequence for one existing directory; registers nothing.
  Result<std::shared_ptr<DatabaseState>> load_database(std::string_view name) const;

  // Whether a try to open or reopen `key` is due, noting it as made when it is.
  bool retry_due(const std::string& key);

  std::mutex name_locks_mu_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> name_locks_;
  // Failed opens and reopens: when the last try was made, and, for an open,
  // its error, given again until the next try is due.
  struct FailedOpen {
    std::chrono::steady_clock::time_point tried;
    std::optional<std::string> error;
  };
  std::mutex retries_mu_;
  std::unordered_map<std::string, FailedOpen> retries_;  // guarded by retries_mu_
};

// True when the catalog file, or its ".json.tmp" or ".json.bak" copy, exists.
bool catalog_has_recoverable_file(const std::filesystem::path& catalog_path);

}  // namespace marlix::server
