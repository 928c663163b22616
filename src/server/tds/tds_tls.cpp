#include "server/tds/tds_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

#include "server/tds/codec/packet.h"

namespace marlix::server {
namespace {

// A client needs two or three flights; more than this is no handshake.
constexpr int kMaxHandshakeFlights = 16;

std::string tls_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "TLS handshake failed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string("TLS handshake failed: ") + buf;
}

tds::Bytes drain(BIO* bio) {
  tds::Bytes out(static_cast<size_t>(BIO_ctrl_pending(bio)));
  if (!out.empty()) {
    const int n = BIO_read(bio, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  return out;
}

}  // namespace

TdsTls::~TdsTls() { SSL_free(ssl_); }

Result<std::unique_ptr<TdsTls>> TdsTls::accept(int fd, const TlsConfig& config) {
  ERR_clear_error();
  SSL* raw = SSL_new(config.context());
  if (raw == nullptr) return err(tls_error_text());
  std::unique_ptr<TdsTls> tls(new TdsTls(raw));
  // No session tickets: after the handshake nothing may be written until
  // the TLS records go straight onto the socket.
  SSL_set_num_tickets(raw, 0);
  // TDS 7.x clients wrap a TLS 1.2 handshake; under TLS 1.3 some of them
  // (FreeTDS) never deliver their last handshake message.
  SSL_set_max_proto_version(raw, TLS1_2_VERSION);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return err(tls_error_text());
  }
  SSL_set_bio(raw, in, out);  // the SSL object owns both from here
  SSL_set_accept_state(raw);

  bool done = false;
  for (int flight = 0; flight < kMaxHandshakeFlights && !done; ++flight) {
    MARLIX_ASSIGN_OR_RETURN(msg, tds::read_message(fd, tds::kMaxHandshakeFlightSize));
    if (msg.type != tds::kMsgPrelogin) return err("TLS handshake expected PRELOGIN packets");
    if (!msg.payload.empty() &&
        BIO_write(in, msg.payload.data(), static_cast<int>(msg.payload.size())) <= 0) {
      return err(tls_error_text());
    }
    const int r = SSL_do_handshake(raw);
    if (r == 1) {
      done = true;
    } else if (SSL_get_error(raw, r) != SSL_ERROR_WANT_READ) {
      // The alert the library produced still goes to the client.
      auto alert = drain(out);
      if (!alert.empty()) (void)tds::send_message(fd, tds::kMsgPrelogin, alert);
      return err(tls_error_text());
    }
    auto reply = drain(out);
    if (!reply.empty()) MARLIX_TRY(tds::send_message(fd, tds::kMsgPrelogin, reply));
  }
  if (!done) return err("TLS handshake did not complete");
  if (BIO_ctrl_pending(in) != 0) return err("TLS handshake: unexpected data after the handshake");

  // From now on the TLS records go straight over the socket.
  BIO* socket_bio = BIO_new_socket(fd, BIO_NOCLOSE);
  if (socket_bio == nullptr) return err(tls_error_text());
  SSL_set_bio(raw, socket_bio, socket_bio);
  return tls;
}

}  // namespace marlix::server
