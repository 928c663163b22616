// WireChannel: one TCP connection to a server's wire port and the single wait
// running on it (connecting, sending or reading). The caller runs one wait at
// a time.
//
// Guarantees:
// - Each wait completes exactly once: by the transport, by its own timer, or
//   by cancel(). A timer that wins cancels the connection before it reports.
// - A cancelled channel stays cancelled: later sends and reads fail at once
//   with a transport error ("Operation canceled").
// - Completion callbacks run on the owning thread, either from the socket's
//   or timer's signal or, when the outcome is known at once, inside the call.
// - Destroying the channel closes its socket and drops a pending wait
//   without calling it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

#include "app/core/result.h"
#include "app/net/continuation_gate.h"
#include "app/net/net_error.h"
#include "app/net/wire_timeouts.h"

namespace marlix::app {

class WireChannel : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(Result<void, NetError>)>;
  using BytesDone = std::function<void(Result<QByteArray, NetError>)>;

  WireChannel(QString host, quint16 port, WireTimeouts timeouts, QObject* parent = nullptr);
  ~WireChannel() override;

  // Connects. Refused, unreachable and unknown endpoints are retried after a
  // short pause until the connect timer ends the attempt ("Timed out
  // connecting to <host>:<port>"); other socket errors end it with Qt's text,
  // and so does every error when `retry` is false (a server that was there
  // and is gone is told at once).
  void open(Done done, bool retry = true);

  // Writes `data` and completes when the transport has taken all of it. A
  // send without progress for the send timeout fails with "Timed out sending
  // request to <host>:<port>".
  void send(QByteArray data, Done done);

  // Reads exactly `n` bytes, or fewer when the peer closes first; never more.
  // Fails with "Timed out waiting for server response from <host>:<port>"
  // when they are not there within `timeout`, and with tooLargeForMemory
  // when the memory to hold them cannot be had (ReplyMemory); either ends
  // the connection, as the rest of the bytes stay unread.
  void receive(qint64 n, std::chrono::milliseconds timeout, BytesDone done);

  // Closes the connection; a pending wait fails with connectionCancelled.
  void cancel();

  bool isCancelled() const { return cancelled_; }

  // True once the connect succeeded.
  bool wasOpened() const { return opened_; }

  // True when the connection was open and the peer has closed or reset it
  // since (its end is there to read), or it is no longer open. Not for a
  // connection that never opened.
  bool closedByPeer() const;

  // True when bytes have arrived that no read asked for (in the socket's
  // buffer or still in the kernel's). Between exchanges there are none on a
  // sound stream.
  bool hasUnreadBytes() const;

 private:
  enum class Wait { none, opening, sending, receiving };

  void onConnected();
  void onBytesWritten();
  void onReadyRead();
  void onSocketError(QAbstractSocket::SocketError code);
  void onDisconnected();
  void onDeadline();
  void retryConnect();

  // Moves what the pending read still needs from the socket and completes
  // it when it is whole, or with what it has when `closed`.
  void pump(bool closed);
  void fail(NetError error);
  void finish(Result<void, NetError> result);
  void finishBytes(Result<QByteArray, NetError> result);
  // Aborts the socket without letting its signals reach the pending wait.
  void closeSocket();
  // The error a send or read meets on a connection that is no longer open.
  TransportError deadError() const;
  QString endpoint() const;

  const QString host_;
  const quint16 port_;
  const WireTimeouts timeouts_;
  QTcpSocket* socket_;  // owned (child)
  QTimer deadline_;     // the pending wait's timer
  QTimer retry_;        // the pause before the next connect attempt
  bool cancelled_ = false;
  bool retryRefused_ = true;
  bool opened_ = false;  // the connect succeeded

  Wait wait_ = Wait::none;
  ContinuationGate<Result<void, NetError>> doneGate_;
  ContinuationGate<Result<QByteArray, NetError>> bytesGate_;
  qint64 wanted_ = 0;    // bytes the pending read needs
  QByteArray received_;  // bytes the pending read has
};

}  // namespace marlix::app
