#include "server/tds/tds_request.h"

#include "server/security/access_checks.h"
#include "server/engine/server_engine.h"
#include "server/tds/codec/tokens.h"
#include "server/tds/tds_batch_runner.h"
#include "server/tds/tds_probes.h"
#include "sql/parser.h"

namespace marlix::server {

tds::Bytes run_session_sql(std::string_view text, ServerEngine& engine, TdsSessionState& session) {
  const RequestIdentity identity =
      identify_request(engine.logins, session.login, /*acts_as_login=*/true, std::nullopt, "");
  // Checked as the batch runner will run it, piece by piece: a GO piece that
  // does not parse can only be a client-tool probe, a catalog view or a parse
  // error, and is left to the runner; the others are checked together so
  // that a USE in one piece applies to the checks of the next.
  std::string checked;
  for (const auto& piece : split_go_pieces(text)) {
    const std::string stripped = strip_session_settings(piece);
    if (!sql::parse_batch(stripped).ok()) continue;
    checked += stripped;
    checked += "\nGO\n";
  }
  if (!checked.empty()) {
    auto allowed = check_wire_request(engine.data_root, identity, session.current_database, checked);
    if (!allowed.ok()) return tds::build_error_response(allowed.error());
  }
  if (session.transaction_context) {
    BatchContext& ctx = *session.transaction_context;
    tds::Bytes answer = execute_batch_in_context(text, engine, ctx);
    session.current_database = ctx.current_database;
    return answer;
  }
  return execute_batch_for_session(text, engine, session.current_database);
}

}  // namespace marlix::server
