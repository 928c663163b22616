// UpdateError: why an update check or download failed, with the fixed text
// the user sees. URLs in the texts never carry user information, so an
// update account's password cannot reach a status line or a log.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace marlix::app {

struct UpdateError {
  enum class Kind { badResponse, invalidFeed, checksumMismatch };

  Kind kind = Kind::invalidFeed;
  QString operation;              // badResponse: "update feed", "app update", "server package"
  QUrl url;                       // badResponse: what was requested
  std::optional<int> statusCode;  // badResponse: absent without an HTTP response
  QString reason;                 // invalidFeed

  static UpdateError badResponse(QString operation, QUrl url, std::optional<int> statusCode);
  static UpdateError invalidFeed(QString reason);
  static UpdateError checksumMismatch();

  QString errorDescription() const;

  bool operator==(const UpdateError&) const = default;
};

}  // namespace marlix::app
