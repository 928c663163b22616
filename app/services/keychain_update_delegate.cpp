/*
 * Gives the updater the appcast address carrying the keychain's update account, and authorises
 * downloads with that same account.
 */
#include "app/services/keychain_update_delegate.h"

#include "app/services/update_credentials.h"

namespace marlix::app {

QUrl KeychainUpdateDelegate::feedURL() {
  return UpdateAuthenticator::authorizedURL(appcastURL_, UpdateCredentials::fromKeychain());
}

void KeychainUpdateDelegate::willDownload(QNetworkRequest& request) {
  const QByteArray header = UpdateCredentials::fromKeychain().authorizationHeader();
  // When the keychain yields an empty header, the request is left without authorisation.
  if (!header.isEmpty()) request.setRawHeader(QByteArrayLiteral("Authorization"), header);
}

}  // namespace marlix::app
