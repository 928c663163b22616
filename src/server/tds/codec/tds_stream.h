// TdsStream: the byte stream of one TDS session. It reads and writes the
// session's TCP socket directly, or through a TLS connection while one is
// attached; a session may attach TLS after a handshake carried inside
// PRELOGIN packets and detach it again (encryption of the login alone).
//
// Every receive acknowledges what arrives at once (TCP_QUICKACK, set before
// the receive, so that bytes arriving while the session waits are
// acknowledged by the kernel on arrival, and again after it; the kernel
// clears it once the session answers): a client that holds its next packet
// (an attention) until the last one is acknowledged, as one with Nagle's
// algorithm on does, is not kept waiting for the delayed acknowledgement or
// for the batch's answer.
//
// A request that holds bytes of the memory overdraft moves them within the
// limit before it waits on its client, or fails with the limit's refusal
// (allocation_account.h: hold_before_waiting).
//
// Ownership: borrows the socket and the SSL object; the session owns both
// and keeps them alive while the stream uses them. Not thread-safe: one
// session thread uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/result.h"

typedef struct ssl_st SSL;

namespace marlix::tds {

class TdsStream {
 public:
  explicit TdsStream(int fd) : fd_(fd) {}
  TdsStream(const TdsStream&) = delete;
  TdsStream& operator=(const TdsStream&) = delete;

  int fd() const { return fd_; }

  // Every later read and write goes through `ssl`, whose handshake is done
  // and whose transport is this stream's socket (or any BIO the caller set).
  void attach_tls(SSL* ssl) { ssl_ = ssl; }
  // Back to the plain socket; the SSL object stays the caller's.
  void detach_tls() { ssl_ = nullptr; }
  bool tls_attached() const { return ssl_ != nullptr; }
  SSL* tls() const { return ssl_; }

  // From now on reads of the plain socket go through a buffer, so that a
  // packet's header and payload usually come in with one receive call. Only
  // for a stream that never attaches TLS again: bytes read ahead are not
  // handed to a TLS layer.
  void read_ahead();

  // The first byte received but not yet read from the stream, -1 when none;
  // inside TLS, 0 when the TLS layer holds any bytes not yet read.
  int first_buffered() const;

  // Exactly n bytes, or an error: "connection closed" when the peer closed
  // before n bytes came, else the socket's or the TLS layer's failure.
  Status read_exact(uint8_t* out, size_t n);
  // All n bytes, or the first write failure.
  Status write_all(const uint8_t* data, size_t n);
  // Pushes out what the TLS layer still holds; nothing to do on a plain socket.
  Status flush();

 private:
  // One receive of at most n bytes, through TLS while it is attached: how
  // many came, or "connection closed", or the failure. The one place that
  // reads the socket, acknowledging before and after (see above).
  Result<size_t> receive(uint8_t* out, size_t n);
  // Sends the acknowledgement of what was received now (see above); a socket
  // that is no TCP socket ignores it.
  void acknowledge_now() const;

  int fd_;
  SSL* ssl_ = nullptr;
  bool reads_ahead_ = false;          // read_ahead was called
  std::unique_ptr<uint8_t[]> ahead_;  // the read-ahead buffer, made by the next read
  size_t ahead_begin_ = 0;            // unread bytes are ahead_[ahead_begin_, ahead_end_)
  size_t ahead_end_ = 0;
};

}  // namespace marlix::tds
