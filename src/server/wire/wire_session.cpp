#include "server/wire/wire_session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "common/memory_limit.h"
#include "common/memory_share.h"
#include "common/request_memory.h"
#include "common/utf8.h"
#include "executor/statement_stop.h"
#include "server/base/client_watch.h"
#include "server/base/live_session.h"
#include "server/base/peer_host.h"
#include "server/security/access_checks.h"
#include "server/security/audit.h"
#include "server/security/authentication.h"
#include "server/security/password.h"
#include "server/security/password_memo.h"
#include "server/security/statement_rights.h"
#include "server/wire/wire_batch.h"
#include "server/wire/wire_frame.h"
#include "server/wire/wire_reply.h"
#include "server/wire/wire_request.h"
#include "sql/parser.h"

namespace marlix::server {
namespace {

bool begins_admin(std::string_view text) {
  std::string_view t = catalog::trim_unicode_white_space(text, true, false);
  return t.size() >= 6 && catalog::ascii_iequals(t.substr(0, 6), ".admin");
}

// What became of a request, for its reply and its audit line.
struct Outcome {
  enum class Stage { kAuthentication, kQuery } stage = Stage::kQuery;
  std::string sql;
  WireAnswer answer = WireResultSet{};
  // How much of the text its audit line (and its error) keeps.
  LogMasking masking = LogMasking::kPasswords;
};

Outcome auth_failure(std::string message) {
  Outcome o;
  o.stage = Outcome::Stage::kAuthentication;
  o.answer = err(WireError(std::move(message)));
  return o;
}

// `peer`, when known, is the host the request came from: the lines of its
// refusals are bounded per host.
void audit(ServerEngine& engine, const std::string& current_database, const Outcome& o,
           std::string_view peer) {
  auto db = engine.get_database(current_database);
  if (!db.ok()) return;
  if (o.stage == Outcome::Stage::kAuthentication) {
    if (!peer.empty() && (*db)->audit_file)
      engine.failed_sign_ins.record(std::string(peer), "wire_auth_failed", o.answer.error().message,
                                    (*db)->audit_file);
    else
      (*db)->audit("wire_auth_failed", o.answer.error().message);
    return;
  }
  std::string_view text = catalog::trim_unicode_white_space(o.sql);
  if (o.answer.ok())
    (*db)->audit("wire_query_ok", audit_request_detail(text, nullptr, o.masking));
  else
    (*db)->audit("wire_query_error",
                 audit_request_detail(text, &o.answer.error().message, o.masking));
}

// Decodes and admits one request: the identity it acts with, or the
// authentication failure that answers it.
std::optional<Outcome> admit(std::string_view body, ServerEngine& engine,
                             std::string_view local_host, LoginAuthority& authority,
                             std::string& sql, RequestIdentity& identity,
                             std::optional<SignedIn>& signed_in) {
  std::optional<WireRequest> request = read_wire_request(body);
  if (!request) {
    if (begins_admin(body))
      return auth_failure("MarlixSQL admin token required; send JSON with sql and admin_token");
    if (!authority.auth_is_disabled())
      return auth_failure(
          "MarlixSQL credentials required; send JSON with sql, username, and password");
    if (auto bind = authority.check_open_bind(local_host); !bind.ok())
      return auth_failure(bind.error());
    sql = std::string(body);
    identity = RequestIdentity{"", true, "security_admin", true, ""};
    return std::nullopt;
  }

  sql = std::move(request->sql);
  if (catalog::trim_unicode_white_space(sql).empty()) return auth_failure("missing SQL text");
  const std::string& admin_token = request->admin_token;

  // From here on the request acts as the login's stored name, however the
  // name was typed: its checks, refusals and audit lines all use it.
  std::string username;
  SignedIn who;
  const WireAdmission admission = authority.wire_admission(request->username, request->password,
                                                           request->token, &username, &who);
  if (admission == WireAdmission::kRefused)
    return auth_failure("invalid MarlixSQL username or password");
  if (admission == WireAdmission::kLogin) signed_in = std::move(who);
  if (admission == WireAdmission::kOpen) {
    if (auto bind = authority.check_open_bind(local_host); !bind.ok())
      return auth_failure(bind.error());
  }
  bool admin_passed = false;
  if (begins_admin(sql)) {
    if (!engine.admin_token) return auth_failure("MarlixSQL admin control plane is disabled");
    if (!constant_time_equals(*engine.admin_token, admin_token))
      return auth_failure("invalid MarlixSQL admin token");
    admin_passed = true;
  }
  identity = identify_request(engine.logins, username, admission != WireAdmission::kToken,
                              engine.admin_token, admin_token, admin_passed);
  return std::nullopt;
}

// The answer to SQL text that is not UTF-8: where its first broken sequence
// begins, as the lexer counts lines and columns (bytes).
std::string not_utf8_message(std::string_view text) {
  size_t line = 1, column = 1, at = 0;
  while (at < text.size()) {
    const size_t n = utf8_sequence_length(text, at);
    if (n == 0) break;
    if (text[at] == '\n') {
      ++line;
      column = 1;
    } else {
      column += n;
    }
    at += n;
  }
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[at]));
  return "lex error at " + std::to_string(line) + ":" + std::to_string(column) +
         ": the text is not valid UTF-8 (byte " + byte + ")";
}

