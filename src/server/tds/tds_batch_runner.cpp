// execute_batch_for_session: GO pieces, probes, statements, end-of-batch rollback.
#include "server/tds/tds_batch_runner.h"

#include <cctype>
#include <utility>

#include "common/allocation_account.h"
#include "common/ascii.h"
#include "common/reply_limit.h"
#include "executor/statement_stop.h"
#include "server/engine/catalog_rows.h"
#include "server/engine/catalog_views.h"
#include "server/engine/statement_runner.h"
#include "server/tds/codec/tokens.h"
#include "server/tds/tds_probes.h"
#include "sql/statement_kinds.h"

namespace marlix::server {
namespace {

using sql::Statement;

bool is_go_line(std::string_view line) {
  const std::string_view t = ascii_trim(line);
  return t.size() == 2 && (t[0] == 'g' || t[0] == 'G') && (t[1] == 'o' || t[1] == 'O');
}

uint16_t current_command(const Statement& s) {
  switch (sql::kind_info(s).row_command) {
    case sql::RowCommand::kInsert:
      return tds::kCmdInsert;
    case sql::RowCommand::kUpdate:
      return tds::kCmdUpdate;
    case sql::RowCommand::kDelete:
      return tds::kCmdDelete;
    case sql::RowCommand::kNone:
      break;
  }
  return tds::kCmdNone;
}

// The tokens of one statement of a piece. With `rolled_back` (a driver's
// transaction), a failure that ended the open transaction sets it.
tds::Bytes run_statement(Statement stmt, ServerEngine& engine, BatchContext& ctx,
                         bool* rolled_back) {
  const uint16_t command = current_command(stmt);
  const bool was_open = ctx.transaction.has_value();
  auto outcome = run_batch_statement(std::move(stmt), engine, ctx);
  if (!outcome.ok()) {
    if (rolled_back && was_open && !ctx.transaction) *rolled_back = true;
    return tds::build_error_response(outcome.error());
  }
  switch (outcome->kind) {
    case StatementOutcome::Kind::kDatabase:
      return tds::tok_done(tds::kDoneMore, tds::kCmdNone, 1);
    case StatementOutcome::Kind::kUse:
      return tds::tok_done(tds::kDoneMore, tds::kCmdNone, 0);
    case StatementOutcome::Kind::kRan:
      break;
  }
  return tds::result_set_to_tds(outcome->result, command);
}

// The answer of a probe or a catalog view for the piece, if it has one.
std::optional<tds::Bytes> canned_answer(const TdsPiece& piece, ServerEngine& engine,
                                        const BatchContext& ctx) {
  auto db = engine.get_database(ctx.current_database);
  if (!db.ok()) return std::nullopt;
  if (auto probe = tds_compat_response(piece, **db, engine, ctx.current_database)) return probe;
  if (auto view = information_schema_wire_result(piece.text(), **db, engine))
    return tds::result_set_to_tds(information_schema_result_set(*view), tds::kCmdNone);
  return std::nullopt;
}

// `rolled_back`: as for run_statement; while it is set, nothing of the piece
// runs and each statement answers the refusal.
void run_piece(TdsPiece& piece, ServerEngine& engine, BatchContext& ctx, tds::Bytes& answer,
               bool* rolled_back) {
  auto refused = [&] { return rolled_back && *rolled_back; };
  if (!refused()) {
    if (auto canned = canned_answer(piece, engine, ctx)) {
      tds::append(answer, *canned);
      return;
    }
  }
  auto statements = piece.take_statements();
  if (!statements.ok()) {
    tds::append(answer, tds::build_error_response(refused() ? kDriverTransactionRolledBack
                                                            : std::string(statements.error())));
    return;
  }
  for (Statement& s : *statements) {
    if (refused()) {
      tds::append(answer, tds::build_error_response(kDriverTransactionRolledBack));
      continue;
    }
    tds::Bytes tokens = run_statement(std::move(s), engine, ctx, rolled_back);
    // The batch's answer is sent once it is whole: statements whose answers
    // together pass what one reply may carry get the error in place of theirs.
    if (answer.size() + tokens.size() > kMaxReplyBytes)
      tokens = tds::build_error_response(kReplyTooLarge);
    // The first answer is taken over, not copied: a long one is not held twice.
    if (answer.empty())
      answer = std::move(tokens);
    else
      tds::append(answer, tokens);
    if (executor::stop_reason()) return;  // the batch ends with the stopped statement
  }
}

// Each piece in turn, until a statement is stopped or the request holds
// more memory than it may (answers of pieces that run no statement, such
// as parse errors, pass no stop check).
void run_pieces(std::vector<TdsPiece>& pieces, ServerEngine& engine, BatchContext& ctx,
                tds::Bytes& answer, bool* rolled_back) {
  for (TdsPiece& piece : pieces) {
    if (auto refusal = current_request_refusal()) {
      tds::append(answer, tds::build_error_response(*refusal));
      return;
    }
    run_piece(piece, engine, ctx, answer, rolled_back);
    if (executor::stop_reason()) return;
  }
}

}  // namespace

namespace {

// Whether `text` holds "go" in some letter case.
bool holds_go(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if ((text[i] | 0x20) == 'g' && (text[i + 1] | 0x20) == 'o') return true;
  return false;
}

}  // namespace

std::vector<std::string> split_go_pieces(std::string_view batch) {
  std::vector<std::string> pieces;
  // Without a GO line and a carriage return, the lines joined again are the
  // batch itself: one piece, trimmed.
  if (batch.find('\r') == std::string_view::npos && !holds_go(batch)) {
    const std::string_view t = ascii_trim(batch);
    if (!t.empty()) pieces.emplace_back(t);
    return pieces;
  }
  std::string current;
  auto close_piece = [&] {
    const std::string_view t = ascii_trim(current);
    if (!t.empty()) pieces.emplace_back(t);
    current.clear();
  };
  size_t at = 0;
  // A request past its memory stops cutting: its caller answers the refusal.
  while (at < batch.size() && !current_request_refusal()) {
    size_t end = batch.find('\n', at);
    const size_t next = end == std::string_view::npos ? batch.size() : end + 1;
    if (end == std::string_view::npos) end = batch.size();
    std::string_view line = batch.substr(at, end - at);
    if (!line.empty() && line.back() == '\r' && end < batch.size()) line.remove_suffix(1);
    if (is_go_line(line)) {
      close_piece();
    } else {
      current.append(line);
      current += '\n';
    }
    at = next;
  }
  close_piece();
  return pieces;
}

std::vector<TdsPiece> tds_pieces(std::string_view batch) {
  std::vector<TdsPiece> pieces;
  for (std::string& text : split_go_pieces(batch)) {
    if (current_request_refusal()) break;  // the caller answers the refusal
    pieces.emplace_back(std::move(text));
  }
  return pieces;
}

tds::Bytes execute_batch_for_session(std::string_view batch, ServerEngine& engine,
                                     std::string& current_database, const StatementRights* rights) {
  std::vector<TdsPiece> pieces = tds_pieces(batch);
  if (auto refusal = current_request_refusal()) {
    tds::Bytes answer = tds::build_error_response(*refusal);
    tds::end_answer(answer);
    return answer;
  }
  return execute_batch_for_session(pieces, engine, current_database, rights);
}

tds::Bytes execute_batch_for_session(std::vector<TdsPiece>& pieces, ServerEngine& engine,
                                     std::string& current_database, const StatementRights* rights) {
  BatchContext ctx;
  ctx.current_database = current_database;
  ctx.rights = rights;
  tds::Bytes answer;
  run_pieces(pieces, engine, ctx, answer, nullptr);

  if (ctx.transaction) {
    auto db = engine.get_database(ctx.current_database);
    if (db.ok()) {
      (void)rollback_open_transaction(ctx, **db);
    }
    ctx.transaction.reset();
    tds::append(answer, tds::build_error_response("open transaction rolled back at end of batch"));
  }
  if (answer.empty()) answer = tds::tok_done(tds::kDoneMore, tds::kCmdNone, 0);
  tds::end_answer(answer);
  current_database = ctx.current_database;
  return answer;
}

tds::Bytes execute_batch_in_context(std::vector<TdsPiece>& pieces, ServerEngine& engine,
                                    BatchContext& ctx, bool& rolled_back,
                                    const StatementRights* rights) {
  clear_batch_variables(ctx);
  // The context outlives this batch; its rights must not.
  struct Scoped {
    BatchContext& ctx;
    ~Scoped() { ctx.rights = nullptr; }
  } scoped{ctx};
  ctx.rights = rights;
  tds::Bytes answer;
  run_pieces(pieces, engine, ctx, answer, &rolled_back);
  // The variables end with the batch, not when the next one starts: the
  // context the session keeps holds none of them between requests.
  clear_batch_variables(ctx);
  if (answer.empty()) answer = tds::tok_done(tds::kDoneMore, tds::kCmdNone, 0);
  tds::end_answer(answer);
  return answer;
}

}  // namespace marlix::server
