// The update account: a user name and a password for HTTP Basic
// authorisation at the update host, kept in the keychain accounts
// "updates-username" and "updates-password". Complete when the trimmed user
// name and the (untrimmed) password are both non-empty; incomplete
// credentials are never sent.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace marlix::app {

struct UpdateCredentials {
  static inline const QString kUsernameAccount = QStringLiteral("updates-username");
  static inline const QString kPasswordAccount = QStringLiteral("updates-password");

  QString username;
  QString password;

  bool isComplete() const;
  // "Basic " + Base64 of trimmed user ":" password; empty when incomplete.
  QByteArray authorizationHeader() const;
  // Both accounts as the keychain holds them now (empty when missing).
  static UpdateCredentials fromKeychain();

  bool operator==(const UpdateCredentials&) const = default;
};

namespace UpdateAuthenticator {

// `url` with the trimmed user name and the password as its user
// information, percent-encoded; unchanged when the credentials are
// incomplete or the URL is not valid.
QUrl authorizedURL(const QUrl& url, const UpdateCredentials& credentials);

}  // namespace UpdateAuthenticator

}  // namespace marlix::app
