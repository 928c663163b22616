// MarlixSQL_Server: reads its arguments and environment, prints a banner,
// creates the data root, opens the engine (which makes the default database), starts the TDS
// and JSON listeners and parks the main thread until a stop signal (SIGTERM
// or SIGINT), which ends the process as the signal would, once a log that a
// failure left past its durable end has been cut back where it can be.
// It never forks or daemonises; a service manager starts and restarts it.
//
// Usage: MarlixSQL_Server [database [tds_port]]
// Exit status: 1 when the data directory cannot be created or a port cannot
// be bound ("Failed to start server: cannot bind ..."), 101 when the database
// name cannot be used or the engine cannot be opened. A start that fails
// before its listeners leaves no folder it made and no file it wrote, and
// removes no folder that was there before it: the ports are bound before
// anything is made, and listen only once the engine is open.
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/memory_limit.h"
#include "common/private_files.h"
#include "common/quoted.h"
#include "executor/database_dir.h"
#include "server/base/database_name.h"
#include "server/engine/server_engine.h"
#include "server/server_handle.h"
#include "server/startup_options.h"
#include "server/tds/tds_session.h"
#include "server/wire/wire_session.h"

namespace {

using namespace marlix::server;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message, int status) {
  std::cout << std::flush;
  std::cerr << message << std::endl;
  std::exit(status);
}

// The highest folder that creating `dir` would make; empty when `dir` exists.
fs::path first_missing(const fs::path& dir) {
  fs::path missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
       p = p.parent_path()) {
    missing = p;
    if (p == p.parent_path()) break;
  }
  return missing;
}

// Removes `dir` and the folders above it up to `top`, each only while it is
// empty: what a failed start made, and nothing that holds anything.
void remove_empty_folders(fs::path dir, const fs::path& top) {
  if (top.empty()) return;
  for (;;) {
    std::error_code ec;
    fs::remove(dir, ec);
    if (ec || dir == top || dir == dir.parent_path()) return;
    dir = dir.parent_path();
  }
}

// The longest folder name, in bytes, that the file system under `root` takes
// (asked of its nearest existing folder).
size_t folder_name_limit(const fs::path& root) {
  fs::path probe = root;
  std::error_code ec;
  while (!probe.empty() && !fs::exists(probe, ec) && probe != probe.parent_path())
    probe = probe.parent_path();
  const long limit = ::pathconf(probe.empty() ? "." : probe.c_str(), _PC_NAME_MAX);
  return static_cast<size_t>(limit > 0 ? limit : NAME_MAX);
}

// Connections of each protocol that have not signed in yet: at most this
// many wait at once (a newcomer closes the one that got least far), each for
// at most this long. A pool that opens many connections at once signs each
// in within milliseconds. Both gates together hold at most four times the
// places in descriptors and threads, well inside the usual 1024 open files.
constexpr size_t kSigningInMax = 128;
constexpr std::chrono::seconds kSignInTimeLimit{30};

