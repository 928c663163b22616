// KeychainUpdateDelegate: the application updater's delegate. It answers
// the appcast address with the update account from the keychain as its user
// information, and adds the account's Basic authorisation to downloads.
// Reads the keychain at each call and holds no other state.
#pragma once

#include "app/platform/framework_update_delegate.h"

#include <QUrl>

namespace marlix::app {

class KeychainUpdateDelegate final : public FrameworkUpdateDelegate {
 public:
  explicit KeychainUpdateDelegate(QUrl appcastURL) : appcastURL_(std::move(appcastURL)) {}

  QUrl feedURL() override;
  void willDownload(QNetworkRequest& request) override;

 private:
  const QUrl appcastURL_;
};

}  // namespace marlix::app
