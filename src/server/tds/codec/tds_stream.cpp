// Reads and writes of one session's socket, directly or through TLS.
#include "server/tds/codec/tds_stream.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/allocation_account.h"

namespace marlix::tds {
namespace {

// Reads the oldest queued OpenSSL error into the text and then clears the queue, so that a later
// SSL_get_error is not misled by errors left over from this one.
std::string tls_failure(const char* what, SSL* ssl, int rc) {
  const int code = SSL_get_error(ssl, rc);
  const unsigned long e = ERR_get_error();
  std::string text = std::string(what) + " failed (SSL error " + std::to_string(code) + ")";
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

namespace {
constexpr size_t kReadAhead = 16 * 1024;
}  // namespace

void TdsStream::read_ahead() { reads_ahead_ = true; }

int TdsStream::first_buffered() const {
  // Under TLS the byte itself is not peeked: 0 only means SSL_read can return without waiting on
  // the socket.
  if (ssl_) return SSL_has_pending(ssl_) ? 0 : -1;
  if (ahead_ && ahead_begin_ < ahead_end_) return ahead_[ahead_begin_];
  return -1;
}

void TdsStream::acknowledge_now() const {
  const int on = 1;
  (void)::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

Result<size_t> TdsStream::receive(uint8_t* out, size_t n) {
  for (;;) {
    // When TLS already holds decrypted bytes, SSL_read answers without the socket, so the hold and
    // wait are skipped.
    if (!ssl_ || SSL_has_pending(ssl_) == 0) MARLIX_TRY(hold_before_waiting_on(fd_, POLLIN));
    acknowledge_now();
    if (ssl_) {
      // SSL_read takes an int length, so one call asks for at most 2^30 bytes; callers loop for
      // the rest.
      const int rc = SSL_read(ssl_, out, static_cast<int>(std::min<size_t>(n, 1u << 30)));
      if (rc > 0) {
        acknowledge_now();
        return static_cast<size_t>(rc);
      }
      const int code = SSL_get_error(ssl_, rc);
      if (code == SSL_ERROR_ZERO_RETURN) return err("connection closed");
      // The TLS layer needs more socket traffic, such as the rest of a split record, so the loop
      // waits and tries again.
      if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) continue;
      // An empty error queue with EOF or no errno means the peer closed without close_notify,
      // which is reported as a plain close.
      if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && (rc == 0 || errno == 0)) {
        return err("connection closed");
      }
      return err(tls_failure("TLS read", ssl_, rc));
    }
    const ssize_t rc = ::recv(fd_, out, n, 0);
    if (rc > 0) {
      acknowledge_now();
      return static_cast<size_t>(rc);
    }
    if (rc == 0) return err("connection closed");
    if (errno != EINTR) return err(std::string("read failed: ") + std::strerror(errno));
  }
}

Status TdsStream::read_exact(uint8_t* out, size_t n) {
  size_t got = 0;
  // The buffer is made by the first read, inside the session's first
  // request, whose account counts it: kept past it, it counts to what the
  // session keeps.
  if (reads_ahead_ && !ahead_ && !ssl_) ahead_.reset(new uint8_t[kReadAhead]);
  // Under TLS the buffer is never used, and every read goes straight to receive.
  if (ahead_ && !ssl_) {
    while (got < n) {
      if (ahead_begin_ == ahead_end_) {
        // A long read skips the buffer.
        if (n - got >= kReadAhead) break;
        // One refill takes whatever one receive returns, which may be fewer bytes than are still
        // needed; the loop copies those bytes and refills.
        MARLIX_ASSIGN_OR_RETURN(filled, receive(ahead_.get(), kReadAhead));
        ahead_begin_ = 0;
        ahead_end_ = filled;
      }
      const size_t take = std::min(n - got, ahead_end_ - ahead_begin_);
      std::memcpy(out + got, ahead_.get() + ahead_begin_, take);
      ahead_begin_ += take;
      got += take;
    }
  }
  // Completes a long read or a TLS read straight into out.
  while (got < n) {
    MARLIX_ASSIGN_OR_RETURN(came, receive(out + got, n - got));
    got += came;
  }
  return {};
}

Status TdsStream::write_all(const uint8_t* data, size_t n) {
  size_t put = 0;
  while (put < n) {
    if (ssl_) {
      MARLIX_TRY(hold_before_waiting_on(fd_, POLLOUT));
      const size_t chunk = std::min<size_t>(n - put, 1u << 30);
      const int rc = SSL_write(ssl_, data + put, static_cast<int>(chunk));
      if (rc > 0) {
        put += static_cast<size_t>(rc);
        continue;
      }
      const int code = SSL_get_error(ssl_, rc);
      // The TLS layer needs the socket to move first, so the loop holds again for POLLOUT and
      // retries.
      if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) continue;
      return err(tls_failure("TLS write", ssl_, rc));
    }
    // Holding the overdraft, a send that would wait is told apart first.
    const bool over = current_request_holds_overdraft();
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of SIGPIPE; while the overdraft is
    // held, MSG_DONTWAIT turns a full socket into EAGAIN, so the wait goes through the hold.
    const ssize_t rc =
        ::send(fd_, data + put, n - put, over ? MSG_NOSIGNAL | MSG_DONTWAIT : MSG_NOSIGNAL);
    if (rc < 0 && over && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      MARLIX_TRY(hold_before_waiting_on(fd_, POLLOUT));
      continue;
    }
    // A partial send advances put, and the loop sends the rest; EINTR simply retries.
    if (rc >= 0) {
      put += static_cast<size_t>(rc);
    } else if (errno != EINTR) {
      return err(std::string("write failed: ") + std::strerror(errno));
    }
  }
  return {};
}

Status TdsStream::flush() {
  if (!ssl_) return {};
  BIO* out = SSL_get_wbio(ssl_);
  // A flush that only needs retrying counts as success.
  if (out && BIO_flush(out) <= 0 && !BIO_should_retry(out)) return err("TLS flush failed");
  return {};
}

}  // namespace marlix::tds
