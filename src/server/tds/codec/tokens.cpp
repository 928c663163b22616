// Token builders and whole answers.
#include "server/tds/codec/tokens.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/memory_limit.h"
#include "common/reply_limit.h"
#include "common/request_memory.h"
#include "server/tds/codec/type_ids.h"
#include "server/tds/codec/utf16.h"

namespace marlix::tds {
namespace {

constexpr size_t kMaxByteLenUnits = 255;      // names in a one-byte length field
constexpr uint16_t kNVarcharMaxBytes = 8000;  // NVARCHAR(4000)
constexpr uint16_t kNVarcharMaxMarker = 0xFFFF;
constexpr uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};
constexpr char kServerName[] = "MarlixSQL";
// Chunk size of a long value; any size is valid, this keeps chunks near a packet.
constexpr size_t kPlpChunk = 4000;

// A text as u8 length in code units, then its UTF-16LE (cut at 255 units).
void put_b_varchar(Bytes& out, std::string_view text) {
  const Bytes units = truncate_utf16le(str_to_utf16le(text), kMaxByteLenUnits);
  put_u8(out, static_cast<uint8_t>(units.size() / 2));
  append(out, units);
}

// A token with a u16 length of its body.
Bytes with_length(uint8_t token, const Bytes& body) {
  Bytes out;
  out.reserve(3 + body.size());
  put_u8(out, token);
  put_u16le(out, static_cast<uint16_t>(body.size()));
  append(out, body);
  return out;
}

void put_collation(Bytes& out) {
  out.insert(out.end(), std::begin(kCollation), std::end(kCollation));
}

// A long value as a PLP stream: total length, chunks, terminator.
void put_plp(Bytes& out, const Bytes& value) {
  put_u64le(out, value.size());
  for (size_t at = 0; at < value.size(); at += kPlpChunk) {
    const size_t n = std::min(kPlpChunk, value.size() - at);
    put_u32le(out, static_cast<uint32_t>(n));
    out.insert(out.end(), value.begin() + at, value.begin() + at + n);
  }
  put_u32le(out, 0);
}

// COLMETADATA: every column nullable NVARCHAR(4000), or NVARCHAR(MAX) where
// `is_max` says so.
void put_col_metadata(Bytes& out, const std::vector<std::string>& columns,
                      const std::vector<bool>& is_max) {
  put_u8(out, kTokColMetadata);
  put_u16le(out, static_cast<uint16_t>(std::min<size_t>(columns.size(), 0xFFFE)));
  for (size_t c = 0; c < columns.size() && c < 0xFFFE; ++c) {
    put_u32le(out, 0);       // user type
    put_u16le(out, 0x0009);  // nullable, updatability unknown
    put_u8(out, kTypeNVarChar);
    put_u16le(out, is_max[c] ? kNVarcharMaxMarker : kNVarcharMaxBytes);
    put_collation(out);
    put_b_varchar(out, columns[c]);
  }
}

}  // namespace

Bytes tok_done_kind(uint8_t token, uint16_t status, uint16_t current_command, uint64_t row_count) {
  Bytes out;
  out.reserve(13);
  put_u8(out, token);
  put_u16le(out, status);
  put_u16le(out, current_command);
  put_u64le(out, row_count);
  return out;
}

Bytes tok_done(uint16_t status, uint16_t current_command, uint64_t row_count) {
  return tok_done_kind(kTokDone, status, current_command, row_count);
}

namespace {
thread_local std::uint64_t t_errors_built = 0;
}  // namespace

std::uint64_t errors_built_on_thread() { return t_errors_built; }

