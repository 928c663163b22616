#include "server/tds/tds_request.h"

#include "common/allocation_account.h"
#include "common/ascii.h"
#include "server/engine/server_engine.h"
#include "server/security/access_checks.h"
#include "server/security/audit.h"
#include "server/security/authentication.h"
#include "server/security/statement_rights.h"
#include "server/tds/codec/tokens.h"
#include "server/tds/tds_batch_runner.h"
#include "server/tds/tds_probes.h"
#include "sql/parser.h"

namespace marlix::server {

namespace {

// The identity a batch is checked with. While authentication is disabled any
// name and password sign in, so a name other than sa proves nothing and
// brings no refusals of its own: the session acts as a JSON request that
// names no login, and one named sa as a JSON request naming sa. Its
// refusals still name it as it signed in.
RequestIdentity session_identity(ServerEngine& engine, const std::string& login) {
  // Asked only for another name than sa: building the authority copies the
  // data root's path, on every batch.
  const bool as_no_login =
      !ascii_iequals(login, "sa") &&
      LoginAuthority(engine.data_root, engine.logins, engine.tds_credentials, engine.wire_token)
          .auth_is_disabled();
  RequestIdentity identity =
      identify_request(engine.logins, as_no_login ? std::string_view() : std::string_view(login),
                       /*acts_as_login=*/true, std::nullopt, "");
  if (as_no_login) identity.signed_in_as = login;
  return identity;
}

// The registry key of the session's current database, made again only when
// the database changed since the last batch.
const std::string& session_database_key(TdsSessionState& session) {
  if (session.audit_key_of != session.current_database || session.audit_key.empty()) {
    std::string key = ServerEngine::database_key(session.current_database);
    std::string of = session.current_database;
    session.audit_key.swap(key);  // both or neither
    session.audit_key_of.swap(of);
  }
  return session.audit_key;
}

void audit_in(ServerEngine& engine, const std::string& database, const std::string& key,
              std::string_view text, LogMasking masking) {
  if (auto db = engine.get_database(database, key); db.ok())
    (*db)->audit("tds_batch", audit_request_detail(text, nullptr, masking));
}

tds::Bytes check_and_run(std::vector<TdsPiece>& pieces, ServerEngine& engine,
                         TdsSessionState& session, const RequestIdentity& identity,
                         const StatementRights& rights);

}  // namespace

void audit_session_text(std::string_view text, ServerEngine& engine, TdsSessionState& session) {
  audit_in(engine, session.current_database, session_database_key(session), text,
           LogMasking::kPasswords);
}

tds::Bytes run_session_sql(std::string_view text, ServerEngine& engine, TdsSessionState& session) {
  // Each piece is lexed and parsed once: the checks borrow its statements
  // and hand them back for the run.
  std::vector<TdsPiece> pieces = tds_pieces(text);
  // The line is masked by the batch's class, known once the run has shown
  // whether any of it failed; it is written still in the database the
  // batch began in, and before the answer goes out.
  const std::string began_in = session.current_database;
  const std::string began_key = session_database_key(session);
  const RequestIdentity identity = session_identity(engine, session.login);
  const StatementRights rights(engine.data_root, identity);
  const std::uint64_t errors_before = tds::errors_built_on_thread();
  tds::Bytes answer = check_and_run(pieces, engine, session, identity, rights);
  const bool failed = tds::errors_built_on_thread() != errors_before;
  audit_in(engine, began_in, began_key, text,
           log_masking_for(text, failed, rights.hidden_login_text()));
  return answer;
}

namespace {

tds::Bytes check_and_run(std::vector<TdsPiece>& pieces, ServerEngine& engine,
                         TdsSessionState& session, const RequestIdentity& identity,
                         const StatementRights& rights) {
  // Checked as the batch runner will run it, piece by piece: a GO piece that
  // does not parse can only be a client-tool probe, a catalog view or a parse
  // error, and is left to the runner; the others are checked together so
  // that a USE in one piece applies to the checks of the next.
  std::string checked;
  std::vector<sql::Statement> lent;
  // Cutting and parsing a long batch runs no statement, so no stop check:
  // a request past its memory is answered here, before any of it runs.
  auto refused = [] {
    std::optional<std::string> refusal = current_request_refusal();
    if (!refusal) return std::optional<tds::Bytes>();
    return std::optional<tds::Bytes>(tds::build_error_response(*refusal));
  };
  if (auto answer = refused()) return *answer;
  for (TdsPiece& piece : pieces) {
    auto& statements = piece.statements();
    if (auto answer = refused()) return *answer;
    if (!statements.ok()) continue;
    checked += piece.without_settings();
    checked += "\nGO\n";
    for (sql::Statement& s : *statements) lent.push_back(std::move(s));
  }
  if (!checked.empty()) {
    Result<std::vector<sql::Statement>> all(std::move(lent));
    auto allowed = check_wire_request(identity, checked, all);
    if (!allowed.ok()) return tds::build_error_response(allowed.error());
    size_t next = 0;
    for (TdsPiece& piece : pieces) {
      auto& statements = piece.statements();
      if (!statements.ok()) continue;
      for (sql::Statement& s : *statements) s = std::move((*all)[next++]);
    }
  }
  // What the text showed passed; each statement is checked again as it runs.
  if (session.transaction_context) {
    BatchContext& ctx = *session.transaction_context;
    tds::Bytes answer =
        execute_batch_in_context(pieces, engine, ctx, session.transaction_rolled_back, &rights);
    session.current_database = ctx.current_database;
    return answer;
  }
  return execute_batch_for_session(pieces, engine, session.current_database, &rights);
}

}  // namespace

}  // namespace marlix::server
