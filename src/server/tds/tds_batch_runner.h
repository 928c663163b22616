// One SQL batch of a TDS session, answered as one token stream. The text is
// cut into pieces at GO lines; each piece is offered to the client-tool probe
// answers, then to the catalog views, and otherwise parsed and run statement
// by statement through the statement runner.
//
// Guarantees:
// - Every statement answers with its own tokens (a result, a DONE or an
//   error) and a failing statement never stops the batch, unless it failed
//   because it was told to stop (executor::stop_reason): the batch ends
//   there, as after its last statement.
// - A transaction, variables and the written flag live for one call; a
//   transaction still open at the end is rolled back as ROLLBACK does and
//   reported by an error after the other answers. A failed statement inside
//   it ends it, and the rest of the batch runs in autocommit.
// - Inside a driver's transaction, which spans calls, a statement that
//   fails and so ends it leaves every later statement refused, in this call
//   and the next, until the driver commits or rolls back.
// - The answer is complete: it ends with a DONE whose "more" bit is clear.
// - The call never fails; only the session's current database outlives it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/engine/server_engine.h"
#include "server/engine/statement_runner.h"
#include "server/tds/codec/bytes.h"
#include "server/tds/tds_piece.h"

namespace marlix::server {

// Runs `batch` with the session's current database, which USE and dropping
// the current database change. Every statement, at any depth, is checked
// against `rights` right before it runs (none: nothing is checked).
tds::Bytes execute_batch_for_session(std::string_view batch, ServerEngine& engine,
                                     std::string& current_database,
                                     const StatementRights* rights = nullptr);

// The same over the batch's pieces as `tds_pieces` gave them, for a caller
// that has read them already (their statements are taken by the run).
tds::Bytes execute_batch_for_session(std::vector<TdsPiece>& pieces, ServerEngine& engine,
                                     std::string& current_database,
                                     const StatementRights* rights = nullptr);

// What every statement answers while a driver's transaction stands rolled
// back after an error.
inline constexpr const char* kDriverTransactionRolledBack =
    "the transaction was rolled back after an error; roll back to go on";

// Runs the pieces inside a driver's transaction (begun by a
// transaction-manager request), whose context the caller keeps across
// batches: variables start empty, and a transaction open at the end stays
// open; `rights` serve this batch only. Once a failed statement has rolled the transaction back,
// `rolled_back` is set, and while it is set no statement runs: each answers
// kDriverTransactionRolledBack, so that nothing runs in autocommit until the
// driver ends the transaction.
tds::Bytes execute_batch_in_context(std::vector<TdsPiece>& pieces, ServerEngine& engine,
                                    BatchContext& ctx, bool& rolled_back,
                                    const StatementRights* rights = nullptr);

// The pieces of `batch` (split_go_pieces), each lexed.
std::vector<TdsPiece> tds_pieces(std::string_view batch);

// The pieces between GO lines (a line that is "go" in any letter case with
// only white space around it), each trimmed; empty pieces are left out.
std::vector<std::string> split_go_pieces(std::string_view batch);

}  // namespace marlix::server
