// TDS client messages built the way clients build them, for the seeds of the
// TDS decoder targets and for the round trips those targets check: a decoded
// LOGIN7, RPC or transaction request written back as a message must decode
// to the same thing. The byte builders are the unit tests' own.
#pragma once

#include <optional>
#include <string>

#include "fuzz_check.h"
#include "server/tds/codec/bytes.h"
#include "server/tds/codec/rpc_request.h"
#include "server/tds/codec/utf16.h"
#include "server/tds/request_bytes.h"

namespace marlix::fuzz {

using tds::testing::all_headers;
using tds::testing::cat;
using tds::testing::kCollation;
using tds::testing::u16;
using tds::testing::u32;
using tds::testing::u64;

// A LOGIN7 payload; each field's 16-bit offset and length must hold it.
inline tds::Bytes login7_message(const std::string& user, const std::string& password,
                                 const std::string& database) {
  size_t offset = 94;
  for (const std::string* field : {&user, &password, &database}) {
    const size_t bytes = tds::str_to_utf16le(*field).size();
    FUZZ_CHECK(offset <= 0xFFFF && bytes / 2 <= 0xFFFF, "LOGIN7 field does not fit");
    offset += bytes;
  }
  return tds::testing::login7(user, password, database);
}

// One RPC parameter: u8 name length in code units, the name, a status byte,
// then the type code, TYPE_INFO and value bytes.
inline tds::Bytes rpc_param(const std::string& name, const tds::Bytes& type_and_value,
                            uint8_t status = 0) {
  FUZZ_CHECK(tds::str_to_utf16le(name).size() / 2 <= 0xFF, "parameter name too long");
  return tds::testing::param(name, type_and_value, status);
}

// NVARCHAR(MAX) in one PLP chunk, or its NULL form.
inline tds::Bytes nvarchar_max(const std::optional<std::string>& value) {
  if (!value) return cat({{0xE7}, u16(0xFFFF), kCollation, u64(~uint64_t{0})});
  tds::Bytes units = tds::str_to_utf16le(*value);
  tds::Bytes out = cat({{0xE7}, u16(0xFFFF), kCollation, u64(units.size())});
  if (!units.empty()) tds::append(out, cat({u32(static_cast<uint32_t>(units.size())), units}));
  return cat({out, u32(0)});
}

// An RPC message after ALL_HEADERS: the procedure by name (by id when the
// name is empty), no option flags, and every parameter as NVARCHAR(MAX).
inline tds::Bytes rpc_message(const tds::RpcRequest& req) {
  tds::Bytes out = all_headers();
  if (req.proc_name.empty()) {
    tds::append(out, cat({u16(0xFFFF), u16(req.proc_id)}));
  } else {
    tds::Bytes name = tds::str_to_utf16le(req.proc_name);
    FUZZ_CHECK(name.size() / 2 < 0xFFFF, "procedure name too long");
    tds::append(out, cat({u16(static_cast<uint16_t>(name.size() / 2)), name}));
  }
  tds::append(out, u16(0));
  for (const auto& p : req.params) tds::append(out, rpc_param(p.name, nvarchar_max(p.value)));
  return out;
}

}  // namespace marlix::fuzz
