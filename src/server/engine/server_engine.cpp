#include "server/engine/server_engine.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "common/private_files.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "executor/database_dir.h"
#include "executor/executor.h"
#include "recovery/database_open.h"
#include "server/base/database_name.h"
#include "server/base/server_logs.h"
#include "server/engine/statement_runner.h"
#include "server/security/authentication.h"
#include "server/security/security_change.h"
#include "server/security/security_file.h"
#include "server/tls/tls_setup.h"

namespace marlix::server {
namespace fs = std::filesystem;

namespace {

std::string registry_key(std::string_view name) { return catalog::unicode_lower(name); }

std::string quoted(std::string_view name) { return single_quoted(name); }

bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Tightens every database folder at start-up, so that none stays open to
// other users until its first use. The default database is left to its open
// just after, which reports its own failure; a failure here is reported and
// the open of that database refuses later on.
void secure_database_folders(const fs::path& data_root, std::string_view default_database) {
  const fs::path default_dir = executor::database_dir_in(data_root.string(), default_database);
  std::error_code ec;
  for (fs::directory_iterator it(data_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (!fs::is_directory(it->symlink_status(st_ec)) || st_ec || it->path() == default_dir)
      continue;
    Status secured = secure_private_folder(it->path(), std::cerr);
    if (!secured.ok()) std::cerr << "warning: " << secured.error() << std::endl;
  }
}

// Whether a folder holds nothing but empty files (or nothing at all): no
// catalog and no log record, so no data. Any other entry, or any byte,
// makes it a database that is never removed or cleared here.
bool holds_nothing(const fs::path& dir, bool* has_files = nullptr) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec) return false;
  for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code st_ec;
    const fs::file_status st = it->symlink_status(st_ec);
    if (st_ec || !fs::is_regular_file(st)) return false;
    const auto size = fs::file_size(it->path(), st_ec);
    if (st_ec || size != 0) return false;
    if (has_files) *has_files = true;
  }
  return !ec;
}

// A database folder that an interrupted creation left: empty files only. An
// empty folder is not one: it opens as a new database, as it always did.
bool is_half_made(const fs::path& dir) {
  bool has_files = false;
  return holds_nothing(dir, &has_files) && has_files;
}

// Removes a half-made folder's empty files (an empty catalog file would fail
// every open), so that the open that follows makes the database afresh.
void clear_half_made(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm_ec;
    fs::remove(it->path(), rm_ec);
  }
}

// One line naming the database, on standard error and standard output (the
// server's two logs), for a damaged or torn log tail that opening cut away.
void report_tail_cut(std::string_view name, const wal::WalManager& log) {
  const auto cut = log.tail_cut_at_open();
  if (!cut) return;
  tell_both_logs("warning: database " + quoted(name) +
                 ": the log's damaged or torn tail was cut at byte " + std::to_string(cut->offset) +
                 " (" + std::to_string(cut->bytes) + " bytes removed)");
}

// The first failure to cut a failed log back to its durable end is said at
// once: until a cut succeeds, a stop of the server lets the next opening
// replay commits whose clients were told they failed.
void report_failed_cuts(const std::string& name, wal::WalManager& log) {
  log.on_failed_cut([name](const Error& cut) {
    tell_both_logs("error: database " + server::quoted(name) +
                   " needs attention: after a failed log write its log could not be cut back "
                   "to its durable end (" +
                   cut +
                   "); commits that were refused may come back if the server stops before the "
                   "cut succeeds, which is tried again at each reopen and at shutdown");
  });
}

