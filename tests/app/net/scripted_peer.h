// Test stand-ins for a server's wire port on free loopback ports.
// ScriptedPeer reads request frames, keeps every body and answers each with
// what the test's responder returns (any bytes, closing, silence, a delay).
// SilentListener accepts connections in the kernel and never reads a byte.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <functional>
#include <optional>

namespace marlix::app::testing {

class ScriptedPeer : public QObject {
 public:
  // What the peer does with one request.
  struct Answer {
    QByteArray bytes;                    // written as is
    bool close = false;                  // then the connection is closed
    std::chrono::milliseconds delay{0};  // before writing
  };
  // Gets each request body; none leaves the request unanswered.
  using Responder = std::function<std::optional<Answer>(const QByteArray& body)>;

  // Listens on `port`, or on a free one when it is 0.
  explicit ScriptedPeer(Responder responder, quint16 port = 0);

  quint16 port() const { return server_.serverPort(); }
  // Every request body received, in arrival order.
  const QList<QByteArray>& bodies() const { return bodies_; }
  int connectionCount() const { return connectionCount_; }
  // True when a request arrived while an earlier one was still unanswered.
  bool overlapped() const { return overlapped_; }

  // A whole frame: the 4-byte big-endian length and `body`.
  static QByteArray frameOf(const QByteArray& body);
  static QByteArray frameOf(const QJsonObject& reply);
  // Answers every request with `bytes` at once.
  static Responder always(QByteArray bytes, bool close = false);

 private:
  void onConnection();
  void onReadable(QTcpSocket* socket);

  QTcpServer server_;
  Responder responder_;
  QHash<QTcpSocket*, QByteArray> inbox_;
  QList<QByteArray> bodies_;
  int connectionCount_ = 0;
  int unanswered_ = 0;
  bool overlapped_ = false;
};

class SilentListener {
 public:
  SilentListener();  // listens on 127.0.0.1 at a free port
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  quint16 port() const { return port_; }

 private:
  int fd_ = -1;
  quint16 port_ = 0;
};

}  // namespace marlix::app::testing
