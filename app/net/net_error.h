// NetError: what an operation of the framed JSON client fails with. Either one
// of the client's own errors (WireError) or the transport's error, which keeps
// Qt's code and text unwrapped. Plain value.
#pragma once

#include <variant>

#include <QAbstractSocket>
#include <QString>

#include "app/net/wire_error.h"

namespace marlix::app {

struct TransportError {
  QAbstractSocket::SocketError code = QAbstractSocket::UnknownSocketError;
  QString text;  // Qt's own text, as is

  bool operator==(const TransportError&) const = default;
};

class NetError {
 public:
  NetError(WireError e) : error_(std::move(e)) {}
  NetError(TransportError e) : error_(std::move(e)) {}

  // The user-facing text: the WireError's fixed text or the transport's own.
  QString text() const;

  // The client's error, or null for a transport error.
  const WireError* wireError() const { return std::get_if<WireError>(&error_); }
  // The transport's error, or null for a client error.
  const TransportError* transportError() const { return std::get_if<TransportError>(&error_); }
  bool is(WireError::Kind kind) const { return wireError() && wireError()->kind() == kind; }

  bool operator==(const NetError&) const = default;

 private:
  std::variant<WireError, TransportError> error_;
};

}  // namespace marlix::app
