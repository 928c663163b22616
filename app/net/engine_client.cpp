/*
 * Builds each EngineError kind's user-facing message, filling in the host and port, or the message
 * kept in payload_.
 */
#include "app/net/engine_client.h"

namespace marlix::app {

QString EngineClient::EngineError::text() const {
  switch (kind_) {
    case Kind::connectionFailed:
      // For example, host "h" and port 1433 give "Failed to connect to h:1433".
      return QStringLiteral("Failed to connect to %1:%2").arg(payload_).arg(port_);
    case Kind::executionFailed:
      return QStringLiteral("Query failed: ") + payload_;
    case Kind::malformedResult:
      return QStringLiteral("Malformed result: ") + payload_;
    case Kind::serverFailed:
      return QStringLiteral("TDS server error: ") + payload_;
    case Kind::notConnected:
      return QStringLiteral("Engine not connected");
    case Kind::notLinked:
      return QStringLiteral("The embedded database engine is not linked into this application.");
  }
  // Reached only for a value outside the listed kinds, and gives empty text.
  return {};
}

}  // namespace marlix::app