Bytes tok_error_or_info(uint8_t token, uint32_t number, uint8_t state, std::string_view message) {
  if (token == kTokError) ++t_errors_built;
  const Bytes server = str_to_utf16le(kServerName);
  // Everything in the body but the message: number, state, class, message
  // length, server name with its length, empty procedure name, line.
  const size_t fixed = 4 + 1 + 1 + 2 + 1 + server.size() + 1 + 4;
  const size_t max_units = (std::numeric_limits<uint16_t>::max() - fixed) / 2;
  const Bytes msg = truncate_utf16le(str_to_utf16le(message), max_units);
  Bytes body;
  body.reserve(fixed + msg.size());
  put_u32le(body, number);
  put_u8(body, state);
  put_u8(body, token == kTokError ? std::max<uint8_t>(state, 16) : 0);
  put_u16le(body, static_cast<uint16_t>(msg.size() / 2));
  append(body, msg);
  put_u8(body, static_cast<uint8_t>(server.size() / 2));
  append(body, server);
  put_u8(body, 0);
  put_u32le(body, 0);
  return with_length(token, body);
}

Bytes tok_envchange_database(std::string_view new_value, std::string_view old_value) {
  Bytes body;
  put_u8(body, 1);
  put_b_varchar(body, new_value);
  put_b_varchar(body, old_value);
  return with_length(kTokEnvChange, body);
}

Bytes tok_return_status(int32_t value) {
  Bytes out;
  put_u8(out, kTokReturnStatus);
  put_u32le(out, static_cast<uint32_t>(value));
  return out;
}

Bytes build_error_response(std::string_view message) {
  Bytes out = tok_error_or_info(kTokError, kErrorNumber, kErrorState, message);
  append(out, tok_done(kDoneMore | kDoneError, kCmdNone, 0));
  return out;
}

Bytes build_result_set(const std::vector<std::string>& columns, const std::vector<TextRow>& rows,
                       uint64_t rows_affected, uint16_t current_command) {
  if (columns.empty()) return tok_done(kDoneMore | kDoneCount, current_command, rows_affected);

  std::vector<std::vector<std::optional<Bytes>>> encoded;
  encoded.reserve(rows.size());
  std::vector<bool> is_max(columns.size(), false);
  for (const TextRow& row : rows) {
    auto& out_row = encoded.emplace_back();
    out_row.reserve(row.size());
    for (size_t c = 0; c < row.size(); ++c) {
      if (!row[c]) {
        out_row.emplace_back();
        continue;
      }
      Bytes units = str_to_utf16le(*row[c]);
      // A value past the declared length (or past a u16 length) makes its
      // column NVARCHAR(MAX); values in extra cells past the columns have no
      // declaration and must fit a u16.
      if (units.size() > kNVarcharMaxBytes) {
        if (c < columns.size()) {
          is_max[c] = true;
        } else {
          units = truncate_utf16le(std::move(units), kNVarcharMaxBytes / 2);
        }
      }
      out_row.emplace_back(std::move(units));
    }
  }

  Bytes out;
  put_col_metadata(out, columns, is_max);
  for (const auto& row : encoded) {
    put_u8(out, kTokRow);
    for (size_t c = 0; c < row.size(); ++c) {
      const bool max = c < columns.size() && is_max[c];
      if (!row[c]) {
        if (max) {
          put_u64le(out, ~uint64_t{0});
        } else {
          put_u16le(out, 0xFFFF);
        }
      } else if (max) {
        put_plp(out, *row[c]);
      } else {
        put_u16le(out, static_cast<uint16_t>(row[c]->size()));
        append(out, *row[c]);
      }
    }
  }
  append(out, tok_done(kDoneMore | kDoneCount, kCmdNone, rows.size()));
  return out;
}

namespace {

// The UTF-16 units of a value's display text, into `units`.
const Bytes& value_units(const catalog::Value& v, Bytes& units) {
  units.clear();
  if (v.kind() == catalog::ValueKind::Int) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v.as_int()).ptr;
    append_utf16le(units, std::string_view(digits, static_cast<size_t>(end - digits)));
  } else if (v.kind() == catalog::ValueKind::Text) {
    append_utf16le(units, v.as_text());
  } else {
    append_utf16le(units, v.to_string());
  }
  return units;
}