SessionFunctions sessions() {
  SessionFunctions s;
  s.tds = [](UniqueFd conn, SignInPlace place, std::shared_ptr<ServerEngine> engine) {
    client_session(conn.get(), std::move(engine), std::move(place));
  };
  s.wire = [](UniqueFd conn, SignInPlace place, std::shared_ptr<ServerEngine> engine) {
    wire_client_session(conn.release(), std::move(engine), {}, std::move(place));
  };
  s.tds_sign_in = std::make_shared<SignInGate>(kSigningInMax, kSignInTimeLimit);
  s.wire_sign_in = std::make_shared<SignInGate>(kSigningInMax, kSignInTimeLimit);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory a large batch or result frees stays for the next one instead of
  // going back to the system and being faulted in again page by page: the
  // thresholds the allocator otherwise reaches only after its first large
  // free, so that the first bulk load costs what the later ones do. Blocks
  // of 2 MiB and more (a long text, a large reply) still go straight back:
  // kept in the arena of each session's thread, sessions that build them
  // one after another would hold far more than the memory limit lets them
  // hold at once.
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  // The heap a session thread's arena took past its first one stays while
  // the first one has less than 4 MiB free at its end (the pad), and new
  // heaps start 4 MiB larger than asked (address space; a page is faulted
  // in only once used): without it, a request whose memory crossed the end
  // of the first heap had the next heap made and dropped again several
  // times, each time faulting in fresh pages. A larger pad let sessions at
  // once hold far more than their requests count. (Set through the memory
  // limit's module, which lowers both for a moment when it hands an arena's
  // free end back.)
  marlix::set_free_end_bounds(64 << 20, 4 << 20);
  // Session threads share two arenas a core rather than one each (up to
  // eight a core): what one session's request freed is then found by the
  // next sessions' requests instead of staying in an arena no one else
  // uses (what stays is counted and given back, allocation_account.h). Two
  // a core rather than a few, so that sessions running at once on every
  // core seldom wait on each other's allocations.
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(4u, 2 * std::thread::hardware_concurrency())));
  // A stop signal is taken by this thread alone, at the end: every thread
  // started from here on inherits the blocked set.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const StartupArguments args =
      parse_startup_arguments(std::vector<std::string>(argv + 1, argv + argc));
  std::cout << "Starting MarlixSQL Server...\n"
            << "Database: " << args.database << "\n"
            << "Port: " << args.tds_port << "\n";

  // Checked before anything is created: the name becomes a folder's name.
  if (auto named = validate_database_name(args.database); !named.ok())
    fail("Failed to open database: " + named.error(), 101);

  const std::string bind_host = bind_host_from_env();
  std::cout << "Bind host: " << bind_host << "\n";

  // The same root the executor's database directories use.
  auto root = marlix::executor::data_root();
  if (!root.ok()) fail("Failed to determine the data root: " + root.error(), 1);
  const fs::path data_root(*root);
  const fs::path data_dir(marlix::executor::database_dir_in(*root, args.database));
  std::cout << "Data root: " << data_root.string() << "\n"
            << "Data directory: " << data_dir.string() << "\n"
            << std::flush;

  // What every running statement together may hold for rows; the rest of
  // the machine's memory is left to the page caches and the system.
  marlix::set_memory_limit(marlix::memory_limit_from_env());
  std::cout << "Memory limit for statements: " << marlix::memory_limit() / (1024 * 1024) << " MiB ("
            << marlix::kMemoryLimitEnv << ")\n"
            << std::flush;

  // A name the file system cannot hold as a folder name is the name's
  // fault, like one outside the rules: refused before anything is made.
  if (const size_t limit = folder_name_limit(data_root); args.database.size() > limit)
    fail("Failed to open database: invalid database name " + marlix::single_quoted(args.database) +
             ": longer than " + std::to_string(limit) +
             " bytes, the most a folder name may have here",
         101);

  // Every connection holds a descriptor: idle sessions must not run out of
  // them at the usual soft limit of 1024.
  std::string not_raised;
  const uint64_t open_files = raise_open_file_limit(&not_raised);
  std::cout << "Open files: " << open_files << "\n" << std::flush;
  if (!not_raised.empty())
    std::cerr << "warning: cannot raise the limit of open files to its hard limit: " << not_raised
              << std::endl;

  // A port that is taken ends the start before it has made anything.
  auto ports = ServerHandle::reserve(bind_host, args.tds_port);
  if (!ports.ok()) fail("Failed to start server: " + ports.error(), 1);

  // Until the engine is open, the folders this start made are taken back on
  // failure; the engine takes back the files it wrote and the default
  // database, which it makes under a hidden name and puts in place whole.
  const fs::path made_from = first_missing(data_root);
  if (std::error_code ec = marlix::create_private_directories(data_root)) {
    remove_empty_folders(data_root, made_from);
    fail("Failed to create data directory " + data_dir.string() + ": " + ec.message(), 1);
  }

  auto engine =
      ServerEngine::open_root(data_root, args.database, args.tds_port, wire_token_from_env(),
                              admin_token_from_env(), tds_credentials_from_env());
  if (!engine.ok()) {
    remove_empty_folders(data_root, made_from);
    fail("Failed to open database: " + engine.error(), 101);
  }
  (*engine)->lock_timeout = lock_timeout_from_env();
  (*engine)->reopen_interval = reopen_interval_from_env();

  auto handle = ServerHandle::start(std::move(*ports), *engine, sessions());
  if (!handle.ok()) fail("Failed to start server: " + handle.error(), 1);
  if (!(*handle)->wire_is_loopback) {
    std::cerr << "warning: the JSON wire protocol has no TLS and its listener on " << bind_host
              << ":" << wire_port_for(args.tds_port)
              << " is not on a loopback address; its passwords and data travel "
              << "in clear text" << std::endl;
  }

  std::cout << "MarlixSQL TDS server listening on " << bind_host << ":" << args.tds_port << "\n"
            << "MarlixSQL wire server listening on " << bind_host << ":"
            << wire_port_for(args.tds_port) << "\n"
            << "Press Ctrl+C to stop.\n"
            << std::flush;

  int stop = 0;
  while (sigwait(&stop_signals, &stop) != 0) {
  }
  // Before the process ends: a refused commit still in a log that could not
  // be cut back must not come back at the next start.
  (*engine)->settle_failed_cuts_at_shutdown();
  // Ends as the signal always ended it.
  std::cout << std::flush;
  signal(stop, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  raise(stop);
  for (;;) pause();
}
