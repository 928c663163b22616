#include "server/tds/tds_session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/memory_limit.h"
#include "common/memory_share.h"
#include "common/request_memory.h"
#include "executor/statement_stop.h"
#include "server/base/client_watch.h"
#include "server/base/live_session.h"
#include "server/base/peer_host.h"
#include "server/engine/server_engine.h"
#include "server/security/audit.h"
#include "server/security/authentication.h"
#include "server/tds/codec/login7.h"
#include "server/tds/codec/packet.h"
#include "server/tds/codec/prelogin.h"
#include "server/tds/codec/sql_batch.h"
#include "server/tds/codec/tds_stream.h"
#include "server/tds/codec/tokens.h"
#include "server/tds/tds_request.h"
#include "server/tds/tds_rpc.h"
#include "server/tds/tds_tls.h"
#include "server/tds/tds_transaction.h"

namespace marlix::server {
namespace {

// How long a refused sign-in waits for its answer.
constexpr std::chrono::milliseconds kRefusalPause{200};

// The answer to an SQL batch that holds no text, as the JSON protocol words it.
constexpr std::string_view kMissingBatchText = "missing SQL text";

// Requests that run SQL or change the session's transaction.
bool acts_for_login(uint8_t type) {
  return type == tds::kMsgSqlBatch || type == tds::kMsgRpc || type == tds::kMsgTransactionManager;
}

void prepare_socket(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

class Session {
 public:
  Session(int fd, std::shared_ptr<ServerEngine> engine, SignInPlace place)
      : fd_(fd),
        engine_(std::move(engine)),
        authority_(engine_->data_root, engine_->logins, engine_->tds_credentials,
                   engine_->wire_token),
        place_(std::move(place)),
        stream_(fd) {}

  void run() {
    const bool signed_in = prelogin() && login();
    place_.leave();
    if (!signed_in) return;
    serve();
    abandon_session_transaction(*engine_, state_);
  }

 private:
  // The PRELOGIN exchange and, when chosen, the TLS handshake.
  bool prelogin() {
    auto msg = tds::read_sign_in_message(stream_);
    if (!msg.ok() || msg->type != tds::kMsgPrelogin) return false;
    place_.reached(SignInStage::kTalking);
    const EncryptionChoice choice =
        choose_encryption(tds::prelogin_encryption(msg->payload), engine_->tls_config != nullptr);
    if (!tds::send_message(fd_, tds::kMsgTabularResult,
                           tds::build_prelogin_response_with_encryption(choice.answer))
             .ok()) {
      return false;
    }
    if (choice.refuse) return false;
    mode_ = choice.mode;
    if (mode_ == TdsEncryption::kClear) return true;
    auto tls = TdsTls::accept(fd_, *engine_->tls_config);
    if (!tls.ok()) return false;
    tls_ = std::move(*tls);
    stream_.attach_tls(tls_->ssl());
    return true;
  }

  bool login() {
    auto msg = tds::read_sign_in_message(stream_);
    if (!msg.ok() || msg->type != tds::kMsgLogin7) return false;
    // From here on the peer waits for the answer: nobody takes its place.
    place_.reached(SignInStage::kLoginRead);
    if (mode_ == TdsEncryption::kLoginOnly) {
      // The client drops TLS after its login: the answer and all that
      // follows travel in clear.
      stream_.detach_tls();
      tls_.reset();
    }
    const tds::Login7 request = tds::parse_login7(msg->payload);

    const std::string wanted =
        ascii_trim(request.database).empty() ? engine_->default_database : request.database;
    auto db = engine_->get_database(wanted);
    if (!db.ok()) db = engine_->get_database(engine_->default_database);
    if (!db.ok()) return false;
    state_.current_database = (*db)->name;
    // Only the audit log is kept: a drop of the database is not held up.
    const std::shared_ptr<AuditFile> audit_file = (*db)->audit_file;
    db->reset();

    // Without credentials anyone reaching the server signs in: only a
    // connection between loopback addresses may, as on the JSON port.
    if (Status open = authority_.check_open_connection(local_host(fd_), peer_host(fd_));
        !open.ok()) {
      engine_->failed_sign_ins.record(peer_host(fd_), "tds_login_failed", open.error(), audit_file);
      pause_before_refusal();
      (void)send(tds::build_error_response(open.error()));
      return false;
    }
    std::optional<SignedIn> who = authority_.sign_in(request.user, request.password);
    if (!who) {
      // The failure may have locked the login: its open sessions end.
      engine_->end_refused_sessions();
      // The name comes from a peer that did not sign in: its size is
      // bounded, and so are the lines of one address's failures.
      engine_->failed_sign_ins.record(peer_host(fd_), "tds_login_failed",
                                      audit_peer_text(request.user), audit_file);
      pause_before_refusal();
      (void)send(tds::build_error_response("MarlixSQL login failed for TDS user"));
      return false;
    }
    // One login's sessions are bounded, so that it cannot take every
    // thread of the host.
    std::optional<SessionSeats::Seat> seat = engine_->session_seats.take(who->login);
    if (!seat) {
      (void)send(tds::build_error_response(too_many_sessions_message(who->login)));
      return false;
    }
    seat_ = std::move(*seat);
    // From here on the session is the login found, under its stored name.
    signed_in_ = std::move(*who);
    state_.login = signed_in_.login;
    // From here a change of the login ends the session at once; a change
    // made before this line is caught by the check before each request.
    live_->set_login(LiveSession::Login{signed_in_.login, signed_in_.created_at});
    registration_ = engine_->sessions.add(live_);
    audit_file->append("tds_login_ok", state_.login);
    return send(tds::build_login_response(state_.current_database));
  }

  // A refused sign-in is answered after a pause, as a refused JSON request
  // is, so that one connection tries few passwords a second. The place may
  // meanwhile give way to a newcomer, whose shutdown ends the pause at once;
  // nothing the peer does (sending more, shutting its side) ends it.
  void pause_before_refusal() {
    place_.back_to(SignInStage::kTalking);
    pollfd p{fd_, 0, 0};
    (void)::poll(&p, 1, static_cast<int>(kRefusalPause.count()));
  }

  // False, after telling the client why, once the login is gone, disabled
  // or locked: a new sign-in would be refused, so the session goes too.
  bool login_still_valid() {
    const Status valid = authority_.check_signed_in(signed_in_);
    if (valid.ok()) return true;
    (void)send(tds::build_error_response("MarlixSQL session ended: " + valid.error()));
    return false;
  }

  void serve() {
    // Past the login no TLS handshake follows on the plain socket.
    if (!stream_.tls_attached()) stream_.read_ahead();
    MemoryShare* const share = memory_share_for(state_.login);
    for (;;) {
      bool go_on = false;
      {
        // What the request holds counts against the memory limit, and the
        // login's share of it, from its first packet until its answer has
        // been sent.
        RequestMemory request(share, &kept_);
        auto msg = tds::read_message(stream_, request.charge());
        if (!msg.ok()) return;
        if (acts_for_login(msg->type) && !login_still_valid()) return;
        go_on = serve_request(std::move(*msg), request);
      }
      // A request the limit refused gives what it freed back to the system.
      return_memory_after_refusal();
      if (!go_on) return;
    }
  }

  // Answers one request whose message was read, its memory counted in
  // `request`; false when the session is to end. The request's text, the
  // tokens and syntax trees and the answer count there until the answer has
  // been sent, the answer alone while it is sent.
  bool serve_request(tds::TdsMessage msg, RequestMemory& request) {
    tds::Bytes answer;
    if (msg.too_large) {
      answer = tds::build_error_response(tds::kMessageTooLarge);
    } else if (msg.refused || !request.charge().add(msg.payload.size()).ok()) {
      msg.payload = tds::Bytes();
      answer = tds::build_error_response(request.refusal_message());
    } else {
      answer = answer_request(msg);
    }
    msg.payload = tds::Bytes();
    const std::uint64_t answer_bytes = answer.capacity();
    if (request.charge().used() > answer_bytes)
      request.charge().remove(request.charge().used() - answer_bytes);
    return !answer.empty() && send(std::move(answer));
  }

  // The answer to one request; none (empty) for a request of an unknown type,
  // which ends the session.
  tds::Bytes answer_request(const tds::TdsMessage& msg) {
    // What runs for the request stops once the client goes away, sends an
    // attention (read and answered by this loop next) or the session is ended.
    ClientWatch watch(fd_,
                      stream_.tls_attached() ? ClientWatch::Incoming::kAnyBytes
                                             : ClientWatch::Incoming::kPacketType,
                      live_.get(), tds::kMsgAttention);
    // A client that sent its attention right after the request may find it
    // read with the request's last packet.
    watch.set_buffered([this] { return stream_.first_buffered(); });
    executor::StopScope stoppable(&watch);
    switch (msg.type) {
      case tds::kMsgSqlBatch: {
        // Trimmed in place: a long batch is not held twice.
        std::string text = tds::parse_sql_batch(msg.payload);
        const std::string_view trimmed = ascii_trim(text);
        // No text at all (an empty payload, headers alone, white space):
        // answered, and the session goes on.
        if (trimmed.empty()) return tds::build_error_response(kMissingBatchText);
        const auto first = static_cast<size_t>(trimmed.data() - text.data());
        text.resize(first + trimmed.size());
        text.erase(0, first);
        return run_session_sql(text, *engine_, state_);
      }
      case tds::kMsgRpc:
        return handle_rpc(msg.payload, *engine_, state_);
      case tds::kMsgAttention:
        return tds::tok_done(tds::kDoneMore | tds::kDoneAttention, 0, 0);
      case tds::kMsgTransactionManager:
        return handle_transaction_manager(msg.payload, *engine_, state_);
      default:
        return {};
    }
  }

  bool send(tds::Bytes answer) {
    tds::end_answer(answer);
    return tds::send_response(stream_, answer).ok();
  }

  const int fd_;
  const std::shared_ptr<ServerEngine> engine_;
  LoginAuthority authority_;
  SignInPlace place_;  // left once the login is answered
  SignedIn signed_in_;
  const std::shared_ptr<LiveSession> live_ = std::make_shared<LiveSession>(fd_);
  // Registered once signed in; leaves before the caller closes the socket.
  SessionRegistry::Registration registration_;
  SessionSeats::Seat seat_;  // held once signed in
  tds::TdsStream stream_;
  std::unique_ptr<TdsTls> tls_;  // kept while the stream uses it
  TdsEncryption mode_ = TdsEncryption::kClear;
  TdsSessionState state_;
  // What state_ keeps between requests, counted to the limit and the share.
  KeptMemory kept_;
};

}  // namespace

EncryptionChoice choose_encryption(std::optional<uint8_t> client, bool tls_available) {
  const bool wants = client == tds::kEncryptOn || client == tds::kEncryptRequired;
  if (!tls_available) return {tds::kEncryptNotSupported, TdsEncryption::kClear, wants};
  if (wants) return {tds::kEncryptOn, TdsEncryption::kFull, false};
  if (client == tds::kEncryptOff) return {tds::kEncryptOff, TdsEncryption::kLoginOnly, false};
  return {tds::kEncryptNotSupported, TdsEncryption::kClear, false};
}

void client_session(int fd, std::shared_ptr<ServerEngine> engine, SignInPlace place) {
  prepare_socket(fd);
  Session(fd, std::move(engine), std::move(place)).run();
}

}  // namespace marlix::server
