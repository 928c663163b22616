/*
 * Fetches one HTTPS address with Qt's network manager and reports a single FetchOutcome to a
 * callback. httpsFetch builds the request with credentials taken from the address or from the
 * given header, with no cache and only same-origin redirects. The body either collects in memory
 * up to a cap or streams into a sink device. The finished handler turns the status, body and
 * errors into the outcome, and the callback runs only while the context object lives.
 */
#include "app/platform/https_fetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace marlix::app {

QByteArray basicAuthorization(const QString& user, const QString& password) {
  // With user "a" and password "b", the value is "Basic YTpi".
  return QByteArrayLiteral("Basic ") + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

bool isHttpsUrl(const QUrl& url) {
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty();
}

void httpsFetch(QNetworkAccessManager& network, const QUrl& url, const QByteArray& authorization,
                const FetchOptions& options, QIODevice* sink, QObject* context,
                std::function<void(FetchOutcome)> done) {
  QPointer<QObject> guard(context);
  if (!isHttpsUrl(url)) {
    // The refusal arrives from the event loop rather than inside this call, just as a network
    // result would. It does not arrive at all if context is destroyed first.
    QTimer::singleShot(0, context, [done = std::move(done)] {
      FetchOutcome outcome;
      outcome.failure = QStringLiteral("Only HTTPS addresses are allowed.");
      done(std::move(outcome));
    });
    return;
  }
  QByteArray header = authorization;
  // User information in the address takes the place of any given authorization header, and it is
  // removed from the request address below.
  if (!url.userName().isEmpty() || !url.password().isEmpty()) {
    header = basicAuthorization(url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
  }
  QNetworkRequest request(url.adjusted(QUrl::RemoveUserInfo));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::SameOriginRedirectPolicy);
  // Basic credentials only ever come from the header set here, never from
  // Qt's own cache of earlier answers.
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  request.setSslConfiguration(options.tls);
  request.setTransferTimeout(static_cast<int>(options.transferTimeout.count()));
  if (!header.isEmpty()) request.setRawHeader(QByteArrayLiteral("Authorization"), header);

  QNetworkReply* reply = network.get(request);
  auto sinkFailure = std::make_shared<QString>();
  // Without a sink the whole body is held in memory, so its size is capped. Once more than
  // maxBodyInMemory bytes arrive, the reply is aborted and the recorded message becomes the
  // failure.
  if (!sink) {
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, sinkFailure, cap = options.maxBodyInMemory](qint64 received, qint64) {
                       if (received <= cap || !sinkFailure->isEmpty()) return;
                       *sinkFailure = QStringLiteral(
                                          "The answer is larger than %1 bytes, far more than an "
                                          "update feed holds.")
                                          .arg(cap);
                       reply->abort();
                     });
  }
  if (sink) {
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, sink, sinkFailure] {
      // After a failed write, later chunks are dropped; the abort still ends with finished.
      if (!sinkFailure->isEmpty()) return;
      const QByteArray chunk = reply->readAll();
      if (sink->write(chunk) != chunk.size()) {
        *sinkFailure = sink->errorString();
        reply->abort();
      }
    });
  }
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [reply, sink, sinkFailure, guard, done = std::move(done)] {
                     reply->deleteLater();
                     FetchOutcome outcome;
                     const QVariant status =
                         reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                     if (status.isValid()) outcome.status = status.toInt();
                     // A recorded cap or write failure takes precedence over whatever error the
                     // abort produced.
                     if (!sinkFailure->isEmpty()) {
                       outcome.failure = *sinkFailure;
                     } else if (!reply->isOpen()) {
                       // Aborted (time-out): nothing left to read.
                     } else if (sink) {
                       const QByteArray rest = reply->readAll();
                       if (sink->write(rest) != rest.size()) outcome.failure = sink->errorString();
                     } else {
                       outcome.body = reply->readAll();
                     }
                     // An error answer with a status is judged by its status;
                     // a 2xx cut short, or no answer at all, by the error.
                     const bool statusSaysFailure =
                         outcome.status && (*outcome.status < 200 || *outcome.status > 299);
                     // For example, a 404 with its error leaves failure empty and is judged by its
                     // status, while a 200 cut short by a dropped connection gets the reply's
                     // error text.
                     if (outcome.failure.isEmpty() && reply->error() != QNetworkReply::NoError &&
                         !statusSaysFailure) {
                       outcome.failure = reply->errorString();
                       if (outcome.failure.isEmpty())
                         outcome.failure = QStringLiteral("The request failed.");
                     }
                     // If the context is destroyed, done is never called; the reply is still
                     // freed.
                     if (guard) done(std::move(outcome));
                   });
}

}  // namespace marlix::app
