#include "app/screenshots/feed_server.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace marlix::app {

QString FeedServer::start() {
  if (!dir_.isValid()) return QStringLiteral("no temporary folder");
  const QString cert = dir_.filePath(QStringLiteral("cert.pem"));
  const QString key = dir_.filePath(QStringLiteral("key.pem"));
  QProcess openssl;
  // The subjectAltName entry holds the IP because a client that reaches the server by its loopback
  // address matches the certificate against that entry.
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                 key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
  // Waits up to 60 s; a timeout or a nonzero exit returns openssl's error output as the problem.
  if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
    return QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAllStandardError());
  const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cert);
  QFile keyFile(key);
  if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
    return QStringLiteral("no certificate");

  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(certificates.first());
  tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  server_.setSslConfiguration(tls);
  trusting_ = QSslConfiguration::defaultConfiguration();
  // A client using trusting() accepts this self-signed certificate as if a known authority had
  // issued it.
  trusting_.addCaCertificates(certificates);

  QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
    // Drains every ready connection, since one signal may stand for several.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // One request per connection: answer once its head is complete.
        if (!socket->peek(64 * 1024).contains("\r\n\r\n")) return;
        // Until the blank line ending the head shows within the first 64 KiB, the handler returns
        // and waits for more; then the request is read and discarded.
        socket->readAll();
        // Only a 2xx status carries the body; answer(401, ...) sends Content-Length 0.
        const QByteArray body = status_ >= 200 && status_ <= 299 ? body_ : QByteArray();
        socket->write("HTTP/1.1 " + QByteArray::number(status_) +
                      " Feed\r\nContent-Type: application/json\r\n" + "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
      });
    }
  });
  // Port 0 lets the system choose; url() reads the chosen port back.
  if (!server_.listen(QHostAddress::LocalHost, 0)) return server_.errorString();
  return QString();
}

QUrl FeedServer::url(const QString& path) const {
  return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

}  // namespace marlix::app
