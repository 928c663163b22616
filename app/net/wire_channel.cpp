#include "app/net/wire_channel.h"

#include "app/net/reply_memory.h"

#include <QSignalBlocker>
#include <cerrno>
#include <new>

#include <sys/socket.h>

namespace marlix::app {
namespace {

// Qt keeps at most this much unread input per socket, so a peer announcing
// a large reply cannot make the client buffer more than the read asks for.
constexpr qint64 kReadBufferSize = qint64(1) << 20;

// Endpoints the transport may still reach on a later try: nothing listening
// yet, no route yet, a name not resolvable yet.
bool isRetryable(QAbstractSocket::SocketError code) {
  return code == QAbstractSocket::ConnectionRefusedError || code == QAbstractSocket::NetworkError ||
         code == QAbstractSocket::HostNotFoundError;
}

}  // namespace

WireChannel::WireChannel(QString host, quint16 port, WireTimeouts timeouts, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      port_(port),
      timeouts_(timeouts),
      socket_(new QTcpSocket(this)) {
  socket_->setReadBufferSize(kReadBufferSize);
  deadline_.setSingleShot(true);
  retry_.setSingleShot(true);
  connect(socket_, &QTcpSocket::connected, this, &WireChannel::onConnected);
  connect(socket_, &QTcpSocket::bytesWritten, this, &WireChannel::onBytesWritten);
  connect(socket_, &QTcpSocket::readyRead, this, &WireChannel::onReadyRead);
  connect(socket_, &QTcpSocket::errorOccurred, this, &WireChannel::onSocketError);
  connect(socket_, &QTcpSocket::disconnected, this, &WireChannel::onDisconnected);
  connect(&deadline_, &QTimer::timeout, this, &WireChannel::onDeadline);
  connect(&retry_, &QTimer::timeout, this, &WireChannel::retryConnect);
}

WireChannel::~WireChannel() {
  doneGate_.drop();
  bytesGate_.drop();
  closeSocket();
}

QString WireChannel::endpoint() const { return host_ + QLatin1Char(':') + QString::number(port_); }

void WireChannel::open(Done done, bool retry) {
  Q_ASSERT(wait_ == Wait::none);
  retryRefused_ = retry;
  wait_ = Wait::opening;
  doneGate_.arm(std::move(done));
  deadline_.start(timeouts_.connect);
  socket_->connectToHost(host_, port_);
}

void WireChannel::retryConnect() {
  if (wait_ != Wait::opening) return;
  closeSocket();
  socket_->connectToHost(host_, port_);
}

void WireChannel::send(QByteArray data, Done done) {
  Q_ASSERT(wait_ == Wait::none);
  doneGate_.arm(std::move(done));
  if (cancelled_ || socket_->state() != QAbstractSocket::ConnectedState) {
    doneGate_.resume(err(NetError(deadError())));
    return;
  }
  wait_ = Wait::sending;
  deadline_.start(timeouts_.send);
  if (socket_->write(data) != data.size()) {
    fail(TransportError{socket_->error(), socket_->errorString()});
    return;
  }
  onBytesWritten();
}

void WireChannel::receive(qint64 n, std::chrono::milliseconds timeout, BytesDone done) {
  Q_ASSERT(wait_ == Wait::none);
  bytesGate_.arm(std::move(done));
  if (cancelled_) {
    bytesGate_.resume(err(NetError(deadError())));
    return;
  }
  wait_ = Wait::receiving;
  wanted_ = n;
  received_.clear();
  deadline_.start(timeout);
  pump(socket_->state() != QAbstractSocket::ConnectedState);
}

void WireChannel::cancel() {
  const bool waiting = wait_ != Wait::none;
  closeSocket();
  cancelled_ = true;
  if (waiting) fail(WireError::connectionCancelled());
}

bool WireChannel::hasUnreadBytes() const {
  if (socket_->bytesAvailable() > 0) return true;
  const qintptr fd = socket_->socketDescriptor();
  if (fd < 0) return false;
  // The socket notifier may not have run yet: ask the kernel without taking.
  char byte;
  return ::recv(static_cast<int>(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool WireChannel::closedByPeer() const {
  if (!opened_ || cancelled_) return false;
  if (socket_->state() != QAbstractSocket::ConnectedState) return true;
  const qintptr fd = socket_->socketDescriptor();
  if (fd < 0) return true;
  // The socket notifier may not have run yet: ask the kernel. An end of
  // stream reads as 0; a reset as an error other than "nothing yet".
  char byte;
  const ssize_t n = ::recv(static_cast<int>(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void WireChannel::onConnected() {
  if (wait_ != Wait::opening) return;
  opened_ = true;
  finish({});
}

void WireChannel::onBytesWritten() {
  if (wait_ != Wait::sending) return;
  if (socket_->bytesToWrite() == 0) {
    finish({});
    return;
  }
  deadline_.start(timeouts_.send);  // progress: the peer is reading
}

void WireChannel::onReadyRead() {
  if (wait_ == Wait::receiving) pump(false);
}

void WireChannel::onSocketError(QAbstractSocket::SocketError code) {
  switch (wait_) {
    case Wait::none:
      return;  // noticed by the next send or read
    case Wait::opening:
      if (retryRefused_ && isRetryable(code)) {
        retry_.start(timeouts_.connectRetry);
        return;
      }
      finish(err(NetError(TransportError{code, socket_->errorString()})));
      return;
    case Wait::sending:
      fail(TransportError{code, socket_->errorString()});
      return;
    case Wait::receiving:
      // The peer closing is the end of the bytes, not a failure of the read.
      if (code == QAbstractSocket::RemoteHostClosedError)
        pump(true);
      else
        fail(TransportError{code, socket_->errorString()});
      return;
  }
}

void WireChannel::onDisconnected() {
  if (wait_ == Wait::receiving)
    pump(true);
  else if (wait_ == Wait::sending)
    fail(deadError());
}

void WireChannel::onDeadline() {
  const Wait wait = wait_;
  if (wait == Wait::none) return;
  // The connection goes before the wait completes, so whatever the
  // continuation starts next meets the cancelled connection.
  closeSocket();
  cancelled_ = true;
  switch (wait) {
    case Wait::opening:
      fail(WireError::timedOut(QStringLiteral("Timed out connecting to ") + endpoint()));
      return;
    case Wait::sending:
      fail(WireError::timedOut(QStringLiteral("Timed out sending request to ") + endpoint()));
      return;
    case Wait::receiving:
      fail(WireError::timedOut(QStringLiteral("Timed out waiting for server response from ") +
                               endpoint()));
      return;
    case Wait::none:
      return;
  }
}

void WireChannel::pump(bool closed) {
  const qint64 need = wanted_ - received_.size();
  if (need > 0) {
    const qint64 take = std::min(need, socket_->bytesAvailable());
    if (take > 0) {
      const qsizetype had = received_.size();
      try {
        // The whole read in one block, taken once: no growth step copies it.
        ReplyMemory::reserve(received_, wanted_);
        received_.resize(had + take);
      } catch (const std::bad_alloc&) {
        // The rest of this reply can no longer be told from the next one.
        const qint64 wanted = wanted_;
        received_ = QByteArray();
        closeSocket();
        cancelled_ = true;
        fail(WireError::tooLargeForMemory(wanted));
        return;
      }
      const qint64 got = socket_->read(received_.data() + had, take);
      received_.resize(had + std::max<qint64>(got, 0));
    }
  }
  if (received_.size() == wanted_ || closed) finishBytes(std::exchange(received_, QByteArray()));
}

void WireChannel::fail(NetError error) {
  switch (wait_) {
    case Wait::opening:
    case Wait::sending:
      finish(err(std::move(error)));
      return;
    case Wait::receiving:
      finishBytes(err(std::move(error)));
      return;
    case Wait::none:
      return;
  }
}

void WireChannel::finish(Result<void, NetError> result) {
  wait_ = Wait::none;
  deadline_.stop();
  retry_.stop();
  doneGate_.resume(std::move(result));
}

void WireChannel::finishBytes(Result<QByteArray, NetError> result) {
  wait_ = Wait::none;
  wanted_ = 0;
  deadline_.stop();
  bytesGate_.resume(std::move(result));
}

void WireChannel::closeSocket() {
  const QSignalBlocker blocker(socket_);
  socket_->abort();
}

TransportError WireChannel::deadError() const {
  if (!cancelled_ && socket_->error() != QAbstractSocket::UnknownSocketError)
    return {socket_->error(), socket_->errorString()};
  return {QAbstractSocket::OperationError, qt_error_string(cancelled_ ? ECANCELED : ENOTCONN)};
}

}  // namespace marlix::app
