// TLS for one TDS session, as TDS 7.x clients speak it: the TLS handshake
// travels inside PRELOGIN (0x12) packets in both directions, fed through
// memory buffers; once it is complete the TLS connection reads and writes
// the socket itself, and every later TDS packet travels inside TLS records.
//
// Owns the SSL object; the session owns the socket and keeps it open while
// this object lives.
#pragma once

#include <memory>

#include "common/result.h"
#include "server/tls/tls_config.h"

typedef struct ssl_st SSL;

namespace marlix::server {

class TdsTls {
 public:
  // Runs the wrapped handshake on the connected socket `fd`. Fails with the
  // read or write failure, "TLS handshake expected PRELOGIN packets" when
  // the client sends another message type, or the TLS library's failure.
  static Result<std::unique_ptr<TdsTls>> accept(int fd, const TlsConfig& config);

  ~TdsTls();
  TdsTls(const TdsTls&) = delete;
  TdsTls& operator=(const TdsTls&) = delete;

  // The connection, now bound to the socket, for TdsStream::attach_tls.
  SSL* ssl() const { return ssl_; }

 private:
  explicit TdsTls(SSL* ssl) : ssl_(ssl) {}
  SSL* ssl_;
};

}  // namespace marlix::server