// `text` with the hidden folder `made` called `folder`, and a file in it
// "<file> in <folder>": the hidden name means nothing to a client (and is
// no UTF-8), and the folder the database was to have does not exist.
std::string name_hidden_folder(std::string text, const fs::path& made, const std::string& folder) {
  const std::string hidden = made.string();
  for (size_t at = 0; (at = text.find(hidden, at)) != std::string::npos;) {
    const size_t end = at + hidden.size();
    std::string named = folder;
    size_t cut = end;
    if (end < text.size() && text[end] == '/') {
      cut = std::min(text.find_first_of(": ,;()'\"", end + 1), text.size());
      named = text.substr(end + 1, cut - end - 1) + " in " + folder;
    }
    text.replace(at, cut - at, named);
    at += named.size();
  }
  return text;
}

// Opens (making when new) the files of the database in `dir`, with a pool of
// `pool_frames` frames.
Result<recovery::OpenDatabase> open_files(const fs::path& dir, std::size_t pool_frames) {
  // Never served while other users can read its files.
  MARLIX_TRY(secure_private_folder(dir, std::cerr));
  // Index pages are not logged, so every index is rebuilt from the rows.
  const recovery::IndexRebuild rebuild = [](const recovery::OpenDatabase& d) {
    return executor::Executor(d.catalog, d.pool, d.wal, d.txn_manager)
        .rebuild_indexes(d.saved_index_roots, d.file_pages);
  };
  return recovery::open_database(dir.string(), rebuild, pool_frames);
}

}  // namespace

bool catalog_has_recoverable_file(const fs::path& catalog_path) {
  std::error_code ec;
  for (const char* ext : {"", "json.tmp", "json.bak"}) {
    fs::path p = catalog_path;
    if (*ext) p.replace_extension(ext);
    if (fs::exists(p, ec)) return true;
  }
  return false;
}

ServerEngine::ServerEngine(fs::path data_root, std::string default_database, uint16_t tds_port,
                           std::optional<std::string> wire_token,
                           std::optional<std::string> admin_token,
                           std::optional<TdsCredentials> tds_credentials,
                           std::shared_ptr<const TlsConfig> tls_config)
    : data_root(std::move(data_root)),
      default_database(std::move(default_database)),
      wire_token(std::move(wire_token)),
      admin_token(std::move(admin_token)),
      tds_credentials(std::move(tds_credentials)),
      started_at(std::chrono::steady_clock::now()),
      tls_config(std::move(tls_config)),
      tds_port(tds_port) {}

Result<std::shared_ptr<ServerEngine>> ServerEngine::open_root(
    const fs::path& data_root, const std::string& default_database, uint16_t tds_port,
    std::optional<std::string> wire_token, std::optional<std::string> admin_token,
    std::optional<TdsCredentials> tds_credentials) {
  if (std::error_code ec = create_private_directories(data_root))
    return err("failed to create database root: " + ec.message());
  MARLIX_TRY(secure_private_folder(data_root, std::cerr));
  executor::finish_interrupted_work(data_root, std::cerr);
  // A change of several security files that a crash interrupted is
  // completed before its temporary files go and before anyone signs in.
  MARLIX_TRY(finish_security_change(data_root, std::cerr));
  remove_security_file_leftovers(data_root, std::cerr);
  secure_database_folders(data_root, default_database);
  auto tls = setup_tds_tls(TlsEnvironment::from_process(), std::cerr);
  auto engine = std::make_shared<ServerEngine>(data_root, default_database, tds_port,
                                               std::move(wire_token), std::move(admin_token),
                                               std::move(tds_credentials), std::move(tls));
  MARLIX_TRY(load_logins_file(engine->data_root, engine->logins));
  // A start that fails leaves the login file as it found it: the bootstrap
  // login it wrote would otherwise sign in on a later start.
  std::optional<KeptSecurityFile> logins_before;
  auto fail_start = [&](const Error& why) -> Result<std::shared_ptr<ServerEngine>> {
    if (logins_before) (void)put_back_security_file(*logins_before, "login catalog");
    return err(why);
  };
  if (engine->tds_credentials) {
    KeptSecurityFile kept = keep_security_file(logins_file_path(engine->data_root));
    Status saved = add_bootstrap_login(engine->logins, *engine->tds_credentials);
    if (saved.ok()) saved = engine->save_logins();
    if (!saved.ok()) {
      forget_kept_security_file(kept);
      return err(saved.error());
    }
    logins_before = std::move(kept);
  }
  if (Status named = validate_database_name(default_database); !named.ok())
    return fail_start(named.error());
  if (auto opened = engine->open_or_create_database(default_database); !opened.ok()) {
    // A database that exists but cannot be opened now (a full disk, say)
    // does not keep the server, its logins and its other databases down: it
    // is reported and tried again on a later request.
    if (!exists_at(engine->database_dir(default_database))) return fail_start(opened.error());
    const std::string line = "warning: the server starts without database " +
                             server::quoted(default_database) +
                             ", which it opens on a later request: " + opened.error();
    std::cout << line << std::endl;
    std::cerr << line << std::endl;
  }
  if (logins_before) forget_kept_security_file(*logins_before);
  return engine;
}

