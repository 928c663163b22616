/*
 * Serves length-prefixed JSON frames on a loopback port. Bytes from each accepted socket gather in
 * that socket's entry of buffers_, and onReadable cuts out each whole frame, which is a 4-byte
 * big-endian length and then the JSON body. It records the request, asks the script for a reply
 * and writes that reply back in the same framing. A reply equal to held() parks the socket in
 * held_ instead, until release() answers every parked socket with one reply.
 */
#include "tests/app/net/listing_peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QtEndian>

#include <utility>

namespace marlix::app::testing {

ListingPeer::ListingPeer(Script script, QObject* parent)
    : QObject(parent), script_(std::move(script)) {
  QObject::connect(&server_, &QTcpServer::newConnection, this, &ListingPeer::onConnection);
}

ListingPeer::~ListingPeer() {
  // The sockets outlive this object's members: they must not call back
  // into them while they are being closed.
  for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) socket->disconnect(this);
}

bool ListingPeer::listen() {
  // The connection under test uses this port as its TDS port plus one.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!server_.listen(QHostAddress::LocalHost, 0)) return false;
    // A port of 1 would leave the TDS port at 0, so that port is closed and listen is tried again,
    // up to 20 times.
    if (server_.serverPort() > 1) return true;
    server_.close();
  }
  return false;
}

QJsonObject ListingPeer::rows(const QList<QStringList>& rows) {
  QJsonArray array;
  for (const QStringList& row : rows) array.append(QJsonArray::fromStringList(row));
  return QJsonObject{{"columns", QJsonArray()}, {"rows", array}, {"rows_affected", 0}};
}

QJsonObject ListingPeer::error(const QString& text) { return QJsonObject{{"error", text}}; }

QJsonObject ListingPeer::held() { return QJsonObject{{"__held", true}}; }

namespace {

void writeFrame(QTcpSocket* socket, const QJsonObject& reply) {
  const QByteArray body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
  char header[4];
  qToBigEndian<quint32>(static_cast<quint32>(body.size()), header);
  socket->write(header, 4);
  socket->write(body);
}

}  // namespace

void ListingPeer::release(const QJsonObject& reply) {
  // std::exchange empties held_ before any write, so later held requests wait for the next
  // release(); QPointer skips sockets already deleted after a disconnect.
  for (const QPointer<QTcpSocket>& socket : std::exchange(held_, {}))
    if (socket) writeFrame(socket, reply);
}

void ListingPeer::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      // Dropping the buffer keeps a later socket at the same address from inheriting leftover
      // bytes.
      buffers_.remove(socket);
      socket->deleteLater();
    });
  }
}

void ListingPeer::onReadable(QTcpSocket* socket) {
  // operator[] creates an empty buffer the first time a socket sends.
  QByteArray& buffer = buffers_[socket];
  buffer.append(socket->readAll());
  while (buffer.size() >= 4) {
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    // A partial frame waits for more bytes: 10 buffered bytes whose header announces 8 need 12, so
    // nothing is consumed yet.
    if (buffer.size() < 4 + static_cast<qsizetype>(length)) return;
    const QJsonObject request = QJsonDocument::fromJson(buffer.mid(4, length)).object();
    buffer.remove(0, 4 + length);
    requests_.append(request);
    const QJsonObject reply = script_(request.value("sql").toString());
    // A held frame is still consumed and recorded, and the loop goes on, so frames behind it in
    // the buffer are still answered.
    if (reply == held()) {
      held_.append(socket);
      continue;
    }
    writeFrame(socket, reply);
  }
}

}  // namespace marlix::app::testing
