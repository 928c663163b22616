// FrameworkUpdateDelegate: what the application updater asks of the
// application. It answers the appcast's address (with the update account's
// user information in it, when there is an account) and may add
// authorisation to a package download before it starts. Called on the main
// thread; an implementation touches no state of the update services.
#pragma once

#include <QNetworkRequest>
#include <QUrl>

namespace marlix::app {

class FrameworkUpdateDelegate {
 public:
  virtual ~FrameworkUpdateDelegate() = default;
  virtual QUrl feedURL() = 0;
  virtual void willDownload(QNetworkRequest& request) = 0;
};

}  // namespace marlix::app
