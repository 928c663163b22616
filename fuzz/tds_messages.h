// TDS client messages built the way clients build them, for the seeds of the
// TDS decoder targets and for the round trips those targets check: a decoded
// LOGIN7, RPC or transaction request written back as a message must decode
// to the same thing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "server/tds/bytes.h"
#include "server/tds/rpc_request.h"
#include "server/tds/utf16.h"

namespace marlix::fuzz {

inline tds::Bytes cat(std::initializer_list<tds::Bytes> parts) {
  tds::Bytes out;
  for (const auto& p : parts) tds::append(out, p);
  return out;
}

inline tds::Bytes le16(uint16_t v) {
  tds::Bytes b;
  tds::put_u16le(b, v);
  return b;
}

inline tds::Bytes le32(uint32_t v) {
  tds::Bytes b;
  tds::put_u32le(b, v);
  return b;
}

inline tds::Bytes le64(uint64_t v) {
  tds::Bytes b;
  tds::put_u64le(b, v);
  return b;
}

// ALL_HEADERS holding one transaction descriptor header, as every client
// sends it in front of batches, RPC calls and transaction requests.
inline tds::Bytes all_headers() {
  return cat({le32(22), le32(18), le16(2), le64(0), le32(1)});
}

// A LOGIN7 payload: the 94-byte fixed part, then user, password (obfuscated:
// nibbles swapped, XOR 0xA5) and database as UTF-16LE.
inline tds::Bytes login7_message(std::string_view user, std::string_view password, std::string_view database) {
  tds::Bytes fixed(94, 0);
  tds::Bytes data;
  auto place = [&](size_t offset_pos, const tds::Bytes& bytes) {
    const size_t offset = fixed.size() + data.size();
    FUZZ_CHECK(offset <= 0xFFFF && bytes.size() / 2 <= 0xFFFF, "LOGIN7 field does not fit");
    fixed[offset_pos] = static_cast<uint8_t>(offset);
    fixed[offset_pos + 1] = static_cast<uint8_t>(offset >> 8);
    fixed[offset_pos + 2] = static_cast<uint8_t>(bytes.size() / 2);
    fixed[offset_pos + 3] = static_cast<uint8_t>((bytes.size() / 2) >> 8);
    tds::append(data, bytes);
  };
  tds::Bytes pw = tds::str_to_utf16le(password);
  for (auto& b : pw) b = static_cast<uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
  place(40, tds::str_to_utf16le(user));
  place(44, pw);
  place(68, tds::str_to_utf16le(database));
  return cat({fixed, data});
}

// One RPC parameter: u8 name length in code units, the name, a status byte,
// then the type code, TYPE_INFO and value bytes.
inline tds::Bytes rpc_param(std::string_view name, const tds::Bytes& type_and_value, uint8_t status = 0) {
  tds::Bytes n = tds::str_to_utf16le(name);
  FUZZ_CHECK(n.size() / 2 <= 0xFF, "parameter name too long");
  return cat({{static_cast<uint8_t>(n.size() / 2)}, n, {status}, type_and_value});
}

// NVARCHAR(MAX) in one PLP chunk, or its NULL form.
inline tds::Bytes nvarchar_max(const std::optional<std::string>& value) {
  const tds::Bytes collation = {0x09, 0x04, 0xD0, 0x00, 0x34};
  if (!value) return cat({{0xE7}, le16(0xFFFF), collation, le64(~uint64_t{0})});
  tds::Bytes units = tds::str_to_utf16le(*value);
  tds::Bytes out = cat({{0xE7}, le16(0xFFFF), collation, le64(units.size())});
  if (!units.empty()) tds::append(out, cat({le32(static_cast<uint32_t>(units.size())), units}));
  return cat({out, le32(0)});
}

// An RPC message after ALL_HEADERS: the procedure by name (by id when the
// name is empty), no option flags, and every parameter as NVARCHAR(MAX).
inline tds::Bytes rpc_message(const tds::RpcRequest& req) {
  tds::Bytes out = all_headers();
  if (req.proc_name.empty()) {
    tds::append(out, cat({le16(0xFFFF), le16(req.proc_id)}));
  } else {
    tds::Bytes name = tds::str_to_utf16le(req.proc_name);
    FUZZ_CHECK(name.size() / 2 < 0xFFFF, "procedure name too long");
    tds::append(out, cat({le16(static_cast<uint16_t>(name.size() / 2)), name}));
  }
  tds::append(out, le16(0));
  for (const auto& p : req.params) tds::append(out, rpc_param(p.name, nvarchar_max(p.value)));
  return out;
}

}  // namespace marlix::fuzz
