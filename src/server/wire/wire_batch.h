// The text of one JSON wire request after its checks: a security command, a
// dot-command or catalog-view query, else an SQL batch run statement by
// statement through the statement runner. A batch ends at its first failing
// statement; a transaction it leaves open is rolled back as ROLLBACK would,
// and the batch then fails. Only the current database name outlives a call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server/base/wire_result_set.h"
#include "server/engine/server_engine.h"
#include "server/security/statement_rights.h"
#include "sql/ast.h"

namespace marlix::server {

// A request's failure: the message for the reply, and whether the session
// must instead end without replying (the restart could not be started).
// `nothing_ran` promises that the request was refused before any of its
// statements ran, so a client may send it again (its reply says so); false
// promises nothing.
struct WireError {
  std::string message;
  bool end_session = false;
  bool nothing_ran = false;

  WireError(std::string m, bool end = false) : message(std::move(m)), end_session(end) {}  // NOLINT
};

using WireAnswer = Result<WireResultSet, WireError>;

// Runs `text` (untrimmed) with the session's current database, which USE,
// `.use` and dropping the current database change. Each statement of a
// batch, at any depth, is checked against `rights` right before it runs
// (none: nothing is checked).
WireAnswer execute_wire_query(std::string_view text, ServerEngine& engine,
                              std::string& current_database,
                              const StatementRights* rights = nullptr);
// The same with `statements` = sql::parse_batch(text), parsed once by a
// caller that also checked them: a large batch is not parsed twice.
WireAnswer execute_wire_query(std::string_view text, ServerEngine& engine,
                              std::string& current_database,
                              Result<std::vector<sql::Statement>> statements,
                              const StatementRights* rights = nullptr);

// An executor result as text: NULL as empty text, other values as their
// display text, its rows charged against the server's memory limit. Fails
// with kReplyTooLarge (common/reply_limit.h), having stopped there, once its
// JSON text would pass what one reply can carry, and with the limit's error
// once its rows would pass the limit.
Result<WireResultSet> wire_result_from(const executor::ResultSet& result);
// As above, taking the result's column names rather than copying them.
Result<WireResultSet> wire_result_from(executor::ResultSet&& result);

}  // namespace marlix::server
