// The decoded form of an RPC message: which procedure it calls and its
// parameters as text. Decoding reads only inside the message and never
// fails on a cut-off parameter name (the parameters read so far are kept),
// only on a value that is cut off or of a type it does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace marlix::tds {

// The system procedures the server carries out itself, by their ids.
inline constexpr uint16_t kProcExecuteSql = 10;
inline constexpr uint16_t kProcPrepare = 11;
inline constexpr uint16_t kProcExecute = 12;
inline constexpr uint16_t kProcPrepExec = 13;
inline constexpr uint16_t kProcUnprepare = 15;

struct RpcParam {
  std::string name;                  // without its leading "@" characters; empty when unnamed
  std::optional<std::string> value;  // none is NULL

  bool operator==(const RpcParam&) const = default;
};

struct RpcRequest {
  std::string proc_name;  // lower-cased; empty when sent by id
  uint16_t proc_id = 0;   // for a name, the id it stands for, else 0
  std::vector<RpcParam> params;
};

// The id a procedure name stands for: lower-cased, "[" and "]" removed, the
// part after the last ".", trimmed; 0 for any other name.
uint16_t proc_id_for_name(std::string_view name);

// Errors: "RPC payload too short", "truncated proc name", "truncated option
// flags", "unexpected end", or the failure of a value decoder.
Result<RpcRequest> parse_rpc_packet(std::span<const uint8_t> payload);

}  // namespace marlix::tds
