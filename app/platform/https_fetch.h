// HttpsFetch: one GET for the update services, on a QNetworkAccessManager
// the caller owns. It only ever talks HTTPS: any other scheme fails before a
// request exists (Qt would read file: URLs and send credentials in clear
// over http:). User information in the URL becomes a Basic "Authorization"
// header and is stripped before sending; redirects are followed only to the
// same scheme, host and port, since Qt carries a hand-set header along to
// any host. The answer is always from the network, never a cache, and the
// transfer fails after `transferTimeout` without data. The body goes to a
// sink when one is given (streamed to disk), else into memory, where a body
// past `maxBodyInMemory` fails the transfer: such a body is an update feed or
// an appcast, a few kilobytes, never megabytes.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace marlix::app {

struct FetchOptions {
  // Base TLS settings of every request: the system's by default; tests add
  // their own certificate authority here (the peer is still verified).
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  std::chrono::milliseconds transferTimeout{60000};
  qint64 maxBodyInMemory = qint64(16) << 20;
};

struct FetchOutcome {
  std::optional<int> status;  // present when an HTTP response arrived
  QString failure;            // transport, time-out or sink failure; empty when none
  QByteArray body;            // the body when no sink was given
  // An HTTP response with status 200 to 299 whose body arrived whole.
  bool ok() const { return failure.isEmpty() && status && *status >= 200 && *status <= 299; }
};

// "Basic " + Base64 of the UTF-8 of `user` ":" `password`.
QByteArray basicAuthorization(const QString& user, const QString& password);

// Whether `url` is an absolute https URL with a host.
bool isHttpsUrl(const QUrl& url);

// Starts the GET and returns at once; `done` runs on `context`'s thread
// unless `context` is gone by then. `authorization` is the header value to
// send (empty: none); user information in `url` overrides it. `sink`, when
// given, must outlive the transfer. Not https: `done` runs with a failure
// from the event loop, without any request.
void httpsFetch(QNetworkAccessManager& network, const QUrl& url, const QByteArray& authorization,
                const FetchOptions& options, QIODevice* sink, QObject* context,
                std::function<void(FetchOutcome)> done);

}  // namespace marlix::app
