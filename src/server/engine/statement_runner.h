// Statement execution for a session: the one place that decides what a
// parsed statement means for a session's batch. Transaction control, USE,
// CREATE/DROP DATABASE, variables, IF, blocks, EXEC and a SELECT without FROM
// are handled here; every other statement goes to the executor, inside the
// batch's open transaction or in one of its own (autocommit).
//
// Guarantees:
// - A statement that fails in the executor leaves none of its changes
//   visible: outside a transaction its own changes are rolled back, inside
//   one the whole transaction is; either way with compensation records, the
//   tables it redefined put back and the indexes rebuilt.
// - A rollback restores only the tables that the transaction itself
//   redefined; other sessions' committed definitions and rows stay.
// - Sessions are kept apart by the database's locks (database_locks.h): a
//   transaction holds the write lock from its first change until it ends,
//   an autocommit statement for the statement; a changing statement and every
//   rollback hold the statement lock exclusively, reading statements share
//   it. A statement that waits longer than the engine's lock time-out for the
//   write lock fails, and its transaction with it. A changing statement waits
//   for the write lock and then for the running statements (readers) within
//   that same time-out; past it, it fails having done nothing, and so does a
//   transaction it began changing (one with earlier changes stays open: its
//   undo would wait for the same readers). A rollback waits as long as it must.
// - A statement stops with an error when its session's stop check says so
//   (executor/statement_stop.h): undone as any failed statement, the undo
//   itself never stopped. A statement that ran to its end while the stop
//   came is undone too, never committed. Once stopped, no further statement
//   of the batch runs, COMMIT included: the step before each statement asks
//   the check and rolls the open transaction back.
// - A commit is acknowledged only once its Commit record is durable; the
//   locks are released before the sync, so commits of several sessions share
//   one. A commit that fails is undone in memory before the error returns.
// - While the database's log is unusable, reading statements run as usual
//   and every changing one fails at once with unusable_database_error
//   (device_failure.h); once an undo could not be finished even in memory,
//   every statement does. A statement the device fails otherwise (a page
//   it cannot read, a new page while pages cannot be written) gets
//   device_failure_error's text: the same, whichever statement it is.
// - The executor sees the batch's variables as literals in the tree.
// - CREATE and DROP DATABASE are refused while a transaction is open.
// - Every statement, at any depth (IF branches taken, blocks, dynamic SQL),
//   is checked against the batch's StatementRights right before it runs,
//   with the database it runs in; a refused statement does nothing.
// - IF branches, blocks and dynamic SQL texts run at most
//   sql::kMaxRunNesting deep; deeper is an error, not a crash.
// - Dynamic SQL that holds a login statement or does not parse is noted on
//   the batch's StatementRights (note_hidden_login_text) before it runs or
//   fails, so that the protocol masks the batch's log line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/schema.h"
#include "common/memory_charge.h"
#include "common/result.h"
#include "executor/result_set.h"
#include "server/engine/database_locks.h"
#include "server/engine/database_state.h"
#include "server/engine/server_expr.h"
#include "server/security/statement_rights.h"
#include "sql/ast.h"
#include "txn/txn_handle.h"

namespace marlix::server {

class ServerEngine;

// What one batch of one session carries from statement to statement. Created
// by the batch runner, shared by every nested statement, dropped at the end.
struct BatchContext {
  std::string current_database;
  std::optional<txn::TxnHandle> transaction;
  // Set before a write statement; cleared once its changes are persisted or
  // rolled back.
  bool written = false;
  // Schemas, as they were before the open transaction first redefined them,
  // of the tables it redefined that existed then; set at its first DDL.
  std::optional<std::vector<catalog::TableSchema>> catalog_snapshot;
  // Stored names of every table the open transaction redefined (created,
  // dropped, altered, truncated, indexed); what a rollback restores.
  std::vector<std::string> redefined_tables;
  // The write lock of the database the open transaction changed, taken at its
  // first change and released when it ends; empty otherwise. Dropping the
  // context (end of batch, end of session) releases it.
  WriteLock::Hold write_lock;
  Variables variables;
  // The share of the server's memory limit that `variables` hold; change
  // them through set_batch_variable and clear_batch_variables.
  MemoryCharge variables_memory;
  // What the request's login may run; every statement is checked here
  // before it runs. None: nothing is checked (the caller runs as the server).
  // Set by the protocol for one request; it must outlive the request's run.
  const StatementRights* rights = nullptr;
  // How many IF branches, blocks and dynamic SQL texts enclose the statement
  // running now.
  int nesting = 0;
  // How many of those are dynamic SQL texts.
  int dynamic_sql = 0;
};

// What one statement of a batch came to: a database created or dropped, a
// USE (ctx.current_database names the new one), or any other statement run.
// `result` is the statement's result in every case.
struct StatementOutcome {
  enum class Kind { kDatabase, kUse, kRan };
  Kind kind = Kind::kRan;
  executor::ResultSet result;
};

// The step around each top-level statement of a batch, the one both
// protocols take; they only encode its outcome. First ctx.rights is asked
// whether the statement may run in ctx.current_database. CREATE and DROP
// DATABASE run holding no database; USE changes ctx.current_database
// (refused in a transaction); any other statement, when it writes, first
// has an unusable current database reopened (unless the batch's transaction
// holds a write lock), then runs against the current database, with
// ctx.written set once that database is reached. Statements nested in
// blocks, IF branches and dynamic SQL take the same step, without the reopen.
// Sets the variable `name` (lower-cased, without "@") to `value`, counting
// what it holds against the server's memory limit: past the limit it fails
// with the limit's error and the variable keeps its old value.
Status set_batch_variable(BatchContext& ctx, std::string name, catalog::Value value);
// Drops every variable and gives back what they held.
void clear_batch_variables(BatchContext& ctx);

Result<StatementOutcome> run_batch_statement(sql::Statement stmt, ServerEngine& engine,
                                             BatchContext& ctx);

// The check of ctx.rights for `stmt` in ctx.current_database, which the step
// above makes before every statement; for a caller that runs a statement
// itself instead (the JSON batch's login statements).
Status check_statement_rights(const sql::Statement& stmt, const BatchContext& ctx);

// Runs one statement against `db`, the state of ctx.current_database.
Result<executor::ResultSet> execute_server_statement(sql::Statement stmt, ServerEngine& engine,
                                                     BatchContext& ctx, const DatabaseState& db);

// CREATE DATABASE and DROP DATABASE (sql::kind_info(stmt).database), which
// need no open database: a caller that holds the current database while
// dropping it would find it in use. Both are refused while the batch has a
// transaction open.
Result<executor::ResultSet> execute_database_statement(const sql::Statement& stmt,
                                                       ServerEngine& engine, BatchContext& ctx);

// Rolls back the batch's open transaction, if any: its changes undone from
// the log, its redefined tables restored, indexes rebuilt, state persisted,
// the write lock released. Used here and by the batch runners for a
// transaction left open at the end.
Status rollback_open_transaction(BatchContext& ctx, const DatabaseState& db);

// Saves the catalog file when the catalog changed since its last save, then
// writes the dirty pages; failures of either are not reported and never stop
// the other. Writes nothing while the database's log is unusable.
void persist_committed_state(const DatabaseState& db);

// The error of a statement that waited too long for `db`'s write lock.
std::string lock_timeout_message(const DatabaseState& db);
// The error of a changing statement that waited too long for the statements
// running on `db` (a reader's long query) to end.
std::string statements_running_message(const DatabaseState& db);

}  // namespace marlix::server
