// WireError: the framed JSON client's own failures, each with its fixed
// user-facing text. Plain value; the payload is the message or detail of the
// kinds that carry one and empty for the others.
#pragma once

#include <QString>

#include <chrono>

namespace marlix::app {

class WireError {
 public:
  enum class Kind {
    timedOut,             // the message as is
    malformedResponse,    // "Malformed response: " + detail
    serverError,          // the message as is
    notConnected,         // "Not connected to server"
    connectionCancelled,  // "Connection was cancelled"
    invalidFrame,         // "Server sent an invalid response frame"
    strayBytes,           // the server sent data no request asked for
    tooLargeForMemory,    // the message as is: a reply the memory could not hold
    connectionLost,       // the message as is: the connection ended before the reply
    unreachable,          // the message as is: no new connection could be opened
  };

  static WireError timedOut(QString message) { return {Kind::timedOut, std::move(message)}; }
  static WireError malformedResponse(QString detail) {
    return {Kind::malformedResponse, std::move(detail)};
  }
  static WireError serverError(QString message) { return {Kind::serverError, std::move(message)}; }
  static WireError notConnected() { return {Kind::notConnected, {}}; }
  static WireError connectionCancelled() { return {Kind::connectionCancelled, {}}; }
  static WireError invalidFrame() { return {Kind::invalidFrame, {}}; }
  static WireError strayBytes() { return {Kind::strayBytes, {}}; }
  // timedOut for a reply that did not come within `waited` from `endpoint`
  // (host:port): says the query was stopped and the connection closed.
  static WireError replyTimedOut(const QString& endpoint, std::chrono::milliseconds waited);
  // A reply of `bytes` that could not be held or read into rows.
  static WireError tooLargeForMemory(qint64 bytes);
  // The connection to `endpoint` ended after the request went out and
  // before its whole reply came: the request may have run.
  static WireError connectionLost(const QString& endpoint);
  // A new connection to `endpoint` could not be opened (`why`): nothing was
  // sent.
  static WireError unreachable(const QString& endpoint, const QString& why);

  Kind kind() const { return kind_; }
  const QString& payload() const { return payload_; }
  QString text() const;

  bool operator==(const WireError&) const = default;

 private:
  WireError(Kind kind, QString payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  QString payload_;
};

}  // namespace marlix::app
