#include "server/wire/wire_batch.h"

#include <optional>
#include <variant>
#include <vector>

#include "catalog/names.h"
#include "common/reply_limit.h"
#include "executor/statement_stop.h"
#include "server/engine/statement_runner.h"
#include "server/security/authentication.h"
#include "server/security/roles_permissions.h"
#include "server/security/security_change.h"
#include "server/security/security_command.h"
#include "server/wire/wire_metadata.h"
#include "sql/parser.h"
#include "sql/statement_kinds.h"

namespace marlix::server {
namespace {

using sql::Statement;

WireResultSet statement_done() { return WireResultSet{{}, {}, 1}; }

WireResultSet database_result(const std::string& name) {
  return WireResultSet{{"database"}, {{name}}, 0};
}

// A role or permission of an existing login is stored under the login's
// stored name, however the command spells it.
WireAnswer run_security_command(const SecurityCommand& command, ServerEngine& engine,
                                const std::string& current_database) {
  // A change of several files left incomplete is completed first (or the
  // command refused, saying what completes it).
  if (Status settled = settle_security_change(engine.data_root); !settled.ok())
    return err(settled.error());
  Status done;
  if (const auto* role = std::get_if<SetDatabaseRoleCommand>(&command)) {
    done = set_database_role(engine.data_root, role->database,
                             stored_login_name(engine.logins, role->login), role->role);
  } else {
    const auto& p = std::get<SetObjectPermissionCommand>(command);
    done = set_object_permission(engine.data_root, p.state, p.permission, p.object,
                                 stored_login_name(engine.logins, p.login), current_database);
  }
  if (!done.ok()) return err(done.error());
  return statement_done();
}

Status run_login_statement(const Statement& s, ServerEngine& engine) {
  // As for a security command: also a retry of the change that was left
  // incomplete (which may now find nothing to do) completes it first.
  MARLIX_TRY(settle_security_change(engine.data_root));
  LoginAuthority authority(engine.data_root, engine.logins, engine.tds_credentials,
                           engine.wire_token);
  if (const auto* c = s.get_if<Statement::CreateLogin>())
    return authority.create_login(c->name, c->password, c->if_not_exists);
  if (const auto* d = s.get_if<Statement::DropLogin>())
    return authority.drop_login(d->name, d->if_exists);
  const auto& a = s.as<Statement::AlterLogin>();
  return authority.alter_login(a.name, a.action);
}

// One top-level statement; `result` is the batch result so far.
Status run_statement(Statement s, ServerEngine& engine, BatchContext& ctx, WireResultSet& result) {
  if (sql::kind_info(s).login) {
    // A stopped batch runs nothing further (the other statements see to it
    // in run_batch_statement); its open transaction is rolled back by the caller.
    MARLIX_TRY(executor::check_stop());
    MARLIX_TRY(check_statement_rights(s, ctx));
    MARLIX_TRY(run_login_statement(s, engine));
    // A login dropped, disabled (or changed otherwise) keeps no open session.
    engine.end_refused_sessions();
    result = statement_done();
    return {};
  }
  MARLIX_ASSIGN_OR_RETURN(outcome, run_batch_statement(std::move(s), engine, ctx));
  executor::ResultSet& r = outcome.result;
  switch (outcome.kind) {
    case StatementOutcome::Kind::kDatabase:
      result = statement_done();
      break;
    case StatementOutcome::Kind::kUse:
      result = database_result(ctx.current_database);
      break;
    case StatementOutcome::Kind::kRan:
      if (!r.columns.empty() || !r.rows.empty() || r.rows_affected != 0) {
        MARLIX_ASSIGN_OR_RETURN(text, wire_result_from(std::move(r)));
        result = std::move(text);
      }
      break;
  }
  return {};
}

// A transaction still open when the batch stops is undone as ROLLBACK would.
Status roll_back_leftover(ServerEngine& engine, BatchContext& ctx) {
  if (!ctx.transaction) return {};
  auto db = engine.get_database(ctx.current_database);
  if (!db.ok()) {
    // Nothing more can be done through a database that cannot be reached;
    // recovery undoes the uncommitted changes at its next open.
    ctx.transaction.reset();
    return err(db.error());
  }
  (void)rollback_open_transaction(ctx, **db);
  return {};
}

WireAnswer run_batch(std::vector<Statement> statements, ServerEngine& engine,
                     std::string& current_database, const StatementRights* rights) {
  BatchContext ctx;
  ctx.current_database = current_database;
  ctx.rights = rights;
  WireResultSet result;
  for (Statement& s : statements) {
    Status done = run_statement(std::move(s), engine, ctx, result);
    current_database = ctx.current_database;
    if (!done.ok()) {
      (void)roll_back_leftover(engine, ctx);
      return err(done.error());
    }
  }
  if (ctx.transaction) {
    MARLIX_TRY(roll_back_leftover(engine, ctx));
    return err(std::string("open transaction rolled back at end of batch"));
  }
  return result;
}

}  // namespace

namespace {

// The reply of `result`, whose column names `out` already holds.
Result<WireResultSet> fill_wire_result(WireResultSet out, const executor::ResultSet& result);

}  // namespace

Result<WireResultSet> wire_result_from(const executor::ResultSet& result) {
  WireResultSet out;
  out.columns = result.columns;
  return fill_wire_result(std::move(out), result);
}

Result<WireResultSet> wire_result_from(executor::ResultSet&& result) {
  WireResultSet out;
  out.columns = std::move(result.columns);
  return fill_wire_result(std::move(out), result);
}

namespace {

Result<WireResultSet> fill_wire_result(WireResultSet out, const executor::ResultSet& result) {
  out.rows_affected = result.rows_affected;
  out.rows.reserve(result.rows.size());
  // The reply's JSON text at the least: a quoted cell and its comma, a row's
  // brackets and comma (as wire_reply_text estimates it).
  std::size_t reply_bytes = 48;
  for (const auto& c : out.columns) reply_bytes += c.size() + 3;
  for (const auto& row : result.rows) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    reply_bytes += 3;
    // The row's list, block and cells, with the heap text of the long ones.
    std::uint64_t held = sizeof(cells) + 16 + row.size() * sizeof(std::string);
    for (const auto& v : row) {
      cells.push_back(v.is_null() ? std::string() : v.to_string());
      const std::size_t n = cells.back().size();
      reply_bytes += n + 3;
      if (n > 15) held += n + 1 + 16;
    }
    if (reply_bytes > kMaxReplyBytes) return err(std::string(kReplyTooLarge));
    MARLIX_TRY(out.memory.add(held));
    out.rows.push_back(std::move(cells));
  }
  return out;
}

}  // namespace

namespace {

// A security command, a dot-command or catalog view: its answer; none for a batch.
std::optional<WireAnswer> command_answer(std::string_view text, ServerEngine& engine,
                                         std::string& current_database) {
  if (auto command = parse_security_command(text)) {
    if (!command->ok()) return WireAnswer(err(command->error()));
    return run_security_command(**command, engine, current_database);
  }
  return execute_wire_metadata(text, engine, current_database);
}

}  // namespace

WireAnswer execute_wire_query(std::string_view text, ServerEngine& engine,
                              std::string& current_database, const StatementRights* rights) {
  if (auto answer = command_answer(text, engine, current_database)) return std::move(*answer);
  auto statements = sql::parse_batch(text);
  if (!statements.ok()) return err(statements.error());
  return run_batch(std::move(*statements), engine, current_database, rights);
}

WireAnswer execute_wire_query(std::string_view text, ServerEngine& engine,
                              std::string& current_database,
                              Result<std::vector<sql::Statement>> statements,
                              const StatementRights* rights) {
  if (auto answer = command_answer(text, engine, current_database)) return std::move(*answer);
  if (!statements.ok()) return err(statements.error());
  return run_batch(std::move(*statements), engine, current_database, rights);
}

}  // namespace marlix::server