// The bytes of a result's ROW tokens at the least, up to just past what one
// reply carries: two per UTF-8 byte of text, two for a length or anything
// else (as the bound on long values has always counted them).
size_t least_row_bytes(const executor::ResultSet& result) {
  size_t least = 0;
  for (const auto& row : result.rows) {
    least += 1;
    for (const auto& v : row)
      least += v.kind() == catalog::ValueKind::Text ? 2 * v.as_text().size() + 2 : 2;
    if (least > kMaxReplyBytes) break;
  }
  return least;
}

// The answer of a result with a value longer than NVARCHAR(4000) carries:
// its column becomes NVARCHAR(MAX), decided over all rows first; then the
// rows are encoded straight from the values, one value's units at a time.
Bytes long_result_to_tds(const executor::ResultSet& result, size_t least) {
  if (least > kMaxReplyBytes) return build_error_response(kReplyTooLarge);
  const size_t columns = result.columns.size();
  std::vector<bool> is_max(columns, false);
  Bytes units;
  for (const auto& row : result.rows) {
    for (size_t c = 0; c < row.size() && c < columns; ++c) {
      if (!is_max[c] && !row[c].is_null() && value_units(row[c], units).size() > kNVarcharMaxBytes)
        is_max[c] = true;
    }
  }
  Bytes out;
  out.reserve(std::min<size_t>(kMaxReplyBytes,
                               least + columns * 40 + 32 + result.rows.size() * columns * 14));
  put_col_metadata(out, result.columns, is_max);
  for (const auto& row : result.rows) {
    put_u8(out, kTokRow);
    for (size_t c = 0; c < row.size(); ++c) {
      const bool max = c < columns && is_max[c];
      if (row[c].is_null()) {
        if (max) {
          put_u64le(out, ~uint64_t{0});
        } else {
          put_u16le(out, 0xFFFF);
        }
        continue;
      }
      value_units(row[c], units);
      if (max) {
        put_plp(out, units);
        continue;
      }
      // Cells past the columns have no declaration and must fit a u16.
      if (units.size() > kNVarcharMaxBytes)
        units = truncate_utf16le(std::move(units), kNVarcharMaxBytes / 2);
      put_u16le(out, static_cast<uint16_t>(units.size()));
      append(out, units);
    }
    if (out.size() > kMaxReplyBytes) return build_error_response(kReplyTooLarge);
  }
  append(out, tok_done(kDoneMore | kDoneCount, kCmdNone, result.rows.size()));
  return out;
}

// Counts what the finished tokens hold beyond the `charged` bytes taken
// before they were built (past the limit too: they are built by now).
Bytes charged_to_request(Bytes out, MemoryCharge* charge, size_t charged) {
  if (charge != nullptr && out.capacity() > charged) (void)charge->add(out.capacity() - charged);
  return out;
}

}  // namespace

