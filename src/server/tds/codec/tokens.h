// The tokens the server writes, and whole answers built from them. Every
// integer is little-endian and every text UTF-16LE. Result columns travel as
// nullable NVARCHAR: NVARCHAR(4000) normally, NVARCHAR(MAX) with its value
// in chunks when a value of the column is longer than 8000 bytes. Texts too
// long for their length field are cut at a character boundary (names at 255
// code units, messages where the token would pass 65535 bytes). Building a
// token never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "executor/result_set.h"
#include "server/tds/codec/bytes.h"

namespace marlix::tds {

inline constexpr uint8_t kTokColMetadata = 0x81;
inline constexpr uint8_t kTokError = 0xAA;
inline constexpr uint8_t kTokInfo = 0xAB;
inline constexpr uint8_t kTokReturnValue = 0xAC;
inline constexpr uint8_t kTokLoginAck = 0xAD;
inline constexpr uint8_t kTokRow = 0xD1;
inline constexpr uint8_t kTokEnvChange = 0xE3;
inline constexpr uint8_t kTokDone = 0xFD;
inline constexpr uint8_t kTokDoneProc = 0xFE;
inline constexpr uint8_t kTokDoneInProc = 0xFF;
inline constexpr uint8_t kTokReturnStatus = 0x79;

// DONE status bits.
inline constexpr uint16_t kDoneMore = 0x0001;
inline constexpr uint16_t kDoneError = 0x0002;
inline constexpr uint16_t kDoneCount = 0x0010;
inline constexpr uint16_t kDoneAttention = 0x0020;

// Current-command codes a DONE carries.
inline constexpr uint16_t kCmdNone = 0;
inline constexpr uint16_t kCmdInsert = 0x00C1;
inline constexpr uint16_t kCmdUpdate = 0x00C3;
inline constexpr uint16_t kCmdDelete = 0x00C4;

inline constexpr uint32_t kErrorNumber = 50000;
inline constexpr uint8_t kErrorState = 16;

// The 13-byte DONE token.
Bytes tok_done(uint16_t status, uint16_t current_command, uint64_t row_count);
// DONE, DONEPROC or DONEINPROC (same layout, token byte given).
Bytes tok_done_kind(uint8_t token, uint16_t status, uint16_t current_command, uint64_t row_count);
// ERROR (0xAA: class = state raised to 16) or INFO (0xAB: class 0), server
// name "MarlixSQL", empty procedure name, line 0.
Bytes tok_error_or_info(uint8_t token, uint32_t number, uint8_t state, std::string_view message);
// ENVCHANGE of the database (type 1).
Bytes tok_envchange_database(std::string_view new_value, std::string_view old_value);
// RETURNSTATUS with its i32 value.
Bytes tok_return_status(int32_t value);

// The answer to every failed request: ERROR 50000, state 16, class 16, the
// message; then DONE (more | error, 0, 0).
Bytes build_error_response(std::string_view message);
// Error tokens built on this thread so far: whether an answer built
// meanwhile holds one is the count before and after.
std::uint64_t errors_built_on_thread();

using TextRow = std::vector<std::optional<std::string>>;

// One statement result. With columns: COLMETADATA, a ROW per row (none =
// NULL), DONE (more | count, 0, number of rows). Without columns: only DONE
// (more | count, current_command, rows_affected).
Bytes build_result_set(const std::vector<std::string>& columns, const std::vector<TextRow>& rows,
                       uint64_t rows_affected, uint16_t current_command);
// The same for an executor result: NULL stays NULL, every other value is its
// display text. A result past what one reply may carry (common/reply_limit.h)
// stops being encoded there and is answered as the error kReplyTooLarge.
// The tokens are charged to the thread's current request
// (common/request_memory.h) before they are built, so that they count until
// the answer has been sent; a result the memory limit cannot cover is
// answered as the error with the limit's message instead.
Bytes result_set_to_tds(const executor::ResultSet& result, uint16_t current_command);

// ENVCHANGE (database: `database`, was "master"), INFO 5701, LOGINACK (TDS
// 7.4, "MarlixSQL" 1.0.0.0) and the final DONE.
Bytes build_login_response(std::string_view database);

// The PRELOGIN answer payload: VERSION 12.0.3000, ENCRYPTION `encryption`
// (0 off, 1 on, 2 not supported, 3 required), INSTOPT 0, THREADID 1, MARS 0.
Bytes build_prelogin_response_with_encryption(uint8_t encryption);

// RETURNVALUE of an output INT parameter.
Bytes build_return_value_int(std::string_view name, uint16_t ordinal, int32_t value);

// Marks `answer` complete: clears the "more" bit of its last token, which
// must be a DONE, DONEPROC or DONEINPROC (anything else is left alone).
void end_answer(Bytes& answer);

}  // namespace marlix::tds
