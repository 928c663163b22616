// RPC messages on arbitrary bytes. A message that decodes names its
// procedure in lower case with the id that name stands for; parameter names
// have no leading "@"; every text is valid UTF-8. Written back (after
// ALL_HEADERS, each value as NVARCHAR(MAX)) it decodes to the same request.
#include "common/utf8.h"
#include "fuzz_check.h"
#include "server/tds/codec/rpc_request.h"
#include "tds_messages.h"

using namespace marlix;

namespace {

std::string show(const tds::RpcRequest& r) {
  std::string s = "proc '" + r.proc_name + "' id " + std::to_string(r.proc_id);
  for (const auto& p : r.params)
    s += "\n  @" + p.name + " = " + (p.value ? "'" + *p.value + "'" : "NULL");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = tds::parse_rpc_packet(fuzz::as_bytes(data, size));
  if (!parsed.ok()) return 0;
  const tds::RpcRequest& req = parsed.value();
  FUZZ_CHECK(is_valid_utf8(req.proc_name), "procedure name is not UTF-8");
  for (char c : req.proc_name)
    FUZZ_CHECK(c < 'A' || c > 'Z', "procedure name not lower-cased: " + req.proc_name);
  if (!req.proc_name.empty()) {
    FUZZ_CHECK(req.proc_id == tds::proc_id_for_name(req.proc_name),
               "id differs from the name's: " + show(req));
  }
  for (const auto& p : req.params) {
    FUZZ_CHECK(is_valid_utf8(p.name), "parameter name is not UTF-8");
    FUZZ_CHECK(p.name.empty() || p.name[0] != '@', "parameter name keeps its '@': " + p.name);
    if (p.value) FUZZ_CHECK(is_valid_utf8(*p.value), "value is not UTF-8: " + show(req));
  }

  auto again = tds::parse_rpc_packet(fuzz::rpc_message(req));
  FUZZ_CHECK(again.ok(), "written-back request fails: " + (again.ok() ? "" : again.error()));
  const tds::RpcRequest& back = again.value();
  const std::string context = "\nfirst:  " + show(req) + "\nsecond: " + show(back);
  FUZZ_CHECK(back.proc_name == req.proc_name && back.proc_id == req.proc_id,
             "procedure changed" + context);
  FUZZ_CHECK(back.params == req.params, "parameters changed" + context);
  return 0;
}
