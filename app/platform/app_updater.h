// AppUpdater: the desktop application's own updater. It reads a small XML
// appcast from the address its delegate gives,
//   <appcast><release><version>1.4.0</version><build>42</build>
//     <page>https://example.com/download</page></release>...</appcast>
// takes the release with the highest build, compares it with the running
// build and tells the user through Dialogs; a newer build offers its
// download page, opened through UrlOpener. It downloads and runs nothing
// itself. Main thread only; one check at a time (a second request while one
// runs is ignored).
#pragma once

#include "app/core/result.h"
#include "app/platform/build_info.h"
#include "app/platform/dialogs.h"
#include "app/platform/framework_update_delegate.h"
#include "app/platform/https_fetch.h"
#include "app/platform/updater.h"
#include "app/platform/url_opener.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace marlix::app {

// One release of the appcast.
struct AppcastRelease {
  QString version;
  qint64 build = 0;
  QUrl page;
  bool operator==(const AppcastRelease&) const = default;
};

// The release with the highest build, none when the appcast lists none, or
// the reason it cannot be read.
Result<std::optional<AppcastRelease>> parseAppcast(const QByteArray& xml);

class AppUpdater final : public QObject, public Updater {
  Q_OBJECT
 public:
  // None of the pointers is owned; all must outlive the updater.
  AppUpdater(FrameworkUpdateDelegate* delegate, const BuildInfo* buildInfo, Dialogs* dialogs,
             UrlOpener* urlOpener, FetchOptions options = {}, QObject* parent = nullptr);

  void start() override;
  void checkForUpdatesUserInitiated() override;

  bool started() const { return started_; }
  bool checking() const { return checking_; }

 signals:
  void checkFinished();

 private:
  void finish(const FetchOutcome& outcome, const QUrl& shownUrl);

  FrameworkUpdateDelegate* delegate_;
  const BuildInfo* buildInfo_;
  Dialogs* dialogs_;
  UrlOpener* urlOpener_;
  FetchOptions options_;
  QNetworkAccessManager network_;
  bool started_ = false;
  bool checking_ = false;
};

}  // namespace marlix::app
