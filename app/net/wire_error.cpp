/*
 * Builds the user-facing texts of WireError. The factories that take an endpoint, a size or a wait
 * format a complete message into the payload. text() maps each kind to what the user reads: that
 * payload as is, the payload behind a fixed prefix, or a fixed sentence.
 */
#include "app/net/wire_error.h"

namespace marlix::app {

WireError WireError::tooLargeForMemory(qint64 bytes) {
  // The size is shown in whole MB by shifting off 20 bits, so it rounds down: a reply of 3,000,000
  // bytes reads as 2 MB, and one under 1 MiB reads as 0 MB.
  return {Kind::tooLargeForMemory,
          QStringLiteral("The result is too large to hold in memory (a reply of %1 MB); it was "
                         "dropped. Ask for fewer rows, for example with TOP.")
              .arg(bytes >> 20)};
}

WireError WireError::replyTimedOut(const QString& endpoint, std::chrono::milliseconds waited) {
  // Milliseconds become seconds with three significant digits in 'g' form: 30000 ms gives "30",
  // 1500 ms gives "1.5" and 12345 ms gives "12.3".
  return timedOut(QStringLiteral("Timed out waiting for server response from %1: the server took "
                                 "longer than %2 s to answer, so the query was stopped (its "
                                 "connection was closed; the next request opens a new one)")
                      .arg(endpoint, QString::number(double(waited.count()) / 1000.0, 'g', 3)));
}

WireError WireError::connectionLost(const QString& endpoint) {
  return {Kind::connectionLost,
          QStringLiteral("The connection to the server at %1 was lost before its answer came. "
                         "The request may have run, so it was not sent again; the next request "
                         "opens a new connection.")
              .arg(endpoint)};
}

WireError WireError::unreachable(const QString& endpoint, const QString& why) {
  return {Kind::unreachable,
          QStringLiteral("The server at %1 cannot be reached (%2); the request was not sent.")
              .arg(endpoint, why)};
}

QString WireError::text() const {
  // malformedResponse puts its fixed prefix before the payload. The other fixed-text kinds ignore
  // the payload, which their factories leave empty.
  switch (kind_) {
    case Kind::timedOut:
    case Kind::serverError:
    case Kind::tooLargeForMemory:
    case Kind::connectionLost:
    case Kind::unreachable:
      return payload_;
    case Kind::malformedResponse:
      return QStringLiteral("Malformed response: ") + payload_;
    case Kind::notConnected:
      return QStringLiteral("Not connected to server");
    case Kind::connectionCancelled:
      return QStringLiteral("Connection was cancelled");
    case Kind::invalidFrame:
      return QStringLiteral("Server sent an invalid response frame");
    case Kind::strayBytes:
      return QStringLiteral(
          "The server sent data no request asked for, so its replies could no longer be told "
          "apart: the connection was closed and the next request opens a new one");
  }
  // Reached only when kind_ holds a value that no case names; it then falls back to the payload.
  return payload_;
}

}  // namespace marlix::app
