// Request handling of the JSON wire protocol without sockets: one request
// body (a JSON object or raw SQL text, any bytes, as the session passes them) is
// served by an engine on a scratch data root with no credentials configured,
// so requests from loopback reach the whole statement path. The reply is
// always one JSON object. The engine, its databases and the current database
// name live across inputs, as they do across the requests of a session.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "server/engine/server_engine.h"
#include "server/wire/wire_session.h"

using namespace marlix;

namespace {

server::ServerEngine& engine() {
  static std::shared_ptr<server::ServerEngine> e = [] {
    auto opened = server::ServerEngine::open_root(fuzz::scratch_dir() / "root", "master", 0,
                                                  std::nullopt, std::nullopt, std::nullopt);
    FUZZ_CHECK(opened.ok(), "engine: " + opened.error());
    return opened.value();
  }();
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::as_text(data, size);
  static std::string current_database = "master";
  server::WireExchange x =
      server::serve_wire_request(body, engine(), current_database, "127.0.0.1");
  if (x.end_session) {
    current_database = "master";
    return 0;
  }
  auto reply = nlohmann::json::parse(x.reply, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!reply.is_discarded() && reply.is_object(), "reply is not a JSON object: " + x.reply);
  return 0;
}
