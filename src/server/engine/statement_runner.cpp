// execute_server_statement and the transaction handling around the executor.
#include "server/engine/statement_runner.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <string>
#include <utility>

#include "catalog/names.h"
#include "common/allocation_account.h"
#include "common/ascii.h"
#include "common/quoted.h"
#include "executor/index_undo.h"
#include "executor/row_memory.h"
#include "executor/row_store.h"
#include "executor/statement_stop.h"
#include "server/engine/catalog_procedures.h"
#include "server/engine/device_failure.h"
#include "server/engine/server_engine.h"
#include "sql/parser.h"
#include "sql/statement_kinds.h"
#include "storage/buffer_pool.h"

namespace marlix::server {

using executor::ResultSet;
using sql::Statement;

namespace {

ResultSet empty_result() { return ResultSet{}; }
ResultSet done_result() { return ResultSet{{}, {}, 1}; }

ServerEvalContext eval_ctx(const DatabaseState& db, const ServerEngine& engine,
                           const BatchContext& ctx) {
  return ServerEvalContext{db, engine, ctx.current_database, ctx.variables};
}

// The table a definition statement redefines, as written; none for the rest.
std::optional<std::string> redefined_table(const Statement& s) {
  if (auto* x = s.get_if<Statement::CreateTable>()) return x->name;
  if (auto* x = s.get_if<Statement::DropTable>()) return x->name;
  if (auto* x = s.get_if<Statement::AlterTable>()) return x->table;
  if (auto* x = s.get_if<Statement::Truncate>()) return x->table;
  if (auto* x = s.get_if<Statement::CreateIndex>()) return x->table;
  if (auto* x = s.get_if<Statement::DropIndex>()) return x->table;
  return std::nullopt;
}

// Notes the table that `s` is about to redefine, with its schema as it is now
// when it exists, unless an earlier statement of the transaction did.
void note_redefinition(const Statement& s, const executor::Executor& ex,
                       std::vector<catalog::TableSchema>& before, std::vector<std::string>& names) {
  auto written = redefined_table(s);
  if (!written) return;
  auto current = ex.resolve_table(*written);
  const std::string stored = current ? current->name : *written;
  for (const std::string& n : names)
    if (ascii_iequals(n, stored)) return;
  names.push_back(stored);
  if (current) before.push_back(std::move(*current));
}

// What undo_from_log did: the rollback's outcome, and whether the indexes
// of the tables not redefined may disagree with the rows.
struct Undone {
  Status status;
  bool indexes_lost = false;
};

// Undoes one transaction from the log with compensation records, keeping the
// indexes of every table it did not redefine in step with the rows it put
// back: tables it did not touch are left alone. An undo that could not reach
// its pages has made the log unusable (TransactionManager::rollback): said
// here once, on standard error, since the database takes no changes until it
// is reopened.
Undone undo_from_log(const DatabaseState& db, const txn::TxnHandle& t,
                     const std::vector<std::string>& redefined) {
  const bool usable_before = !db.wal->failure();
  executor::IndexKeepingUndo undo(executor::RowStore::of(db.executor()), redefined);
  Status status = db.txn_manager->rollback(t.txn_id, t.last_lsn, undo);
  // The indexes follow the rows once all are back, each in key order: a
  // failed undo rebuilds them all instead.
  if (status.ok()) undo.finish_indexes();
  if (usable_before) {
    if (auto failure = db.wal->failure())
      std::cerr << "warning: database " << single_quoted(db.name)
                << " takes no changes until it is reopened: " << *failure << std::endl;
  }
  // A rollback that failed part way may have left the newest change's own
  // index upkeep half done.
  const bool lost = undo.lost() || !status.ok();
  return Undone{std::move(status), lost};
}

// Puts the catalog back after a rolled-back change and rebuilds the indexes
// of the tables it redefined (all of them when the undo lost track); the
// caller holds the write lock and the statement lock exclusively. Indexes
// that could not be rebuilt would answer with rows that are not there: the
// database then takes no changes and serves no reads until it is reopened.
void restore_after_rollback(const DatabaseState& db,
                            const std::vector<catalog::TableSchema>& before,
                            const std::vector<std::string>& redefined, bool indexes_lost) {
  // A rollback is never cut short, whatever stopped the statement before it.
  executor::StopScope unstoppable(nullptr);
  // The trees the transaction gave its redefined tables: the rebuild takes
  // their pages back with those of the trees restored.
  executor::RowStore::OldRoots old_roots;
  for (const std::string& name : redefined)
    if (auto now = db.catalog->get_table(name))
      for (const catalog::IndexInfo& idx : now->indexes)
        old_roots[catalog::table_key(now->name)].push_back(idx.root_page_id);
  if (!redefined.empty()) db.catalog->restore_tables(before, redefined);
  const executor::RowStore store = executor::RowStore::of(db.executor());
  Status rebuilt;
  if (indexes_lost)
    rebuilt = store.rebuild_indexes(old_roots);
  else if (!redefined.empty())
    rebuilt = store.rebuild_table_indexes(redefined, old_roots);
  if (rebuilt.ok()) return;
  const Error cause = rebuilt.error().with_message(
      "the indexes could not be rebuilt after an undo (" + rebuilt.error() + ")");
  db.wal->fail(cause);
  db.txn_manager->note_lost_undo(cause);
}

// Undoes the transaction, then puts back what it redefined. A failed undo
// writes no Abort record: the log, unusable now, keeps the transaction
// unended, so that the reopen's recovery finishes its undo.
Status undo_and_restore(const DatabaseState& db, const txn::TxnHandle& t,
                        const std::vector<catalog::TableSchema>& before,
                        const std::vector<std::string>& redefined) {
  Undone undone = undo_from_log(db, t, redefined);
  restore_after_rollback(db, before, redefined, undone.indexes_lost);
  return std::move(undone.status);
}

// What is left until `deadline`, none once it passed.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

Result<WriteLock::Hold> wait_for_write_lock(const DatabaseState& db,
                                            std::chrono::milliseconds timeout) {
  WriteLock::Hold hold = db.locks->write->acquire(std::chrono::milliseconds(0));
  if (hold) return hold;
  // A request that waits on another transaction holds no bytes of the
  // overdraft or of sa's room meanwhile, however many wait so: what it
  // holds moves within the limit, or it is refused now.
  if (Status held = hold_before_waiting(); !held.ok()) return err(held.error());
  hold = db.locks->write->acquire(timeout);
  if (!hold) return err(lock_timeout_message(db));
  return hold;
}

// Undoes the open transaction and ends it; the caller holds the write lock
// (when the transaction changed anything) and the statement lock exclusively.
Status undo_open_transaction_locked(BatchContext& ctx, const DatabaseState& db) {
  const txn::TxnHandle t = *ctx.transaction;
  ctx.transaction.reset();
  std::vector<catalog::TableSchema> before =
      ctx.catalog_snapshot ? std::move(*ctx.catalog_snapshot) : std::vector<catalog::TableSchema>{};
  std::vector<std::string> redefined = std::move(ctx.redefined_tables);
  ctx.catalog_snapshot.reset();
  ctx.redefined_tables.clear();
  Status undone = undo_and_restore(db, t, before, redefined);
  ctx.written = false;
  return undone;
}

// Undoes a transaction whose commit failed: its log is unusable then, so the
// undo is in memory only (TransactionManager::rollback), under the statement
// lock, with the tables it redefined put back.
void undo_failed_commit(const DatabaseState& db, const txn::TxnHandle& t,
                        const std::vector<catalog::TableSchema>& before,
                        const std::vector<std::string>& redefined) {
  StatementLock::Exclusive undoing(db.locks->statements);
  (void)undo_and_restore(db, t, before, redefined);
}

// The error of a failed write or commit: the database's state when the log
// is now unusable, what the device did when a page failed it, else the
// failure's own.
Error write_error(const DatabaseState& db, Error failure) {
  return device_failure_error(db, failure, /*wrote=*/true);
}

// Ends a rollback begun under the locks: persists, then lets other writers in.
void finish_rollback(BatchContext& ctx, const DatabaseState& db) {
  persist_committed_state(db);
  ctx.write_lock.release();
}

Status use_database(const Statement::Use& use, ServerEngine& engine, BatchContext& ctx) {
  if (ctx.transaction) return err("USE is not allowed inside an active transaction");
  MARLIX_ASSIGN_OR_RETURN(target, engine.get_database(use.database));
  ctx.current_database = target->name;
  return {};
}

// Once the batch was told to stop (its client went, an attention came, its
// session was ended), no further statement runs, COMMIT included: the open
// transaction is rolled back and the stop's reason returned. Before a COMMIT
// (`commits`) the check looks at the client now, so a stop asked for before
// it always wins.
Status stop_before_statement(ServerEngine& engine, BatchContext& ctx, bool commits) {
  Status go_on =
      commits && ctx.transaction ? executor::check_stop_before_commit() : executor::check_stop();
  if (go_on.ok()) return go_on;
  if (ctx.transaction) {
    if (auto db = engine.get_database(ctx.current_database); db.ok()) {
      (void)rollback_open_transaction(ctx, **db);
    } else {
      // Not reachable now: the next opening's recovery undoes the
      // transaction, which never committed.
      ctx.transaction.reset();
      ctx.write_lock.release();
    }
  }
  return go_on;
}

// A statement that ran to its end counts as stopped when its stop was asked
// for meanwhile (a loop that cannot fail, such as a sort, ended early), or
// is asked for now: the caller then undoes it as any failed statement, so
// nothing a stopped client was told failed is ever committed. Just before a
// commit (`commits`) the check looks at the client now.
void fail_if_stopped(Result<ResultSet>& r, bool commits = false) {
  if (!r.ok()) return;
  Status go_on = commits ? executor::check_stop_before_commit() : executor::check_stop();
  if (!go_on.ok()) r = err(std::move(go_on).error());
}

// The step around one statement of a batch. Inside a block (`top_level`
// false) the caller holds the current database, so no reopen may wait for it.
Result<StatementOutcome> run_step(Statement s, ServerEngine& engine, BatchContext& ctx,
                                  bool top_level) {
  using Kind = StatementOutcome::Kind;
  MARLIX_TRY(stop_before_statement(engine, ctx, s.is<Statement::Commit>()));
  MARLIX_TRY(check_statement_rights(s, ctx));
  if (sql::kind_info(s).database) {
    // Holds no database, so that dropping the current one is not refused
    // as in use by this very session.
    MARLIX_ASSIGN_OR_RETURN(r, execute_database_statement(s, engine, ctx));
    return StatementOutcome{Kind::kDatabase, std::move(r)};
  }
  if (const auto* use = s.get_if<Statement::Use>()) {
    MARLIX_TRY(use_database(*use, engine, ctx));
    return StatementOutcome{Kind::kUse, ResultSet{{"database"}, {}, 0}};
  }
  const bool writes = sql::is_write(s);
  // A write may bring back a database whose log failed; this thread holds
  // no reference to it here, so the reopen can wait for the others.
  const bool may_reopen = top_level && !ctx.write_lock;
  if (may_reopen && writes) engine.reopen_if_unusable(ctx.current_database);
  MARLIX_ASSIGN_OR_RETURN(db, engine.get_database(ctx.current_database));
  if (may_reopen && !writes && db->txn_manager->lost_undo()) {
    // One that lost an undo serves no reads: a read brings it back too,
    // once this reference is gone.
    db.reset();
    engine.reopen_if_unusable(ctx.current_database);
    MARLIX_ASSIGN_OR_RETURN(again, engine.get_database(ctx.current_database));
    db = std::move(again);
  }
  // Only once there is a database to write to: a statement that could not
  // reach one wrote nothing.
  if (writes) ctx.written = true;
  auto r = execute_server_statement(std::move(s), engine, ctx, *db);
  // Whichever statement meets a failing device, the client is told the same.
  if (!r.ok()) return err(device_failure_error(*db, r.error(), writes));
  return StatementOutcome{Kind::kRan, std::move(r).value()};
}

Status check_nesting(const BatchContext& ctx) {
  if (ctx.nesting < sql::kMaxRunNesting) return {};
  return err("IF, BEGIN ... END and dynamic SQL nested more than " +
             std::to_string(sql::kMaxRunNesting) + " levels deep");
}

// One level deeper for as long as it lives.
class NestingLevel {
 public:
  explicit NestingLevel(BatchContext& ctx) : ctx_(ctx) { ++ctx_.nesting; }
  ~NestingLevel() { --ctx_.nesting; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;

 private:
  BatchContext& ctx_;
};

// The statements of an IF branch, a block or a dynamic SQL text, one level
// deeper than the statement that holds them.
Result<ResultSet> run_block(std::vector<Statement> stmts, ServerEngine& engine, BatchContext& ctx) {
  MARLIX_TRY(check_nesting(ctx));
  NestingLevel level(ctx);
  ResultSet result = empty_result();
  for (Statement& s : stmts) {
    MARLIX_ASSIGN_OR_RETURN(outcome, run_step(std::move(s), engine, ctx, /*top_level=*/false));
    result = std::move(outcome.result);
  }
  return result;
}

// A statement that only reads: it shares the statement lock, so it never
// sees another session's statement half applied.
Result<ResultSet> run_reading_statement(Statement stmt, BatchContext& ctx,
                                        const DatabaseState& db) {
  if (db.txn_manager->lost_undo()) {
    if (ctx.transaction) (void)rollback_open_transaction(ctx, db);
    return err(*unusable_database_error(db));
  }
  executor::Executor& ex = db.executor();
  if (ctx.transaction) {
    Result<ResultSet> r = [&] {
      StatementLock::Shared reading(db.locks->statements);
      return ex.execute(std::move(stmt), *ctx.transaction);
    }();
    fail_if_stopped(r);
    if (r.ok()) return r;
    // A failed statement ends the transaction, as for a changing one.
    (void)rollback_open_transaction(ctx, db);
    return r;
  }
  MARLIX_ASSIGN_OR_RETURN(t, db.txn_manager->begin_reading());
  Result<ResultSet> r = [&] {
    StatementLock::Shared reading(db.locks->statements);
    return ex.execute(std::move(stmt), t);
  }();
  fail_if_stopped(r);
  // It logged nothing, so either end writes nothing.
  if (!r.ok()) {
    (void)db.txn_manager->abort(t.txn_id, t.last_lsn);
    return r;
  }
  MARLIX_TRY(db.txn_manager->end_reading(t));
  return r;
}

// A changing statement inside the open transaction, which keeps the write
// lock from here until it ends. A failure rolls the whole transaction back
// before any reader sees the statement's partial changes.
Result<ResultSet> run_changing_in_transaction(Statement stmt, ServerEngine& engine,
                                              BatchContext& ctx, const DatabaseState& db) {
  if (ctx.write_lock && !ctx.write_lock.holds(*db.locks->write)) {
    (void)rollback_open_transaction(ctx, db);
    return err("a transaction cannot change more than one database");
  }
  // One time-out covers both waits: for the write lock, then for the
  // statements running on the database.
  const auto deadline = std::chrono::steady_clock::now() + engine.lock_timeout;
  const bool first_change = !ctx.write_lock;
  if (!ctx.write_lock) {
    auto hold = wait_for_write_lock(db, engine.lock_timeout);
    if (!hold.ok()) {
      (void)rollback_open_transaction(ctx, db);
      return err(hold.error());
    }
    ctx.write_lock = std::move(*hold);
  }
  executor::Executor& ex = db.executor();
  Result<ResultSet> r = err(std::string());
  {
    StatementLock::Exclusive writing(db.locks->statements, time_left(deadline));
    if (!writing.owns()) {
      // Nothing of the statement ran. A transaction that had changed nothing
      // ends with it, as after a wait for the write lock; one with changes
      // stays open, since undoing them would wait for the same statements.
      if (first_change) {
        ctx.write_lock.release();
        (void)rollback_open_transaction(ctx, db);
      }
      return err(statements_running_message(db));
    }
    if (sql::is_ddl(stmt)) {
      if (!ctx.catalog_snapshot) ctx.catalog_snapshot.emplace();
      note_redefinition(stmt, ex, *ctx.catalog_snapshot, ctx.redefined_tables);
    }
    r = ex.execute(std::move(stmt), *ctx.transaction);
    fail_if_stopped(r);
    if (r.ok()) return r;
    (void)undo_open_transaction_locked(ctx, db);
  }
  finish_rollback(ctx, db);
  return r;
}

// A changing statement in a transaction of its own: the write lock for the
// statement, released once the Commit record is appended; the client hears
// success only after the sync that makes it durable.
Result<ResultSet> run_changing_autocommit(Statement stmt, ServerEngine& engine,
                                          const DatabaseState& db) {
  // One time-out covers both waits, as in a transaction.
  const auto deadline = std::chrono::steady_clock::now() + engine.lock_timeout;
  MARLIX_ASSIGN_OR_RETURN(hold, wait_for_write_lock(db, engine.lock_timeout));
  MARLIX_ASSIGN_OR_RETURN(t, db.txn_manager->begin());
  executor::Executor& ex = db.executor();
  std::vector<catalog::TableSchema> before;
  std::vector<std::string> redefined;
  Result<ResultSet> r = err(std::string());
  {
    StatementLock::Exclusive writing(db.locks->statements, time_left(deadline));
    if (!writing.owns()) {
      // It logged nothing, so its end writes nothing.
      (void)db.txn_manager->abort(t.txn_id, t.last_lsn);
      return err(statements_running_message(db));
    }
    if (sql::is_ddl(stmt)) note_redefinition(stmt, ex, before, redefined);
    r = ex.execute(std::move(stmt), t);
    fail_if_stopped(r, /*commits=*/true);
    if (!r.ok()) {
      // The statement's partial changes must not stay: undo them as ROLLBACK does.
      (void)undo_and_restore(db, t, before, redefined);
    }
  }
  if (!r.ok()) {
    persist_committed_state(db);
    return r;
  }
  auto commit_lsn = db.txn_manager->append_commit(t.txn_id, t.last_lsn);
  if (!commit_lsn.ok()) {
    undo_failed_commit(db, t, before, redefined);
    return err(write_error(db, commit_lsn.error()));
  }
  hold.release();
  if (auto finished = db.txn_manager->finish_commit(t.txn_id, *commit_lsn); !finished.ok()) {
    // Another writer may have changed pages since; its own commit fails on
    // the same log and undoes its changes first, under the write lock.
    WriteLock::Hold again = db.locks->write->acquire(engine.lock_timeout);
    undo_failed_commit(db, t, before, redefined);
    return err(write_error(db, finished.error()));
  }
  persist_committed_state(db);
  return r;
}

// A statement for the executor: in the open transaction, or autocommit.
Result<ResultSet> run_in_executor(Statement stmt, ServerEngine& engine, BatchContext& ctx,
                                  const DatabaseState& db) {
  // The values copied into the tree count for as long as the statement runs.
  MemoryCharge copies;
  MARLIX_TRY(bind_variables(stmt, ctx.variables, &copies));
  // Statements that change rows or the catalog take the write lock and hold
  // the statement lock exclusively.
  if (!sql::kind_info(stmt).changes_tables) return run_reading_statement(std::move(stmt), ctx, db);
  const bool other_database = ctx.write_lock && !ctx.write_lock.holds(*db.locks->write);
  if (auto unusable = unusable_database_error(db); unusable && !other_database) {
    // Nothing to try: the statement would fail at its first log record.
    if (ctx.transaction) (void)rollback_open_transaction(ctx, db);
    ctx.written = false;
    return err(*unusable);
  }
  Result<ResultSet> r = ctx.transaction
                            ? run_changing_in_transaction(std::move(stmt), engine, ctx, db)
                            : run_changing_autocommit(std::move(stmt), engine, db);
  if (!ctx.transaction) ctx.written = false;
  if (!r.ok()) return err(write_error(db, r.error()));
  return r;
}

// No clause besides the list and WHERE: answered here; anything more goes to
// the executor, which runs every clause over its one row.
bool is_plain_select_list(const sql::SelectStmt& q) {
  return !q.from && q.joins.empty() && q.group_by.empty() && !q.having && q.order_by.empty() &&
         !q.top && !q.limit && !q.offset && !q.top_variable && !q.limit_variable &&
         !q.offset_variable && q.ctes.empty() && q.set_ops.empty() && !q.distinct;
}

// A SELECT without FROM whose only clauses are the list and WHERE.
Result<ResultSet> run_select_without_from(const sql::SelectStmt& q, const ServerEvalContext& ev) {
  ResultSet rs;
  for (size_t i = 0; i < q.items.size(); ++i) {
    const auto* item = std::get_if<sql::SelectItem::Expr>(&q.items[i].node);
    if (!item) return err("wildcard without FROM");
    if (item->alias) {
      rs.columns.push_back(*item->alias);
    } else if (const auto* c = item->expr.get_if<sql::Expr::Column>()) {
      rs.columns.push_back(c->name);
    } else if (const auto* f = item->expr.get_if<sql::Expr::Function>()) {
      rs.columns.push_back(f->name);
    } else {
      rs.columns.push_back("col" + std::to_string(i));
    }
  }
  if (q.where_clause) {
    MARLIX_ASSIGN_OR_RETURN(keep, eval_server_expr(*q.where_clause, ev));
    if (!value_truth(keep)) return rs;
  }
  catalog::Row row;
  for (const auto& item : q.items) {
    MARLIX_ASSIGN_OR_RETURN(v,
                            eval_server_expr(std::get<sql::SelectItem::Expr>(item.node).expr, ev));
    // Each value counts as it is kept: a list of copies of a long variable
    // stops at the memory limit.
    MARLIX_TRY(rs.memory.add(sizeof(catalog::Value) + executor::value_heap_bytes(v)));
    row.push_back(std::move(v));
  }
  rs.rows.push_back(std::move(row));
  return rs;
}

// "[master].dbo.SP_TABLES" -> "sp_tables".
std::string procedure_key(std::string_view written) {
  std::string name;
  for (char c : written)
    if (c != '[' && c != ']') name += c;
  if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
  return ascii_lower(name);
}

Result<ResultSet> run_execute(Statement stmt, ServerEngine& engine, BatchContext& ctx,
                              const DatabaseState& db) {
  const auto& ex = stmt.as<Statement::Execute>();
  if (ex.procedure == "@dynamic") {
    if (ex.args.empty()) return err("EXEC dynamic SQL requires an expression");
    // Refused before its text is even built or parsed.
    MARLIX_TRY(check_nesting(ctx));
    MARLIX_ASSIGN_OR_RETURN(v, eval_server_expr(ex.args.front(), eval_ctx(db, engine, ctx)));
    if (v.kind() != catalog::ValueKind::Text)
      return err("EXEC dynamic SQL expression must evaluate to text");
    auto stmts = sql::parse_batch(v.as_text());
    if (!stmts.ok()) {
      if (ctx.rights) ctx.rights->note_hidden_login_text();
      return ::marlix::err(std::move(stmts).error());
    }
    ++ctx.dynamic_sql;
    Result<ResultSet> r = run_block(std::move(*stmts), engine, ctx);
    --ctx.dynamic_sql;
    return r;
  }
  const std::string key = procedure_key(ex.procedure);
  if (key == "sp_tables") return tds_sp_tables_result(db);
  if (key == "sp_columns" || key == "sp_columns_100") return tds_sp_columns_result(db);
  if (key == "sp_schemata") return tds_sp_schemata_result(db.name);
  if (key == "sp_databases") return tds_sp_databases_result(engine);
  if (key == "sp_server_info") return tds_sp_server_info_result();
  static const char* const kSilent[] = {"sp_help",
                                        "sp_helptext",
                                        "sp_reset_connection",
                                        "sp_tablecollations_100",
                                        "sp_describe_first_result_set",
                                        "sp_describe_undeclared_parameters"};
  for (const char* s : kSilent)
    if (key == s) return empty_result();
  return run_in_executor(std::move(stmt), engine, ctx, db);
}

}  // namespace

Status check_statement_rights(const Statement& stmt, const BatchContext& ctx) {
  if (!ctx.rights) return {};
  if (ctx.dynamic_sql > 0 && sql::kind_info(stmt).login) ctx.rights->note_hidden_login_text();
  return ctx.rights->check(stmt, ctx.current_database);
}

namespace {

// A variable's entry: its hash node, name and value.
std::uint64_t variable_bytes(const std::string& name, const catalog::Value& value) {
  return 64 + name.size() + executor::value_heap_bytes(value);
}

}  // namespace

Status set_batch_variable(BatchContext& ctx, std::string name, catalog::Value value) {
  auto it = ctx.variables.find(name);
  const std::uint64_t before = it == ctx.variables.end() ? 0 : variable_bytes(name, it->second);
  const std::uint64_t after = variable_bytes(name, value);
  if (after > before) {
    if (Status taken = ctx.variables_memory.add(after - before); !taken.ok()) {
      ctx.variables_memory.remove(after - before);
      return taken;
    }
  } else {
    ctx.variables_memory.remove(before - after);
  }
  if (it == ctx.variables.end())
    ctx.variables.emplace(std::move(name), std::move(value));
  else
    it->second = std::move(value);
  return {};
}

void clear_batch_variables(BatchContext& ctx) {
  ctx.variables.clear();
  ctx.variables_memory.release();
}

Result<StatementOutcome> run_batch_statement(Statement stmt, ServerEngine& engine,
                                             BatchContext& ctx) {
  return run_step(std::move(stmt), engine, ctx, /*top_level=*/true);
}

Result<ResultSet> execute_database_statement(const Statement& stmt, ServerEngine& engine,
                                             BatchContext& ctx) {
  // Another database's files must never be created or removed while this
  // batch's transaction (and its log) is open.
  if (const auto* c = stmt.get_if<Statement::CreateDatabase>()) {
    if (ctx.transaction) return err("CREATE DATABASE is not allowed inside an active transaction");
    MARLIX_TRY(engine.create_database(c->name, c->if_not_exists));
    return done_result();
  }
  const auto& d = stmt.as<Statement::DropDatabase>();
  if (ctx.transaction) return err("DROP DATABASE is not allowed inside an active transaction");
  MARLIX_TRY(engine.drop_database(d.name, d.if_exists));
  if (ascii_iequals(d.name, ctx.current_database)) ctx.current_database = engine.default_database;
  return done_result();
}

void persist_committed_state(const DatabaseState& db) {
  // Nothing is written while the log is unusable: the catalog in memory may
  // hold an undo the log could not record.
  if (db.wal->failure()) return;
  (void)db.catalog->save_to_file_if_changed(db.catalog_path.string());
  (void)db.pool->flush_all();
}

Status rollback_open_transaction(BatchContext& ctx, const DatabaseState& db) {
  if (!ctx.transaction) {
    ctx.write_lock.release();
    return {};
  }
  if (!ctx.write_lock) {
    // It changed nothing: there is nothing to undo or restore, and no lock to take.
    const txn::TxnHandle t = *ctx.transaction;
    ctx.transaction.reset();
    ctx.catalog_snapshot.reset();
    ctx.redefined_tables.clear();
    ctx.written = false;
    return undo_from_log(db, t, {}).status;
  }
  Status undone;
  {
    StatementLock::Exclusive undoing(db.locks->statements);
    undone = undo_open_transaction_locked(ctx, db);
  }
  finish_rollback(ctx, db);
  return undone;
}

std::string lock_timeout_message(const DatabaseState& db) {
  return "lock wait timed out on database " + single_quoted(db.name) +
         ": another session's transaction holds it";
}

std::string statements_running_message(const DatabaseState& db) {
  return "lock wait timed out on database " + single_quoted(db.name) +
         ": another session's statement is still running";
}

Result<ResultSet> execute_server_statement(Statement stmt, ServerEngine& engine, BatchContext& ctx,
                                           const DatabaseState& db) {
  using S = Statement;
  if (stmt.is<S::BeginTransaction>()) {
    if (ctx.transaction) return err("transaction already active");
    MARLIX_ASSIGN_OR_RETURN(t, db.txn_manager->begin());
    ctx.transaction = t;
    ctx.catalog_snapshot.reset();
    ctx.redefined_tables.clear();
    return empty_result();
  }
  if (stmt.is<S::Commit>()) {
    if (!ctx.transaction) return err("COMMIT without active transaction");
    const txn::TxnHandle t = *ctx.transaction;
    ctx.transaction.reset();
    // A failed commit is undone in memory, with the tables it redefined put back.
    auto fail_commit = [&](const Error& failure) -> Result<ResultSet> {
      std::vector<catalog::TableSchema> before = ctx.catalog_snapshot
                                                     ? std::move(*ctx.catalog_snapshot)
                                                     : std::vector<catalog::TableSchema>{};
      undo_failed_commit(db, t, before, ctx.redefined_tables);
      ctx.write_lock.release();
      ctx.written = false;
      ctx.catalog_snapshot.reset();
      ctx.redefined_tables.clear();
      return err(write_error(db, failure));
    };
    // Others may write once the Commit record is in the log: a later commit
    // never becomes durable before this one.
    auto commit_lsn = db.txn_manager->append_commit(t.txn_id, t.last_lsn);
    if (!commit_lsn.ok()) return fail_commit(commit_lsn.error());
    ctx.write_lock.release();
    if (auto finished = db.txn_manager->finish_commit(t.txn_id, *commit_lsn); !finished.ok()) {
      // As for an autocommit statement: a writer that came in meanwhile
      // undoes its own changes first.
      ctx.write_lock = db.locks->write->acquire(engine.lock_timeout);
      return fail_commit(finished.error());
    }
    if (ctx.written || ctx.catalog_snapshot) persist_committed_state(db);
    ctx.written = false;
    ctx.catalog_snapshot.reset();
    ctx.redefined_tables.clear();
    return empty_result();
  }
  if (stmt.is<S::Rollback>()) {
    if (!ctx.transaction) return err("ROLLBACK without active transaction");
    if (Status undone = rollback_open_transaction(ctx, db); !undone.ok())
      return err(write_error(db, undone.error()));
    return empty_result();
  }
  if (const auto* u = stmt.get_if<S::Use>()) {
    MARLIX_TRY(use_database(*u, engine, ctx));
    return ResultSet{{"database"}, {}, 0};
  }
  if (sql::kind_info(stmt).database) return execute_database_statement(stmt, engine, ctx);
  if (const auto* s = stmt.get_if<S::SetVar>()) {
    MARLIX_ASSIGN_OR_RETURN(v, eval_server_expr(s->value, eval_ctx(db, engine, ctx)));
    MARLIX_TRY(set_batch_variable(ctx, ascii_lower(s->name), std::move(v)));
    return empty_result();
  }
  if (const auto* d = stmt.get_if<S::Declare>()) {
    catalog::Value v;
    if (d->value) {
      MARLIX_ASSIGN_OR_RETURN(x, eval_server_expr(*d->value, eval_ctx(db, engine, ctx)));
      v = std::move(x);
    }
    MARLIX_TRY(set_batch_variable(ctx, ascii_lower(d->name), std::move(v)));
    return empty_result();
  }
  if (auto* i = stmt.get_if<S::If>()) {
    MARLIX_ASSIGN_OR_RETURN(cond, eval_server_expr(i->condition, eval_ctx(db, engine, ctx)));
    return run_block(value_truth(cond) ? std::move(i->then_branch) : std::move(i->else_branch),
                     engine, ctx);
  }
  if (auto* b = stmt.get_if<S::Block>()) return run_block(std::move(b->statements), engine, ctx);
  if (stmt.is<S::Execute>()) return run_execute(std::move(stmt), engine, ctx, db);
  if (const auto* q = stmt.get_if<S::Select>(); q && !q->from) {
    if (is_plain_select_list(*q)) return run_select_without_from(*q, eval_ctx(db, engine, ctx));
  }
  return run_in_executor(std::move(stmt), engine, ctx, db);
}

}  // namespace marlix::server
