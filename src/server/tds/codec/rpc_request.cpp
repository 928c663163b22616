// RPC message decoding: optional ALL_HEADERS, the procedure by name or id,
// the option flags, then parameters to the end of the message.
#include "server/tds/codec/rpc_request.h"

#include <cctype>

#include "common/ascii.h"
#include "server/tds/codec/byte_reader.h"
#include "server/tds/codec/rpc_values.h"
#include "server/tds/codec/utf16.h"

namespace marlix::tds {

// Example: "[dbo].[SP_ExecuteSQL] " is lower-cased without brackets to "dbo.sp_executesql ", cut
// after the last dot and trimmed to "sp_executesql", giving kProcExecuteSql; any schema or
// database prefix maps the same way.
uint16_t proc_id_for_name(std::string_view name) {
  std::string s;
  for (char c : name) {
    if (c != '[' && c != ']') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (auto dot = s.rfind('.'); dot != std::string::npos) s.erase(0, dot + 1);
  s = std::string(ascii_trim(s));
  if (s.empty()) return 0;
  if (s == "sp_executesql") return kProcExecuteSql;
  if (s == "sp_prepare") return kProcPrepare;
  if (s == "sp_execute") return kProcExecute;
  if (s == "sp_prepexec") return kProcPrepExec;
  if (s == "sp_unprepare") return kProcUnprepare;
  return 0;
}

Result<RpcRequest> parse_rpc_packet(std::span<const uint8_t> payload) {
  ByteReader in(payload);
  // The first u32 is the ALL_HEADERS total length, counting its own 4 bytes, since the skip starts
  // at offset 0. It is skipped only when it is above 3 and below the payload size; otherwise the
  // bytes are read as the name length.
  if (in.has(4)) {
    const uint32_t headers = static_cast<uint32_t>(ByteReader::le(payload.first(4)));
    if (headers > 3 && headers < payload.size()) in.skip(headers);
  }
  if (!in.has(4)) return err("RPC payload too short");

  RpcRequest req;
  const uint16_t name_len = in.u16le();
  // A name length of 0xFFFF means the procedure comes by id in the next u16, and proc_name stays
  // empty.
  if (name_len == 0xFFFF) {
    req.proc_id = in.u16le();
  } else {
    if (!in.has(size_t{name_len} * 2)) return err("truncated proc name");
    req.proc_name = ascii_lower(utf16le_to_string_lossy(in.bytes(size_t{name_len} * 2)));
    req.proc_id = proc_id_for_name(req.proc_name);
  }
  if (!in.has(2)) return err("truncated option flags");
  // The option flags are skipped unread.
  in.skip(2);

  // Each parameter: a u8 name length in code units, the name, a status byte, a type byte, then the
  // value in that type's layout.
  while (!in.at_end()) {
    const size_t name_units = in.u8();
    // A cut-off name or a missing status byte ends the loop and keeps the parameters already read;
    // once the status is read, a missing type is an error.
    if (!in.has(name_units * 2)) break;
    std::string name = utf16le_to_string_lossy(in.bytes(name_units * 2));
    // A name made only of '@' becomes empty, because find_first_not_of gives npos and erase then
    // clears the whole string.
    name.erase(0, name.find_first_not_of('@'));
    if (!in.has(1)) break;
    in.skip(1);  // status: output and default flags
    if (!in.has(1)) return err("unexpected end");
    const uint8_t type = in.u8();
    // A value that fails to decode fails the whole request, and the parameters read so far are
    // dropped.
    MARLIX_ASSIGN_OR_RETURN(value, read_param_value(in, type));
    req.params.push_back(RpcParam{std::move(name), std::move(value)});
  }
  return req;
}

}  // namespace marlix::tds
