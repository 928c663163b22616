/*
 * Builds UpdateError values, each factory filling only the fields its kind reads, and turns them
 * into the user-facing text. errorDescription is the only place these texts are made.
 */
#include "app/services/update_error.h"

namespace marlix::app {

UpdateError UpdateError::badResponse(QString operation, QUrl url, std::optional<int> statusCode) {
  UpdateError e;
  e.kind = Kind::badResponse;
  e.operation = std::move(operation);
  e.url = std::move(url);
  e.statusCode = statusCode;
  return e;
}

UpdateError UpdateError::invalidFeed(QString reason) {
  UpdateError e;
  e.kind = Kind::invalidFeed;
  e.reason = std::move(reason);
  return e;
}

UpdateError UpdateError::checksumMismatch() {
  UpdateError e;
  e.kind = Kind::checksumMismatch;
  return e;
}

QString UpdateError::errorDescription() const {
  switch (kind) {
    case Kind::badResponse: {
      const QString address = url.adjusted(QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
      // Without a status code no HTTP response arrived, so the text says the request failed.
      if (!statusCode)
        return QStringLiteral("The ") + operation + QStringLiteral(" request failed: ") + address;
      return QStringLiteral("The ") + operation + QStringLiteral(" request returned HTTP ") +
             QString::number(*statusCode) + QStringLiteral(": ") + address;
    }
    case Kind::invalidFeed:
      return QStringLiteral("The update feed is invalid: ") + reason;
    case Kind::checksumMismatch:
      return QStringLiteral("The downloaded update did not match the expected checksum.");
  }
  // Reached only if kind holds a value outside the enum.
  return QString();
}

}  // namespace marlix::app
