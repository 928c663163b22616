// Remote procedure calls of a TDS session: the prepared-statement procedures
// (sp_executesql, sp_prepare, sp_execute, sp_prepexec, sp_unprepare) run
// here by putting their parameters into the SQL as literals; any other
// procedure is offered to the client-tool probe answers as "EXEC <name>".
// What runs (the statement with its parameters, or "EXEC <name>") gets the
// session's "tds_batch" audit line, as a batch does. Every problem becomes
// an error answer; nothing here ends the session.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "server/tds/codec/bytes.h"
#include "server/tds/tds_request.h"

namespace marlix::server {

class ServerEngine;

// The answer to one RPC message. Answers of the prepared-statement
// procedures take the RPC shape clients expect: the statements' results,
// RETURNSTATUS 0, the new handle as the output parameter "@handle" where one
// was made, and DONEPROC.
tds::Bytes handle_rpc(std::span<const uint8_t> payload, ServerEngine& engine,
                      TdsSessionState& session);

// A prepared-statement handle sent as text: an optional sign and decimal
// digits within the i32 range; anything else (NULL included) is 0.
int32_t parse_handle(const std::optional<std::string>& text);

}  // namespace marlix::server
