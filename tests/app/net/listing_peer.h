// ListingPeer: an in-process stand-in for the server's JSON port on a free
// loopback port. Each request frame is answered by the script with a reply
// object for its "sql" text; every request body is recorded.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace marlix::app::testing {

class ListingPeer : public QObject {
 public:
  using Script = std::function<QJsonObject(const QString& sql)>;

  explicit ListingPeer(Script script, QObject* parent = nullptr);
  ~ListingPeer() override;

  // Listens on 127.0.0.1 at a free port; false when it cannot.
  bool listen();
  quint16 port() const { return server_.serverPort(); }
  const QList<QJsonObject>& requests() const { return requests_; }

  // A reply of rows with one cell per given text, e.g. rows({{"ok"}}).
  static QJsonObject rows(const QList<QStringList>& rows);
  static QJsonObject error(const QString& text);
  // A script answer that holds the request unanswered until release().
  static QJsonObject held();
  int heldCount() const { return static_cast<int>(held_.size()); }
  // Answers every held request with `reply`.
  void release(const QJsonObject& reply);

 private:
  void onConnection();
  void onReadable(QTcpSocket* socket);

  Script script_;
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  QList<QJsonObject> requests_;
  QList<QPointer<QTcpSocket>> held_;
};

}  // namespace marlix::app::testing
