/*
 * Implements the two benchmark engines. MarlixEngine opens its directory through
 * recovery::open_database, passing a callback that rebuilds indexes, and runs parsed statements
 * through an Executor. SqliteEngine prepares and steps each statement with the sqlite3 C API. Each
 * engine's reopen drops its handle before opening again.
 */
#include "engines.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "executor/executor.h"
#include "sql/parser.h"

namespace marlix::bench {

namespace {

// Aborting instead of returning an error keeps a broken setup from ever producing a timing; every
// failure path in this file ends here.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = "/tmp/marlix_bench_XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so tmpl names the created directory only after
  // it succeeds.
  if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ec);
}

// ---------------------------------------------------------------------------

MarlixEngine::MarlixEngine(std::string dir) : dir_(std::move(dir)) { open(); }

void MarlixEngine::open() {
  // open_database calls this with the recovered database so indexes are rebuilt before it returns.
  auto rebuild = [](const recovery::OpenDatabase& d) {
    return executor::Executor(d.catalog, d.pool, d.wal, d.txn_manager).rebuild_indexes();
  };
  auto opened = recovery::open_database(dir_, rebuild);
  if (!opened.ok()) die("open " + dir_ + ": " + opened.error());
  db_ = std::move(*opened);
}

void MarlixEngine::reopen() {
  // The old OpenDatabase is destroyed before open() opens the same directory again.
  db_.reset();
  open();
}

uint64_t MarlixEngine::execute_all(const std::string& sql, txn::TxnHandle* shared) {
  auto stmts = sql::parse_batch(sql);
  if (!stmts.ok()) die(stmts.error());
  executor::Executor ex(db_->catalog, db_->pool, db_->wal, db_->txn_manager);
  uint64_t rows = 0;
  for (sql::Statement& stmt : *stmts) {
    txn::TxnHandle own;
    if (shared == nullptr) {
      auto t = db_->txn_manager->begin();
      if (!t.ok()) die(t.error());
      own = *t;
    }
    txn::TxnHandle& txn = shared != nullptr ? *shared : own;
    auto r = ex.execute(std::move(stmt), txn);
    if (!r.ok()) die(r.error());
    // Overwritten for each statement, so the result is the last statement's row count, and 0 for
    // an empty batch.
    rows = r->rows.size();
    if (shared == nullptr) {
      // Autocommit: each statement commits here; with a shared handle the caller commits instead.
      auto c = db_->txn_manager->commit(txn.txn_id, txn.last_lsn);
      if (!c.ok()) die(c.error());
    }
  }
  return rows;
}

uint64_t MarlixEngine::run(const std::string& sql) { return execute_all(sql, nullptr); }

void MarlixEngine::run_in_one_transaction(const std::string& sql) {
  auto t = db_->txn_manager->begin();
  if (!t.ok()) die(t.error());
  txn::TxnHandle txn = *t;
  // The row count is dropped; the commit below uses the handle as execute_all left it.
  execute_all(sql, &txn);
  auto c = db_->txn_manager->commit(txn.txn_id, txn.last_lsn);
  if (!c.ok()) die(c.error());
}

// ---------------------------------------------------------------------------

SqliteEngine::SqliteEngine(std::string dir) : path_(std::move(dir) + "/sqlite.db") { open(); }

SqliteEngine::~SqliteEngine() { close(); }

void SqliteEngine::open() {
  if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) die("sqlite3_open");
  run("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
}

void SqliteEngine::close() {
  // Nulling db_ makes a later close, such as the destructor's, do nothing.
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

void SqliteEngine::reopen() {
  close();
  open();
}

uint64_t SqliteEngine::run(const std::string& sql) {
  const char* tail = sql.c_str();
  uint64_t rows = 0;
  while (*tail != '\0') {
    sqlite3_stmt* stmt = nullptr;
    // Compiles one statement and moves tail to the rest; for "BEGIN; SELECT 1" the first pass
    // prepares BEGIN and leaves tail at " SELECT 1".
    if (sqlite3_prepare_v2(db_, tail, -1, &stmt, &tail) != SQLITE_OK) die(sqlite3_errmsg(db_));
    if (stmt == nullptr) break;  // only white space or comments were left
    // Reset per statement, so the result counts only the last statement's rows.
    rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ++rows;
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(db_));
    sqlite3_finalize(stmt);
  }
  return rows;
}

void SqliteEngine::run_in_one_transaction(const std::string& sql) {
  // Outside BEGIN and COMMIT each statement autocommits; between them, all statements of sql share
  // one transaction.
  run("BEGIN");
  run(sql);
  run("COMMIT");
}

}  // namespace marlix::bench
