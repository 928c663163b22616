// FeedServer: a loopback HTTPS server for the screenshot states, so the
// update sheet shows a real check's outcome without leaving the machine. It
// answers every GET with one fixed body (or status), over a certificate that
// openssl makes for 127.0.0.1 in a temporary folder; trusting() is the TLS
// setting that accepts it.
#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace marlix::app {

class FeedServer {
 public:
  // Empty on success, else what went wrong.
  QString start();
  void answer(int status, const QByteArray& body) {
    status_ = status;
    body_ = body;
  }
  QUrl url(const QString& path) const;
  QSslConfiguration trusting() const { return trusting_; }

 private:
  QTemporaryDir dir_;
  QSslServer server_;
  QSslConfiguration trusting_;
  int status_ = 200;
  QByteArray body_;
};

}  // namespace marlix::app