Status ServerEngine::save_logins() const { return save_logins_file(data_root, logins); }

void ServerEngine::end_refused_sessions() {
  const LoginAuthority authority(data_root, logins, tds_credentials, wire_token);
  sessions.end_where([&](const LiveSession& session) -> std::optional<std::string> {
    std::optional<LiveSession::Login> login = session.login();
    if (!login) return std::nullopt;
    Status valid = authority.check_signed_in(SignedIn{login->name, login->created_at});
    if (valid.ok()) return std::nullopt;
    return std::string(std::move(valid).error());
  });
}

std::shared_ptr<std::mutex> ServerEngine::name_lock(const std::string& key) {
  std::lock_guard<std::mutex> g(name_locks_mu_);
  auto& slot = name_locks_[key];
  auto mu = slot.lock();
  if (!mu) {
    mu = std::make_shared<std::mutex>();
    slot = mu;
  }
  // Forget the locks nobody holds any more, so the table stays small.
  if (name_locks_.size() > 64)
    std::erase_if(name_locks_, [](const auto& e) { return e.second.expired(); });
  return mu;
}

fs::path ServerEngine::database_dir(std::string_view name) const {
  return executor::database_dir_in(data_root.string(), name);
}

Result<std::shared_ptr<DatabaseState>> ServerEngine::lookup(const std::string& key) const {
  MARLIX_ASSIGN_OR_RETURN(map, databases.read());
  auto it = map->find(key);
  return it == map->end() ? nullptr : it->second;
}

Result<std::shared_ptr<DatabaseState>> ServerEngine::get_database(std::string_view name) {
  return open_database(name, Opening::kExisting);
}

std::string ServerEngine::database_key(std::string_view name) { return registry_key(name); }

Result<std::shared_ptr<DatabaseState>> ServerEngine::get_database(std::string_view name,
                                                                  const std::string& key) {
  return open_database(name, key, Opening::kExisting);
}

Result<std::shared_ptr<DatabaseState>> ServerEngine::open_or_create_database(
    std::string_view name) {
  return open_database(name, Opening::kOpenOrMake);
}

Result<std::shared_ptr<DatabaseState>> ServerEngine::open_database(std::string_view name,
                                                                   Opening how) {
  // A request looks its database up several times by the same name: the
  // thread keeps the key of the last name it made one for.
  thread_local bool kept = false;
  thread_local std::string last_name, last_key;
  if (!kept || name != last_name) {
    kept = false;  // until both are set
    last_key = registry_key(name);
    last_name.assign(name);
    kept = true;
  }
  return open_database(name, last_key, how);
}

