// Ready answers for the housekeeping texts that TDS client tools send:
// session settings, declarations, transaction-count tests, system procedure
// calls and one-value SELECTs (@@VERSION, DB_NAME(), SERVERPROPERTY ...).
//
// Guarantees:
// - A piece is answered here only when answering it runs nothing the client
//   asked for: settings and declarations only when the piece holds nothing
//   else; a procedure call or a one-value SELECT only when it is the piece's
//   only statement (and the SELECT reads no table).
// - Session settings (SET NOCOUNT ON and the like) never reach the parser:
//   `strip_session_settings` blanks them out of a piece that runs as SQL.
// - Nothing here fails or keeps state; the catalog and the database list are
//   read through the catalog procedures' builders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/engine/database_state.h"
#include "server/tds/codec/bytes.h"
#include "server/tds/tds_piece.h"

namespace marlix::server {

class ServerEngine;

// The answer tokens for a probe piece, or none when the piece is to run as SQL.
std::optional<tds::Bytes> tds_compat_response(std::string_view text, const DatabaseState& db,
                                              const ServerEngine& engine,
                                              std::string_view current_database);
// The same for a piece already lexed (a non-empty piece with no white space at either end).
std::optional<tds::Bytes> tds_compat_response(const TdsPiece& piece, const DatabaseState& db,
                                              const ServerEngine& engine,
                                              std::string_view current_database);

// The text contains `word` and no ',', no '\n' and no " from ".
bool is_simple_tds_probe(std::string_view text, std::string_view word);

// The piece with every session-setting statement (SET NOCOUNT ON, SET
// TEXTSIZE 100, SET TRANSACTION ISOLATION LEVEL ... ; not SET @v = ... and
// not the SET of an UPDATE) replaced by blanks, lines kept, so that parse
// errors keep their positions. A piece that does not lex comes back as is.
std::string strip_session_settings(std::string_view piece);

}  // namespace marlix::server