Bytes result_set_to_tds(const executor::ResultSet& result, uint16_t current_command) {
  if (result.columns.empty())
    return tok_done(kDoneMore | kDoneCount, current_command, result.rows_affected);
  const size_t least = least_row_bytes(result);
  // The tokens count against the memory limit, from before they are built
  // until the answer has been sent.
  MemoryCharge* const charge = current_request_memory();
  const size_t estimate = std::min(least, kMaxReplyBytes) + result.columns.size() * 40 + 32;
  if (charge != nullptr && !charge->add(estimate).ok()) {
    charge->remove(estimate);
    return build_error_response(memory_limit_message());
  }
  const size_t charged = charge != nullptr ? estimate : 0;
  // The usual answer: every value fits NVARCHAR(4000), so the ROW tokens are
  // encoded straight from the values after the COLMETADATA; a value that
  // does not fit sends the answer down the path for long values.
  Bytes out;
  out.reserve(std::min<size_t>(
      kMaxReplyBytes,
      result.columns.size() * 40 + 32 + result.rows.size() * (1 + result.columns.size() * 8)));
  put_col_metadata(out, result.columns, std::vector<bool>(result.columns.size(), false));
  char digits[24];
  for (const auto& row : result.rows) {
    put_u8(out, kTokRow);
    for (const auto& v : row) {
      if (v.is_null()) {
        put_u16le(out, 0xFFFF);
        continue;
      }
      const size_t at = out.size();
      put_u16le(out, 0);
      // Integers and texts without a copy of their display text.
      if (v.kind() == catalog::ValueKind::Int) {
        const auto end = std::to_chars(digits, digits + sizeof digits, v.as_int()).ptr;
        append_utf16le(out, std::string_view(digits, static_cast<size_t>(end - digits)));
      } else if (v.kind() == catalog::ValueKind::Text) {
        append_utf16le(out, v.as_text());
      } else {
        append_utf16le(out, v.to_string());
      }
      const size_t n = out.size() - at - 2;
      if (n > kNVarcharMaxBytes) {
        out = Bytes();
        return charged_to_request(long_result_to_tds(result, least), charge, charged);
      }
      out[at] = static_cast<uint8_t>(n);
      out[at + 1] = static_cast<uint8_t>(n >> 8);
    }
    if (out.size() > kMaxReplyBytes) return build_error_response(kReplyTooLarge);
  }
  append(out, tok_done(kDoneMore | kDoneCount, kCmdNone, result.rows.size()));
  return charged_to_request(std::move(out), charge, charged);
}

Bytes build_login_response(std::string_view database) {
  Bytes out = tok_envchange_database(database, "master");
  append(out, tok_error_or_info(kTokInfo, 5701, 0, "Changed database context to MarlixSQL"));
  Bytes ack;
  put_u8(ack, 1);  // interface: SQL
  ack.insert(ack.end(), {0x74, 0x00, 0x00, 0x04});
  put_b_varchar(ack, kServerName);
  ack.insert(ack.end(), {0x01, 0x00, 0x00, 0x00});
  append(out, with_length(kTokLoginAck, ack));
  append(out, tok_done(0, kCmdNone, 0));
  return out;
}

Bytes build_prelogin_response_with_encryption(uint8_t encryption) {
  struct Option {
    uint8_t id;
    Bytes data;
  };
  const Option options[] = {
      {0x00, {0x0C, 0x00, 0x0B, 0xB8, 0x00, 0x00}},
      {0x01, {encryption}},
      {0x02, {0x00}},
      {0x03, {0x00, 0x00, 0x00, 0x01}},
      {0x04, {0x00}},
  };
  Bytes out;
  size_t offset = std::size(options) * 5 + 1;
  for (const Option& o : options) {
    put_u8(out, o.id);
    out.push_back(static_cast<uint8_t>(offset >> 8));
    out.push_back(static_cast<uint8_t>(offset));
    out.push_back(static_cast<uint8_t>(o.data.size() >> 8));
    out.push_back(static_cast<uint8_t>(o.data.size()));
    offset += o.data.size();
  }
  put_u8(out, 0xFF);
  for (const Option& o : options) append(out, o.data);
  return out;
}

Bytes build_return_value_int(std::string_view name, uint16_t ordinal, int32_t value) {
  Bytes out;
  put_u8(out, kTokReturnValue);
  put_u16le(out, ordinal);
  put_b_varchar(out, name);
  put_u8(out, 0x01);  // output parameter
  put_u32le(out, 0);  // user type
  put_u16le(out, 0);  // flags
  put_u8(out, kTypeIntN);
  put_u8(out, 4);
  put_u8(out, 4);
  put_u32le(out, static_cast<uint32_t>(value));
  return out;
}

void end_answer(Bytes& answer) {
  constexpr size_t kDoneSize = 13;
  if (answer.size() < kDoneSize) return;
  const uint8_t token = answer[answer.size() - kDoneSize];
  if (token != kTokDone && token != kTokDoneProc && token != kTokDoneInProc) return;
  answer[answer.size() - kDoneSize + 1] &= static_cast<uint8_t>(~kDoneMore);
}

}  // namespace marlix::tds
