// Transaction-manager requests of a TDS session (message type 0x0E): BEGIN,
// COMMIT and ROLLBACK of a transaction that spans the session's following
// requests, as drivers send them in place of SQL text. Each answer carries
// the ENVCHANGE that tells the client the transaction began or ended.
#pragma once

#include <cstdint>
#include <span>

#include "server/tds/codec/bytes.h"
#include "server/tds/tds_request.h"

namespace marlix::server {

class ServerEngine;

tds::Bytes handle_transaction_manager(std::span<const uint8_t> payload, ServerEngine& engine,
                                      TdsSessionState& session);

// Rolls back the session's open transaction, if any (the session ends).
void abandon_session_transaction(ServerEngine& engine, TdsSessionState& session);

}  // namespace marlix::server
