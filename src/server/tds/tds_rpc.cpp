/*
 * Answers a TDS RPC request by its procedure id. The execute-SQL, execute and prepare-and-execute
 * ids put the call's parameter values into the SQL text, run it through run_session_sql and close
 * the answer with finish_proc. Prepared statements live in the session's prepared_statements map
 * under handles taken from next_handle, so an execute finds only a handle that a prepare in the
 * same session stored and no unprepare has removed. Any other procedure is audited as an "EXEC
 * name" text, then answered by the probe answers or refused.
 */
#include "server/tds/tds_rpc.h"

#include <charconv>
#include <string>
#include <vector>

#include "common/allocation_account.h"
#include "common/ascii.h"
#include "server/engine/server_engine.h"
#include "server/tds/codec/rpc_request.h"
#include "server/tds/codec/tokens.h"
#include "server/tds/rpc_params.h"
#include "server/tds/tds_probes.h"

namespace marlix::server {
namespace {

// The parameters from `first` on, as parameter substitution takes them.
std::vector<RpcParam> values_from(const tds::RpcRequest& req, size_t first) {
  // Each parameter is copied as a name and value pair, in the call's order.
  std::vector<RpcParam> out;
  for (size_t i = first; i < req.params.size(); ++i)
    out.push_back({req.params[i].name, req.params[i].value});
  return out;
}

std::string text_or_empty(const tds::RpcRequest& req, size_t i) {
  // An index past the parameters and a parameter with no value both give the empty string, which
  // is how a missing declaration is passed on.
  return i < req.params.size() && req.params[i].value ? *req.params[i].value : "";
}

bool has_value(const tds::RpcRequest& req, size_t i) {
  return i < req.params.size() && req.params[i].value;
}

// The end of a procedure's answer: its status, the handle it made, DONEPROC.
// The statements' answer ends in a DONE that says nothing follows; it gets
// its "more" bit back, or clients stop reading before the procedure's end.
tds::Bytes finish_proc(tds::Bytes answer, std::optional<int32_t> handle) {
  // A trailing DONE, DONEPROC or DONEINPROC token takes kDoneSize bytes; OR-ing into the byte
  // right after the token byte sets the more bit in its status. An answer shorter than that, such
  // as the empty one a prepare passes, is left unchanged.
  constexpr size_t kDoneSize = 13;
  if (answer.size() >= kDoneSize) {
    const size_t done = answer.size() - kDoneSize;
    const uint8_t token = answer[done];
    if (token == tds::kTokDone || token == tds::kTokDoneProc || token == tds::kTokDoneInProc) {
      answer[done + 1] |= static_cast<uint8_t>(tds::kDoneMore);
    }
  }
  // After the statements' answer come return status 0, then the @handle output value when a handle
  // was made, then the closing DONEPROC.
  tds::append(answer, tds::tok_return_status(0));
  if (handle) tds::append(answer, tds::build_return_value_int("@handle", 1, *handle));
  tds::append(answer, tds::tok_done_kind(tds::kTokDoneProc, 0, 0, 0));
  return answer;
}

// The handle of the statement kept; the limit's error, with nothing kept,
// when the request may not keep it (the session's kept memory counts to the
// limit until the statement is unprepared).
Result<int32_t> store_prepared(TdsSessionState& session, std::string sql, std::string declaration) {
  // A request already past its limit is refused before anything is stored.
  if (auto refusal = current_request_refusal()) return err(std::move(*refusal));
  const int32_t handle = session.next_handle;
  auto [at, added] = session.prepared_statements.insert_or_assign(
      handle, PreparedStatement{std::move(sql), std::move(declaration)});
  (void)added;
  // Keeping the statement pushed the request past its limit: the entry is erased and next_handle
  // is not advanced, so the same number is offered to the next prepare.
  if (Status held = hold_within_limit(); !held.ok()) {
    session.prepared_statements.erase(at);
    return err(held.error());
  }
  ++session.next_handle;
  return handle;
}

}  // namespace

// An absent, empty or non-numeric text, trailing characters and a value outside int32 all give 0.
// Example: "+42" gives 42, while "++42" and "42x" give 0.
int32_t parse_handle(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view s = *text;
  // std::from_chars does not accept a leading '+' for integers, so one is stripped here; a second
  // '+' is refused.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return 0;
  int32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return v;
}

tds::Bytes handle_rpc(std::span<const uint8_t> payload, ServerEngine& engine,
                      TdsSessionState& session) {
  auto parsed = tds::parse_rpc_packet(payload);
  // A packet that does not parse is answered with an error and nothing runs.
  if (!parsed.ok()) return tds::build_error_response("RPC parse error: " + parsed.error());
  const tds::RpcRequest& req = *parsed;

  switch (req.proc_id) {
    case tds::kProcExecuteSql: {
      // Parameter 0 holds the SQL text, parameter 1 its declaration and parameters 2 on the
      // values.
      if (!has_value(req, 0))
        return tds::build_error_response("sp_executesql: missing SQL parameter");
      const std::string sql = substitute_params_with_declarations(
          *req.params[0].value, text_or_empty(req, 1), values_from(req, 2));
      // The substituted SQL is trimmed and goes through the same checks, audit and runner as a SQL
      // batch.
      return finish_proc(run_session_sql(ascii_trim(sql), engine, session), std::nullopt);
    }
    case tds::kProcPrepare: {
      // Here the SQL text is parameter 2 and the declaration parameter 1; nothing runs, and the
      // answer is only the new handle and DONEPROC.
      if (!has_value(req, 2)) return tds::build_error_response("sp_prepare: missing SQL parameter");
      auto handle = store_prepared(session, *req.params[2].value, text_or_empty(req, 1));
      if (!handle.ok()) return tds::build_error_response(handle.error());
      return finish_proc({}, *handle);
    }
    case tds::kProcExecute: {
      // The handle is parameter 0 and the values start at parameter 1; a handle that does not
      // parse looks up 0.
      const int32_t handle = parse_handle(req.params.empty() ? std::nullopt : req.params[0].value);
      auto it = session.prepared_statements.find(handle);
      if (it == session.prepared_statements.end()) {
        return tds::build_error_response("sp_execute: prepared handle " + std::to_string(handle) +
                                         " not found");
      }
      const std::string sql = substitute_params_with_declarations(
          it->second.sql, it->second.declaration, values_from(req, 1));
      return finish_proc(run_session_sql(ascii_trim(sql), engine, session), std::nullopt);
    }
    case tds::kProcPrepExec: {
      if (!has_value(req, 2))
        return tds::build_error_response("sp_prepexec: missing SQL parameter");
      const std::string declaration = text_or_empty(req, 1);
      // The statement is stored before it runs, so the handle is returned even when the run
      // answers with errors.
      auto handle = store_prepared(session, *req.params[2].value, declaration);
      if (!handle.ok()) return tds::build_error_response(handle.error());
      const std::string sql = substitute_params_with_declarations(*req.params[2].value, declaration,
                                                                  values_from(req, 3));
      return finish_proc(run_session_sql(ascii_trim(sql), engine, session), *handle);
    }
    case tds::kProcUnprepare: {
      // Erasing a handle that is not kept changes nothing, and the call still answers as done.
      if (!req.params.empty()) session.prepared_statements.erase(parse_handle(req.params[0].value));
      return finish_proc({}, std::nullopt);
    }
    default:
      break;
  }

  // A call by name keeps its name; one by an id not handled above is named "proc_id=" and the
  // number.
  const std::string name =
      req.proc_name.empty() ? "proc_id=" + std::to_string(req.proc_id) : req.proc_name;
  audit_session_text("EXEC " + name, engine, session);
  // The probe answers are tried only when the session's current database opens; otherwise the call
  // is refused as unsupported.
  if (auto db = engine.get_database(session.current_database); db.ok()) {
    if (auto answer = tds_compat_response("EXEC " + name, **db, engine, session.current_database)) {
      return std::move(*answer);
    }
  }
  return tds::build_error_response("unsupported RPC procedure: " + name);
}

}  // namespace marlix::server