Result<std::shared_ptr<DatabaseState>> ServerEngine::open_database(std::string_view name,
                                                                   const std::string& key,
                                                                   Opening how) {
  // An open database's name was checked when it opened, and a name is valid
  // exactly when its lower-cased form is: every request looks its database
  // up, so the check is left for names not open.
  MARLIX_ASSIGN_OR_RETURN(open, lookup(key));
  if (open) return open;
  MARLIX_TRY(validate_database_name(name));
  // `key` may be the thread's kept one, which an opening that looks another
  // database up would change under it.
  const std::string own_key = key;
  auto mu = name_lock(own_key);
  std::lock_guard<std::mutex> g(*mu);
  return open_locked(name, own_key, how);
}

Result<std::shared_ptr<DatabaseState>> ServerEngine::open_locked(std::string_view name,
                                                                 const std::string& key,
                                                                 Opening how) {
  // Another thread may have finished opening it while this one waited.
  MARLIX_ASSIGN_OR_RETURN(open, lookup(key));
  if (open) return open;
  const bool create = how != Opening::kExisting;
  fs::path dir = database_dir(name);
  if (how == Opening::kCreate && is_half_made(dir)) {
    // Left by a creation of an older build: not a database; made anew.
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return err(Error::io(ec, "failed to create database " + server::quoted(name) + ": "));
    dir = database_dir(name);
  }
  if (create && !exists_at(dir)) return create_locked(name, key, dir);
  // A folder left half-made by a creation that failed holds nothing yet: it
  // is made afresh in place. On a request that fails, the folder goes, so
  // that a name never stays broken; a start leaves it, as it leaves every
  // folder that was there. Never a folder the server refuses to open
  // (another user's, open to others): its opening below gives the refusal,
  // and the folder stays as it was.
  bool fresh = false;
  if (exists_at(dir) && is_half_made(dir) && secure_private_folder(dir, std::cerr).ok()) {
    clear_half_made(dir);
    fresh = true;
  }
  if (!fresh) {
    // A database that just failed to open gives the same error until its
    // next try is due, so that requests do not run the opening back to back.
    std::lock_guard<std::mutex> g(retries_mu_);
    auto it = retries_.find(key);
    if (it != retries_.end() && it->second.error &&
        std::chrono::steady_clock::now() - it->second.tried < reopen_interval)
      return err(*it->second.error);
  }
  auto state = load_database(name);
  if (state.ok() && fresh) {
    // Durable before anyone is told the database exists.
    if (Status synced = executor::sync_new_database_dir(dir); !synced.ok())
      state = synced.error().disk_full()
                  ? err(synced.error())
                  : err(synced.error().with_prefix("failed to create database " +
                                                   server::quoted(name) + ": "));
  }
  if (!state.ok() && fresh && how == Opening::kExisting) {
    // Nothing was made that a client was told of, and the folder holds no
    // byte: it goes, so that the name is free again.
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec) state = err("database " + server::quoted(name) + " does not exist");
  } else if (!state.ok() && state.error().kind() == Error::Kind::kIo) {
    // The device refused a call of the opening: said as such, and when it
    // comes back.
    const bool full = state.error().disk_full();
    state = err(state.error().with_message(
        "database " + server::quoted(name) + " cannot be opened now: " +
        (full ? "the disk is full (" : "a read or a write of its files failed (") +
        state.error() + "); it opens by itself on a later request once " +
        (full ? "space is free again" : "the cause is gone")));
  }
  {
    std::lock_guard<std::mutex> g(retries_mu_);
    if (state.ok() || !exists_at(database_dir(name)))
      retries_.erase(key);
    else
      retries_[key] = FailedOpen{std::chrono::steady_clock::now(), state.error()};
  }
  if (!state.ok()) return err(state.error());
  MARLIX_ASSIGN_OR_RETURN(map, databases.write());
  (*map)[key] = *state;
  return *state;
}

