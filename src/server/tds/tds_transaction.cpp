/*
 * Answers transaction-manager requests by running BEGIN TRANSACTION, COMMIT or ROLLBACK through
 * the server's statement runner, in a BatchContext that the session keeps in transaction_context
 * between requests. handle_transaction_manager parses the request, hands it to begin or finish,
 * and builds the answer from their ENVCHANGE tokens followed by a DONE or an error.
 * transaction_descriptor rises by one at each begin and is echoed by the COMMIT or ROLLBACK that
 * ends it. abandon_session_transaction rolls back whatever is still open when the session ends.
 */
#include "server/tds/tds_transaction.h"

#include <string>
#include <string_view>

#include "server/engine/server_engine.h"
#include "server/engine/statement_runner.h"
#include "server/tds/codec/tokens.h"
#include "server/tds/codec/transaction_request.h"
#include "sql/parser.h"

namespace marlix::server {
namespace {

// Runs one transaction-control statement in the session's context.
Status run_control(std::string_view text, ServerEngine& engine, BatchContext& ctx) {
  // The statement runs against the context's current database, which is looked up anew on each
  // call; a failed lookup returns its error unchanged.
  auto db = engine.get_database(ctx.current_database);
  if (!db.ok()) return err(db.error());
  auto statements = sql::parse_batch(text);
  // The text must parse to exactly one statement: none or two both fail with "cannot run" and the
  // text.
  if (!statements.ok() || statements->size() != 1) return err("cannot run " + std::string(text));
  auto r = execute_server_statement(std::move((*statements)[0]), engine, ctx, **db);
  if (!r.ok()) return err(r.error());
  return {};
}

// The session's transaction context goes, and with it any refusal.
void end_transaction(TdsSessionState& session) {
  session.transaction_context.reset();
  session.transaction_rolled_back = false;
}

// BEGIN TRANSACTION in a fresh session context; appends its ENVCHANGE.
Status begin(ServerEngine& engine, TdsSessionState& session, tds::Bytes& answer) {
  BatchContext ctx;
  ctx.current_database = session.current_database;
  MARLIX_TRY(run_control("BEGIN TRANSACTION", engine, ctx));
  // The session's context is replaced only once BEGIN has succeeded; a failed BEGIN leaves the
  // session as it was.
  session.transaction_context = std::move(ctx);
  session.transaction_rolled_back = false;
  // Each begin raises the descriptor by one, and finish reports the current value, so a COMMIT or
  // ROLLBACK carries the same number as the BEGIN it ends.
  session.transaction_descriptor += 1;
  tds::append(answer, tds::tok_envchange_transaction(tds::kEnvBeginTransaction,
                                                     session.transaction_descriptor));
  return {};
}

// COMMIT or ROLLBACK of the session's transaction; appends its ENVCHANGE.
// A transaction that a failed statement already rolled back can only be
// rolled back: committing it is refused. Either ends the refusal of
// statements that followed.
Status finish(bool commit, ServerEngine& engine, TdsSessionState& session, tds::Bytes& answer) {
  const bool open = session.transaction_context && session.transaction_context->transaction;
  // A COMMIT with nothing open still clears the context and the rolled-back flag; the flag only
  // chooses which error message is returned.
  if (commit && !open) {
    const bool after_error = session.transaction_rolled_back;
    end_transaction(session);
    if (after_error)
      return err(
          "COMMIT failed: the transaction was rolled back after an error; nothing of it was "
          "committed");
    return err("COMMIT failed: the transaction is no longer open");
  }
  if (open) {
    BatchContext& ctx = *session.transaction_context;
    Status done = run_control(commit ? "COMMIT" : "ROLLBACK", engine, ctx);
    // A change of database made inside the transaction outlives it: the session takes the
    // context's database before the context is dropped.
    session.current_database = ctx.current_database;
    // The context is dropped before the status is checked, so a failed COMMIT or ROLLBACK still
    // ends the transaction.
    end_transaction(session);
    MARLIX_TRY(std::move(done));
  }
  // A ROLLBACK with no open transaction also reaches here and succeeds, with its ENVCHANGE.
  end_transaction(session);
  tds::append(answer, tds::tok_envchange_transaction(
                          commit ? tds::kEnvCommitTransaction : tds::kEnvRollbackTransaction,
                          session.transaction_descriptor));
  return {};
}

}  // namespace

tds::Bytes handle_transaction_manager(std::span<const uint8_t> payload, ServerEngine& engine,
                                      TdsSessionState& session) {
  auto req = tds::parse_transaction_request(payload);
  if (!req.ok()) return tds::build_error_response("transaction request: " + req.error());
  tds::Bytes answer;
  Status done;
  switch (req->type) {
    case tds::kTmBegin:
      if (session.transaction_context && session.transaction_context->transaction) {
        return tds::build_error_response("a transaction is already open");
      }
      done = begin(engine, session, answer);
      break;
    case tds::kTmCommit:
    case tds::kTmRollback:
      done = finish(req->type == tds::kTmCommit, engine, session, answer);
      // With begin_again, a new transaction starts only after the old one ended without error, and
      // its ENVCHANGE follows in the same answer.
      if (done.ok() && req->begin_again) done = begin(engine, session, answer);
      break;
    default:
      return tds::build_error_response("unsupported transaction request " +
                                       std::to_string(req->type));
  }
  // The ENVCHANGE tokens already appended stay ahead of the error. For example, if the COMMIT
  // succeeds and the begin-again fails, the client gets the commit's ENVCHANGE and then the error.
  if (!done.ok()) {
    tds::append(answer, tds::build_error_response(done.error()));
    return answer;
  }
  tds::append(answer, tds::tok_done(tds::kDoneMore, tds::kCmdNone, 0));
  return answer;
}

void abandon_session_transaction(ServerEngine& engine, TdsSessionState& session) {
  if (!session.transaction_context || !session.transaction_context->transaction) return;
  BatchContext& ctx = *session.transaction_context;
  // If the database is gone, the rollback is skipped, but the context is still cleared.
  if (auto db = engine.get_database(ctx.current_database); db.ok())
    (void)rollback_open_transaction(ctx, **db);
  end_transaction(session);
}

}  // namespace marlix::server
