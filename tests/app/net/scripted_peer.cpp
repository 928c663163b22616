/*
 * Provides two loopback test peers. ScriptedPeer splits each socket's bytes into 4-byte
 * length-prefixed frames, keeping partial frames per socket between reads, and records every body.
 * It then writes the responder's answer either at once or after a timer, while a count of
 * unanswered requests flags overlap. SilentListener binds a raw socket that listens but never
 * accepts, so connections only reach the kernel backlog.
 */
#include "tests/app/net/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QTimer>

namespace marlix::app::testing {

ScriptedPeer::ScriptedPeer(Responder responder, quint16 port) : responder_(std::move(responder)) {
  server_.listen(QHostAddress::LocalHost, port);
  connect(&server_, &QTcpServer::newConnection, this, &ScriptedPeer::onConnection);
}

QByteArray ScriptedPeer::frameOf(const QByteArray& body) {
  // The length goes high byte first: a 300-byte body gets the header 00 00 01 2C.
  const auto n = static_cast<quint32>(body.size());
  QByteArray out;
  out.append(static_cast<char>(n >> 24)).append(static_cast<char>(n >> 16));
  out.append(static_cast<char>(n >> 8)).append(static_cast<char>(n));
  return out + body;
}

QByteArray ScriptedPeer::frameOf(const QJsonObject& reply) {
  return frameOf(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

ScriptedPeer::Responder ScriptedPeer::always(QByteArray bytes, bool close) {
  return [bytes, close](const QByteArray&) {
    return std::optional<Answer>(Answer{bytes, close, {}});
  };
}

void ScriptedPeer::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    ++connectionCount_;
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      inbox_.remove(socket);
      socket->deleteLater();
    });
    // Reads at once whatever is already buffered rather than waiting for the next readyRead.
    onReadable(socket);
  }
}

void ScriptedPeer::onReadable(QTcpSocket* socket) {
  QByteArray& inbox = inbox_[socket];
  inbox.append(socket->readAll());
  while (inbox.size() >= 4) {
    quint32 n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(inbox[i]);
    // With header 00 00 00 05 and only 7 bytes buffered, 7 < 9, so the partial frame waits in the
    // inbox for more bytes.
    if (inbox.size() < 4 + qint64(n)) return;
    const QByteArray body = inbox.mid(4, n);
    inbox.remove(0, 4 + n);
    bodies_.append(body);
    if (unanswered_ > 0) overlapped_ = true;
    // A responder that returns none leaves this count raised, so every later request marks
    // overlapped.
    ++unanswered_;
    std::optional<Answer> answer = responder_(body);
    if (!answer) continue;
    auto write = [this, socket, answer = *answer] {
      socket->write(answer.bytes);
      --unanswered_;
      if (answer.close) socket->disconnectFromHost();
    };
    // With the socket as the timer's context, a delayed write is dropped if the socket is deleted
    // first.
    if (answer->delay.count() > 0)
      QTimer::singleShot(answer->delay, socket, write);
    else
      write();
  }
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace marlix::app::testing
