// Loopback HTTPS peers for the update tests, each on a free port of its own
// with a certificate made by openssl for 127.0.0.1 (testCertificate()).
//
// HttpsPeer: Python's http.server behind ssl. What it answers is set by
// files in its folder: the body of "/a/b" is root()/a/b, and beside it
// optional "b.status" (a status code), "b.location" (a Location header),
// "b.stall" (seconds to wait before answering) and "b.auth" (a JSON pair
// [user, password] required in Basic form, else 401). Every request is
// logged with its Authorization header base64-decoded by the peer.
//
// NginxPeer: nginx with auth_basic over the same certificate, serving a
// folder; an independent HTTP implementation.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>
#include <utility>

namespace marlix::app::testing {

struct TestCertificate {
  QString certPath;
  QString keyPath;
  QString error;  // empty when openssl made both
};

// Made once per process in a temporary folder.
const TestCertificate& testCertificate();
// The system's TLS settings plus testCertificate() as a trusted authority.
QSslConfiguration trustingTestCertificate();

struct PeerRequest {
  QString path;
  bool hasAuthorization = false;
  std::optional<std::pair<QString, QString>> basic;  // decoded user and password
};

class HttpsPeer {
 public:
  HttpsPeer() = default;
  ~HttpsPeer();
  HttpsPeer(const HttpsPeer&) = delete;
  HttpsPeer& operator=(const HttpsPeer&) = delete;

  // Empty on success, else what went wrong.
  QString start();
  quint16 port() const { return port_; }
  QUrl url(const QString& path) const;
  QString root() const { return dir_.filePath(QStringLiteral("www")); }

  void serve(const QString& path, const QByteArray& body);
  void setStatus(const QString& path, int status);
  void setLocation(const QString& path, const QString& location);
  void setStall(const QString& path, double seconds);
  void requireAuth(const QString& path, const QString& user, const QString& password);
  void clear(const QString& path);  // the body and every setting of `path`

  QList<PeerRequest> requests() const;
  QList<PeerRequest> requestsFor(const QString& path) const;

 private:
  void write(const QString& relative, const QByteArray& data);

  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
};

class NginxPeer {
 public:
  NginxPeer() = default;
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  // Serves root() on a free loopback port, every path behind Basic
  // authorisation of `user` with `password`. Empty on success.
  QString start(const QString& user, const QString& password);
  QUrl url(const QString& path) const;
  QString root() const { return dir_.filePath(QStringLiteral("www")); }
  void serve(const QString& path, const QByteArray& body);

 private:
  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
};

}  // namespace marlix::app::testing