Result<std::shared_ptr<DatabaseState>> ServerEngine::create_locked(std::string_view name,
                                                                   const std::string& key,
                                                                   const fs::path& dir) {
  const std::string failed = "failed to create database " + server::quoted(name) + ": ";
  // An opening's own error is given as it is, but for a failed call on the
  // device, which says which database and that nothing of it stays; a
  // sync's is named.
  auto failure = [&](const Error& why,
                     bool named = true) -> Result<std::shared_ptr<DatabaseState>> {
    if (why.disk_full()) return err(failed + "the disk is full (" + why + ")");
    if (!named && why.kind() == Error::Kind::kIo)
      return err(why.with_message(failed + why + "; nothing of it was made, and it may be " +
                                  "created again once the cause is gone"));
    return err(named ? why.with_prefix(failed) : why);
  };
  // Made and synced under a hidden name, and only then given its own: no
  // crash or power cut leaves a database under its name that is not whole,
  // or brings back one whose creation answered an error.
  auto hidden = executor::make_hidden_database_dir(data_root);
  if (!hidden.ok()) return failure(hidden.error());
  const fs::path made = *hidden;
  auto give_up = [&](const Error& why, bool named) {
    std::error_code ec;
    fs::remove_all(made, ec);
    const std::string folder = named ? std::string("its new folder")
                                     : "the new folder of database " + server::quoted(name);
    return failure(Error::io(why.sys_errno(), name_hidden_folder(why.message(), made, folder)),
                   named);
  };
  // Closed again before they are synced.
  if (auto opened = open_files(made, pool_frames); !opened.ok())
    return give_up(opened.error(), false);
  std::ostringstream notices;
  Status published = executor::publish_database_dir(made, dir, notices);
  if (!notices.str().empty()) tell_both_logs(notices.str().substr(0, notices.str().size() - 1));
  if (!published.ok()) return give_up(published.error(), true);
  {
    std::lock_guard<std::mutex> g(retries_mu_);
    retries_.erase(key);
  }
  MARLIX_ASSIGN_OR_RETURN(state, load_database(name));
  MARLIX_ASSIGN_OR_RETURN(map, databases.write());
  (*map)[key] = state;
  return state;
}

bool ServerEngine::retry_due(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(retries_mu_);
  auto [it, first] = retries_.try_emplace(key, FailedOpen{now, std::nullopt});
  if (first) return true;
  if (now - it->second.tried < reopen_interval) return false;
  it->second = FailedOpen{now, std::nullopt};
  return true;
}

