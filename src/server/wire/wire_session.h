// The JSON wire session: serves one accepted connection, one request at a
// time. Each request is a frame holding a JSON object (or raw SQL text); it
// is authenticated on its own, checked, run, audited in the current
// database's audit.log and answered with one compact JSON frame whose keys
// are in byte order. Only the current database name outlives a request.
//
// Guarantees:
// - A failed request never ends the session; only the end of the stream, a
//   read or write failure or a frame that is too long does (and, before the
//   first authenticated request, a frame that takes too long to arrive or
//   that the memory limit refuses).
// - A body that is not UTF-8 is no JSON, so it is a raw SQL request: refused
//   as any other where raw SQL is, else answered with a lex error naming its
//   first broken byte, and audited as that error.
// - Until a request authenticates, the connection holds its place in the
//   JSON sign-in gate (when it was given one): a frame read and answered
//   counts as taking part (and, while it is checked, as a login read), and
//   the first request that authenticates leaves the place before it runs,
//   so neither the gate's time limit nor a newcomer ends it. A place whose
//   wait ends shuts the socket down, which ends the session.
// - What a request holds counts against the server's memory limit
//   (common/request_memory.h) from its frame's first bytes until its reply
//   has been sent: a frame the limit cannot cover is read to its end,
//   dropped and answered with the limit's message.
// - Before the first authenticated request, a frame above the small limit
//   but within the full one is answered with an error that names both sizes
//   before the connection ends; of its body at most the small limit is read.
// - An exception inside one request answers that request with an error; it
//   never leaves the session's thread.
// - A login has at most SessionSeats::kPerLogin connections at once (those
//   acting for no login share one count): a request that would make one
//   more is answered with the refusal and the connection ends.
// - A request's statements stop at their next batch of rows once the client
//   has closed the connection, or once the session was ended because the
//   login its last request signed in as was dropped, disabled or locked
//   (ServerEngine::end_refused_sessions): the connection then closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/base/live_session.h"
#include "server/base/sign_in_gate.h"
#include "server/engine/server_engine.h"
#include "server/security/password_memo.h"

namespace marlix::server {

class LoginAuthority;

// How much a peer may send. Until one of its requests has authenticated, a
// connection gets a small frame limit and a time limit per frame, so that
// unauthenticated peers cannot hold memory or threads for long.
struct WireSessionLimits {
  uint32_t max_frame = 1u << 28;
  uint32_t max_frame_before_auth = 1u << 20;
  std::chrono::milliseconds frame_wait_before_auth{30000};
  // How long the answer to a request refused at authentication waits, so
  // that one connection tries few passwords a second (as a TDS sign-in).
  std::chrono::milliseconds refusal_pause{200};
};

// Serves the connected socket `fd` until the connection ends, then leaves
// `place` (when held) and closes the socket. Blocks; the caller runs it on a
// thread of its own.
void wire_client_session(int fd, std::shared_ptr<ServerEngine> engine,
                         WireSessionLimits limits = {}, SignInPlace place = {});

// What one request gives: the reply body, whether the request got past
// authentication, and whether the session must end without replying.
struct WireExchange {
  std::string reply;
  bool authenticated = false;
  bool end_session = false;
  bool close_after_reply = false;  // the reply is sent, then the session ends
};

// Runs one request body (any bytes) for a session whose current database
// is `current_database`. `local_host` is the address the connection reached
// (a loopback address, or "localhost" for a local socket): without any
// configured credentials only loopback connections are served. `memo`, when
// given, is the connection's record of passwords already checked.
WireExchange serve_wire_request(std::string_view body, ServerEngine& engine,
                                std::string& current_database, std::string_view local_host,
                                PasswordMatchMemo* memo = nullptr);
// The same through `authority`, an authority over `engine`'s data root,
// logins and credentials that the connection keeps for all its requests.
// `live`, when given, is the connection's entry in the engine's session
// registry: it is set to the login each authenticated request acts as.
// `peer`, when given, is the host the connection comes from, by which the
// audit lines of refused requests are bounded (ServerEngine::failed_sign_ins).
// `admitted`, when given, is called once the request has authenticated,
// before anything of it runs, with the login it acts as ("" for none); a
// refusal it gives answers the request, and the session ends after the
// reply.
using WireAdmitted = std::function<std::optional<std::string>(std::string_view login)>;
WireExchange serve_wire_request(std::string_view body, ServerEngine& engine,
                                std::string& current_database, std::string_view local_host,
                                LoginAuthority& authority, LiveSession* live = nullptr,
                                std::string_view peer = {}, const WireAdmitted& admitted = {});

}  // namespace marlix::server
