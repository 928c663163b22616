/*
 * Decides whether the update account is usable, turns it into a Basic authorisation header or URL
 * user information, and reads it from the keychain store.
 */
#include "app/services/update_credentials.h"

#include "app/core/white_space.h"
#include "app/platform/https_fetch.h"
#include "app/platform/keychain_store.h"

namespace marlix::app {

bool UpdateCredentials::isComplete() const {
  // The password is not trimmed, so a password made only of spaces still counts.
  return !trimWhiteSpace(username).isEmpty() && !password.isEmpty();
}

QByteArray UpdateCredentials::authorizationHeader() const {
  if (!isComplete()) return QByteArray();
  return basicAuthorization(trimWhiteSpace(username), password);
}

UpdateCredentials UpdateCredentials::fromKeychain() {
  return UpdateCredentials{KeychainStore::loadSecret(kUsernameAccount),
                           KeychainStore::loadSecret(kPasswordAccount)};
}

QUrl UpdateAuthenticator::authorizedURL(const QUrl& url, const UpdateCredentials& credentials) {
  // An incomplete account or an invalid URL leaves the address exactly as given.
  if (!credentials.isComplete() || !url.isValid()) return url;
  QUrl result = url;
  // DecodedMode: every character is literal, and Qt percent-encodes what
  // the user information part cannot hold (":", "@", "/", "%", non-ASCII).
  result.setUserName(trimWhiteSpace(credentials.username), QUrl::DecodedMode);
  result.setPassword(credentials.password, QUrl::DecodedMode);
  // If adding the user information made the URL invalid, the original comes back, so credentials
  // are never half applied.
  return result.isValid() ? result : url;
}

}  // namespace marlix::app