void prepare_socket(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The authority a connection keeps for its requests.
LoginAuthority session_authority(ServerEngine& engine, PasswordMatchMemo* memo) {
  LoginAuthority authority(engine.data_root, engine.logins, engine.tds_credentials,
                           engine.wire_token);
  authority.use_memo(memo);
  return authority;
}

}  // namespace

WireExchange serve_wire_request(std::string_view body, ServerEngine& engine,
                                std::string& current_database, std::string_view local_host,
                                PasswordMatchMemo* memo) {
  LoginAuthority authority = session_authority(engine, memo);
  return serve_wire_request(body, engine, current_database, local_host, authority);
}

WireExchange serve_wire_request(std::string_view body, ServerEngine& engine,
                                std::string& current_database, std::string_view local_host,
                                LoginAuthority& authority, LiveSession* live, std::string_view peer,
                                const WireAdmitted& admitted) {
  WireExchange exchange;
  std::string sql;
  RequestIdentity identity;
  std::optional<SignedIn> signed_in;
  std::optional<Outcome> refused =
      admit(body, engine, local_host, authority, sql, identity, signed_in);
  Outcome outcome;
  if (refused) {
    outcome = std::move(*refused);
    // The connection acts as no one now; the refusal may have locked a
    // login, whose open sessions end.
    if (live != nullptr) live->set_login(std::nullopt);
    engine.end_refused_sessions();
  } else {
    exchange.authenticated = true;
    if (admitted) {
      if (auto refusal = admitted(signed_in ? std::string_view(signed_in->login) : "")) {
        exchange.reply = wire_reply_text(err(WireError(std::move(*refusal))));
        exchange.close_after_reply = true;
        return exchange;
      }
    }
    if (live != nullptr) {
      // The session acts as this login until its next request: a change of
      // the login ends it, the running request with it. A change made since
      // the admission above is caught here.
      if (signed_in)
        live->set_login(LiveSession::Login{signed_in->login, signed_in->created_at});
      else
        live->set_login(std::nullopt);
      if (signed_in) {
        if (Status valid = authority.check_signed_in(*signed_in); !valid.ok())
          live->end(valid.error());
      }
    }
    outcome.sql = std::move(sql);
    if (!is_valid_utf8(outcome.sql)) {
      // Only a raw frame gets here with such text (a JSON request is UTF-8
      // or no JSON at all): answered and audited as a text that does not
      // lex, quoted texts masked, since no reading of it finds a password.
      outcome.answer = err(WireError(not_utf8_message(outcome.sql)));
      outcome.masking = LogMasking::kQuotedTexts;
      audit(engine, current_database, outcome, peer);
      exchange.reply = wire_reply_text(outcome.answer);
      return exchange;
    }
    // One parse serves the checks and the run (a bulk load is megabytes).
    auto statements = sql::parse_batch(outcome.sql);
    bool reached_built_login = false;
    if (Status checked = check_wire_request(identity, outcome.sql, statements); !checked.ok()) {
      outcome.answer = err(WireError(checked.error()));
    } else {
      // What the text showed passed; each statement is checked again as it runs.
      const StatementRights rights(engine.data_root, std::move(identity));
      outcome.answer =
          execute_wire_query(outcome.sql, engine, current_database, std::move(statements), &rights);
      if (!outcome.answer.ok() && outcome.answer.error().end_session) {
        exchange.end_session = true;
        return exchange;
      }
      reached_built_login = rights.hidden_login_text();
    }
    // The client is answered with the text it wrote; only the log line is
    // masked, by the batch's class.
    outcome.masking = log_masking_for(outcome.sql, !outcome.answer.ok(), reached_built_login);
  }
  audit(engine, current_database, outcome, peer);
  exchange.reply = wire_reply_text(outcome.answer);
  return exchange;
}