void ServerEngine::reopen_if_unusable(std::string_view name) {
  if (!validate_database_name(name).ok()) return;
  const std::string key = registry_key(name);
  {
    auto open = lookup(key);
    if (!open.ok() || !*open || !(*open)->wal->failure()) return;
  }
  // Noted as made now, however it ends: a reopen that succeeds does not let
  // the next failure reopen again at once.
  if (!retry_due(key)) return;
  auto mu = name_lock(key);
  std::lock_guard<std::mutex> g(*mu);
  std::shared_ptr<DatabaseState> old;
  {
    auto open = lookup(key);
    if (!open.ok() || !*open || !(*open)->wal->failure()) return;
    old = std::move(*open);
  }
  auto report = [&](const std::string& why) {
    std::cerr << "warning: database " << server::quoted(old->name)
              << " could not be reopened: " << why << std::endl;
  };
  {
    // Still registered, so reads go on meanwhile. No transaction with
    // changes may outlive the old log (a TDS session keeps one across
    // requests): this write waits for them as any write does. A statement
    // that takes the lock after this one is refused at the unusable log
    // and ends its transaction at once.
    WriteLock::Hold idle = old->locks->write->acquire(lock_timeout);
    if (!idle) return report(lock_timeout_message(*old));
  }
  {
    // Out of the registry: requests for it wait on the name's lock, for the
    // statements already running on it and the opening below only.
    auto map = databases.write();
    if (!map.ok()) return;
    auto it = (*map)->find(key);
    if (it == (*map)->end() || it->second != old) return;
    (*map)->erase(it);
  }
  auto put_back = [&](const std::string& why) {
    report(why);
    auto map = databases.write();
    if (map.ok()) (**map)[key] = std::move(old);
  };
  const auto deadline = std::chrono::steady_clock::now() + lock_timeout;
  while (old.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (old.use_count() > 1) return put_back("its sessions' statements did not end in time");
  // Nobody holds the state now; only a transaction that an already running
  // statement began without logging can hold the lock, and it would wait
  // for this name's lock to end: no wait here.
  WriteLock::Hold writing = old->locks->write->acquire(std::chrono::milliseconds(0));
  if (!writing) return put_back(lock_timeout_message(*old));
  // The old state writes nothing any more (its log refuses, its pool writes
  // no page), so the files are opened again while it still exists; but only
  // once its log ends where it was durable, or the next recovery could
  // replay a commit whose client was told it failed.
  if (auto settled = old->wal->settle_failure(); !settled.ok())
    return put_back(settled.error().to_string());
  auto fresh = load_database(old->name);
  if (!fresh.ok()) return put_back(fresh.error());
  // Ids the old log handed out (an open read-only transaction may log with
  // one later) are never handed out again.
  if (auto last = old->wal->reserve_txn_id(); last.ok())
    (*fresh)->wal->reserve_ids_below(*last + 1);
  // Opening may write nothing, so it does not show that the disk has room
  // again: the log sets its room aside now, as its next commit would.
  auto room = (*fresh)->wal->reserve_room();
  if (room.ok()) {
    std::cout << "database " << server::quoted(old->name) << " reopened after its log failed"
              << std::endl;
  } else {
    tell_both_logs("warning: database " + server::quoted(old->name) +
                   " was opened again after its log failed, but its log still has no room (" +
                   room.error().text() +
                   "): not recovered; its writes may fail until space is free again");
  }
  auto map = databases.write();
  if (map.ok()) (**map)[key] = std::move(*fresh);
}

bool ServerEngine::settle_failed_cuts_at_shutdown() {
  std::vector<std::shared_ptr<DatabaseState>> open;
  if (auto map = databases.read(); map.ok())
    for (const auto& [key, db] : **map) open.push_back(db);
  bool all_cut = true;
  for (const auto& db : open) {
    if (!db->wal->failed_cut()) continue;
    if (auto settled = db->wal->settle_failure(); settled.ok()) {
      tell_both_logs("database " + server::quoted(db->name) +
                     ": at shutdown its log was cut back to its durable end; commits that "
                     "were refused stay out");
    } else {
      all_cut = false;
      tell_both_logs("error: database " + server::quoted(db->name) +
                     ": at shutdown its log still could not be cut back to its durable end (" +
                     settled.error().text() +
                     "); commits that were refused may come back when it is next opened");
    }
  }
  return all_cut;
}

Result<std::shared_ptr<DatabaseState>> ServerEngine::load_database(std::string_view name) const {
  MARLIX_TRY(validate_database_name(name));
  fs::path dir = database_dir(name);
  if (!exists_at(dir)) return err("database " + server::quoted(name) + " does not exist");
  MARLIX_ASSIGN_OR_RETURN(opened, open_files(dir, pool_frames));
  report_tail_cut(name, *opened.wal);
  report_failed_cuts(std::string(name), *opened.wal);
  auto state = std::make_shared<DatabaseState>();
  state->catalog = std::move(opened.catalog);
  state->pool = std::move(opened.pool);
  state->wal = std::move(opened.wal);
  state->txn_manager = std::move(opened.txn_manager);
  state->shared_executor = std::make_shared<executor::Executor>(state->catalog, state->pool,
                                                                state->wal, state->txn_manager);
  state->name = std::string(name);
  state->dir = dir;
  state->catalog_path = dir / "catalog.json";
  state->audit_file = std::make_shared<AuditFile>(dir / "audit.log");
  state->tds_port = tds_port;
  return state;
}

Status ServerEngine::create_database(std::string_view name, bool if_not_exists) {
  MARLIX_TRY(validate_database_name(name));
  const std::string key = registry_key(name);
  auto mu = name_lock(key);
  std::lock_guard<std::mutex> g(*mu);
  MARLIX_ASSIGN_OR_RETURN(open, lookup(key));
  if (open || (exists_at(database_dir(name)) && !is_half_made(database_dir(name)))) {
    if (if_not_exists) return {};
    return err("database " + server::quoted(name) + " already exists");
  }
  MARLIX_TRY(open_locked(name, key, Opening::kCreate));
  return {};
}

Status ServerEngine::drop_database(std::string_view name, bool if_exists) {
  MARLIX_TRY(validate_database_name(name));
  if (catalog::ascii_iequals(name, default_database))
    return err("cannot drop default database " + server::quoted(name));
  const std::string key = registry_key(name);
  auto mu = name_lock(key);
  std::lock_guard<std::mutex> g(*mu);
  {
    std::lock_guard<std::mutex> r(retries_mu_);
    retries_.erase(key);
  }
  std::shared_ptr<DatabaseState> removed;
  {
    MARLIX_ASSIGN_OR_RETURN(map, databases.write());
    auto it = map->find(key);
    if (it != map->end()) {
      removed = std::move(it->second);
      map->erase(it);
    }
  }
  // Names are validated, so the directory lies directly under the data root.
  fs::path dir = removed ? removed->dir : database_dir(name);
  const bool was_open = removed != nullptr;
  if (removed) {
    if (removed.use_count() > 1) {
      MARLIX_ASSIGN_OR_RETURN(map, databases.write());
      (*map)[key] = std::move(removed);
      return err("database " + server::quoted(name) + " is currently in use");
    }
    removed.reset();  // the last holder: closes the database's files
  }
  std::error_code ec;
  fs::file_status st = fs::symlink_status(dir, ec);
  if (!fs::exists(st) && was_open) return {};  // already gone from disk
  // Only a real directory is a database: a plain file (users.json) or a
  // symbolic link is never followed or removed.
  if (!fs::is_directory(st)) {
    if (!was_open && if_exists) return {};
    if (!was_open) return err("database " + server::quoted(name) + " does not exist");
    return err("failed to drop database " + server::quoted(name) + ": not a directory");
  }
  // Out of the namespace in one durable step before any file goes: a crash
  // from here on leaves the database gone, and open_root removes the rest.
  std::ostringstream notices;
  auto retired = executor::retire_database_dir(dir, notices);
  if (!notices.str().empty()) tell_both_logs(notices.str().substr(0, notices.str().size() - 1));
  if (!retired.ok())
    return err(
        retired.error().with_prefix("failed to drop database " + server::quoted(name) + ": "));
  if (Status removed = executor::remove_retired_dir(*retired); !removed.ok())
    std::cerr << "warning: database " << server::quoted(name)
              << " is dropped; its files are removed at the next start: " << removed.error()
              << std::endl;
  return {};
}

bool ServerEngine::database_exists(std::string_view name) const {
  return validate_database_name(name).ok() && exists_at(database_dir(name));
}

std::vector<std::string> ServerEngine::database_names() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(data_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    fs::file_status st = it->symlink_status(st_ec);
    std::string entry = it->path().filename().string();
    if (!st_ec && fs::is_directory(st) && is_valid_utf8(entry)) names.push_back(std::move(entry));
  }
  bool has_default = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return catalog::ascii_iequals(n, default_database);
  });
  if (!has_default) names.push_back(default_database);
  std::vector<std::pair<std::string, std::string>> keyed;
  for (auto& n : names) keyed.emplace_back(catalog::unicode_lower(n), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [k, n] : keyed)
    if (out.empty() || !catalog::ascii_iequals(out.back(), n)) out.push_back(std::move(n));
  return out;
}

}  // namespace marlix::server
