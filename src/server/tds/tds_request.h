// What a logged-in TDS session carries between requests, and the one path by
// which its SQL runs: the access checks of its login (roles, read-only rule,
// object permissions, the same as on the JSON protocol: on the text first,
// then on every statement as it runs), then the batch runner. SQL batches
// and the statements of RPC calls both go through here, and so both leave
// the same audit line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/engine/statement_runner.h"
#include "server/tds/codec/bytes.h"

namespace marlix::server {

class ServerEngine;

struct PreparedStatement {
  std::string sql;
  std::string declaration;  // e.g. "@P1 int, @P2 nvarchar(10)"; may be empty
};

// Owned by the session thread; lives as long as the connection.
struct TdsSessionState {
  std::string login;             // the authenticated login name
  std::string current_database;  // changed by USE and by dropping it
  // What every batch's audit line is looked up by: the registry key of
  // `audit_key_of`, made again only when current_database is no longer it.
  std::string audit_key_of;
  std::string audit_key;
  std::map<int32_t, PreparedStatement> prepared_statements;
  int32_t next_handle = 1;  // never reused within the session
  // The context of a transaction that a transaction-manager request began:
  // it spans requests until a commit or rollback request ends it. Its
  // current database is the session's while it lives.
  std::optional<BatchContext> transaction_context;
  // With transaction_context: a failed statement rolled that transaction
  // back, and every statement is refused until the driver ends it.
  bool transaction_rolled_back = false;
  uint64_t transaction_descriptor = 0;  // of the open transaction; 0 when none
};

// Logs `text` as the session's "tds_batch" audit line, in the log of its
// current database, with its passwords masked.
void audit_session_text(std::string_view text, ServerEngine& engine, TdsSessionState& session);

// Logs `text` (audit_session_text), checks it for the session's login and,
// when allowed, runs it with the batch runner (inside the session's
// transaction while one is open); a refusal is the error answer with the
// check's message. An RPC call's statement comes here with its parameters in
// place, as it runs.
tds::Bytes run_session_sql(std::string_view text, ServerEngine& engine, TdsSessionState& session);

}  // namespace marlix::server