namespace {

// A frame over the limit before authentication that would be read once
// authenticated: a one-shot client sending a large batch gets told why and
// what to do, then the connection ends. After the reply the session reads
// and drops at most `limit` bytes of the body, so that a client still
// sending can finish and read the reply before the close, and no more.
void answer_oversized_first_request(int fd, FrameReader& reader, uint32_t length, uint32_t limit,
                                    const FrameDeadline& deadline) {
  const std::string message = "request of " + std::to_string(length) + " bytes is larger than " +
                              std::to_string(limit) +
                              " before authentication; authenticate with a small request first";
  if (!write_frame(fd, wire_reply_text(err(WireError(message))))) return;
  (void)::shutdown(fd, SHUT_WR);
  reader.discard(std::min(length, limit), deadline);
}

// Serves one request whose frame `body` was read, its memory counted in
// `request`, and sends its reply; false when the session is to end. What
// the request holds counts there until its reply has been sent: its text,
// as the frame and as the SQL read from it, the tokens and syntax tree, and
// the reply, which alone is held while it is sent.
bool serve_frame(int fd, std::string body, RequestMemory& request, ServerEngine& engine,
                 const WireSessionLimits& limits, std::string& current_database,
                 const std::string& local_host, const std::string& peer, LoginAuthority& authority,
                 const std::shared_ptr<LiveSession>& live, SignInPlace& place,
                 SessionSeats::Seat& seat, bool& authenticated) {
  WireExchange exchange;
  if (!request.charge().add(body.size()).ok()) {
    body = std::string();
    exchange.reply = wire_reply_text(err(WireError(request.refusal_message())));
  } else {
    // The request's statements stop once the client goes away or the
    // session is ended meanwhile.
    ClientWatch watch(fd, ClientWatch::Incoming::kNothing, live.get());
    executor::StopScope stoppable(&watch);
    try {
      // Signed in: the connection leaves the sign-in gate before its
      // request runs, however long that takes.
      exchange = serve_wire_request(
          body, engine, current_database, local_host, authority, live.get(), peer,
          [&](std::string_view login) -> std::optional<std::string> {
            // The connection holds a seat of the login it acts as now.
            if (!seat.held() || seat.login() != login) {
              seat.leave();
              std::optional<SessionSeats::Seat> taken = engine.session_seats.take(login);
              if (!taken) return too_many_sessions_message(login);
              seat = std::move(*taken);
            }
            // A request taken up before its sign-in may have had sa's room
            // for its first bytes: sa's goes on in it, another login's
            // leaves it.
            if (Status in = signed_in_as(*memory_share_for(login)); !in.ok())
              return in.error().message();
            authenticated = true;
            place.leave();
            return std::nullopt;
          });
    } catch (const std::exception& e) {
      exchange.reply = wire_reply_text(err(WireError(std::string("internal error: ") + e.what())));
    } catch (...) {
      exchange.reply = wire_reply_text(err(WireError("internal error")));
    }
  }
  // Only the reply is held from here on: the text, its tokens and tree are
  // gone.
  body = std::string();
  const std::uint64_t reply_bytes = exchange.reply.capacity();
  if (request.charge().used() > reply_bytes)
    request.charge().remove(request.charge().used() - reply_bytes);
  if (exchange.end_session) return false;
  if (!exchange.authenticated) {
    // Refused: it may give way to a newcomer again while it waits.
    place.back_to(SignInStage::kTalking);
    // Cut short only when the gate gives the place away (a shutdown) or
    // the connection breaks; nothing the peer sends ends it.
    pollfd p{fd, 0, 0};
    (void)::poll(&p, 1, static_cast<int>(limits.refusal_pause.count()));
  }
  return write_frame(fd, exchange.reply) && !exchange.close_after_reply;
}

// The request loop; returns when the connection is to end.
void serve_connection(int fd, ServerEngine& engine, const WireSessionLimits& limits,
                      SignInPlace& place) {
  const std::string local_host = server::local_host(fd);
  const std::string peer = peer_host(fd);
  const auto live = std::make_shared<LiveSession>(fd);
  // Leaves the registry before wire_client_session closes the socket.
  const SessionRegistry::Registration registration = engine.sessions.add(live);
  std::string current_database = engine.default_database;
  bool authenticated = false;
  PasswordMatchMemo memo;
  LoginAuthority authority = session_authority(engine, &memo);
  FrameReader reader(fd);
  SessionSeats::Seat seat;  // of the login the connection acts as
  // What the connection keeps between requests, counted to the limit and
  // the share of its last request's login.
  KeptMemory kept;
  MemoryShare* share = nullptr;  // the share of the login named share_of
  std::string share_of;
  for (;;) {
    FrameDeadline deadline;
    uint32_t max_frame = limits.max_frame;
    if (!authenticated) {
      deadline = std::chrono::steady_clock::now() + limits.frame_wait_before_auth;
      max_frame = std::min(max_frame, limits.max_frame_before_auth);
    }
    bool go_on = false;
    {
      // Counted in the share of the login the connection last signed in as
      // (a connection not signed in shares one with all such), looked up
      // again only when that login changed.
      const std::optional<std::string> login = live->login_name();
      const std::string_view share_name = !authenticated ? ""
                                          : login        ? std::string_view(*login)
                                                         : "\x01signed in";
      if (share == nullptr || share_name != share_of) {
        share_of = share_name;
        share = memory_share_for(share_of);
      }
      RequestMemory request(share, &kept);
      // The frame counts against the memory limit as it arrives.
      // Before sign-in the frame takes pages of its own until it is whole.
      FrameRead frame = reader.read(max_frame, deadline, &request.charge(), !authenticated);
      if (frame.status == FrameStatus::kTooLong && !authenticated &&
          frame.length <= limits.max_frame) {
        answer_oversized_first_request(fd, reader, frame.length, max_frame, deadline);
        return;
      }
      if (frame.status == FrameStatus::kRefused) {
        // The rest of the body is read and dropped, so that the next frame
        // starts where it should; before authentication, where that may
        // not finish in time, the connection then ends.
        reader.discard(frame.unread, deadline);
        go_on = write_frame(fd, wire_reply_text(err(WireError(request.refusal_message())))) &&
                authenticated;
      } else {
        if (frame.status != FrameStatus::kOk) return;
        // A whole request read: while it is checked the peer waits for the
        // answer, as a TDS peer whose login was read, and gives way to no
        // newcomer.
        place.reached(SignInStage::kLoginRead);
        go_on = serve_frame(fd, std::move(frame.body), request, engine, limits, current_database,
                            local_host, peer, authority, live, place, seat, authenticated);
      }
    }
    // A request the limit refused gives what it freed back to the system.
    return_memory_after_refusal();
    if (!go_on) return;
  }
}

}  // namespace

void wire_client_session(int fd, std::shared_ptr<ServerEngine> engine, WireSessionLimits limits,
                         SignInPlace place) {
  prepare_socket(fd);
  try {
    serve_connection(fd, *engine, limits, place);
  } catch (...) {
    // Out of memory for a frame and the like: this connection ends, the
    // server goes on.
  }
  // The gate may shut the socket down only while the place is held.
  place.leave();
  ::close(fd);
}

}  // namespace marlix::server
