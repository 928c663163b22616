// UpdateManager: the application's one update service. It checks the
// release record at feedURL, keeps the outcome in observable fields (each
// setter emits only on a real change), downloads the server package the
// record names into a private temporary file under the cache folder,
// verifies its SHA-256 digest, renames it into place and shows it in the
// file manager; nothing downloaded is ever run. It owns the application
// updater and its delegate. Main thread only. Operations may overlap; each
// sets `state` as it goes and the last setting stands; overlapping
// downloads never share a file. Every request goes over HTTPS only.
#pragma once

#include "app/core/clock.h"
#include "app/core/result.h"
#include "app/platform/build_info.h"
#include "app/platform/dialogs.h"
#include "app/platform/framework_update_delegate.h"
#include "app/platform/https_fetch.h"
#include "app/platform/updater.h"
#include "app/platform/url_opener.h"
#include "app/services/marlix_update.h"
#include "app/services/server_install_metadata.h"
#include "app/services/update_artifact.h"
#include "app/services/update_credentials.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace marlix::app {

class UpdateManager : public QObject {
  Q_OBJECT
 public:
  struct CheckState {
    enum class Kind { idle, checking, available, current, downloading, failed };
    Kind kind = Kind::idle;
    QString text;  // downloading: what; failed: the failure's description

    static CheckState idle() { return {Kind::idle, {}}; }
    static CheckState checking() { return {Kind::checking, {}}; }
    static CheckState available() { return {Kind::available, {}}; }
    static CheckState current() { return {Kind::current, {}}; }
    static CheckState downloading(QString what) { return {Kind::downloading, std::move(what)}; }
    static CheckState failed(QString message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const CheckState&) const = default;
  };

  // What the manager needs of its surroundings; tests give their own.
  struct Environment {
    const BuildInfo* buildInfo = nullptr;  // required, not owned
    UrlOpener* urlOpener = nullptr;        // required, not owned
    const Clock* clock = &systemClock();
    // The application updater's notices; not owned. The window gives its own.
    Dialogs* dialogs = nullptr;
    // Makes the application updater around the manager's delegate, with this
    // environment; none: no updater.
    std::function<std::unique_ptr<Updater>(FrameworkUpdateDelegate*, const Environment&)>
        makeUpdater;
    FetchOptions fetch;                     // TLS trust and the transfer time-out of every request
    QUrl appcastURL = defaultAppcastURL();  // what the delegate answers the updater
  };

  // The release record and the appcast on the update host (a build setting).
  static QUrl defaultFeedURL();
  static QUrl defaultAppcastURL();

  UpdateManager(QUrl feedURL, Environment environment, QObject* parent = nullptr);
  ~UpdateManager() override;

  QUrl feedURL() const { return feedURL_; }
  void setFeedURL(const QUrl& url);
  const std::optional<MarlixUpdate>& latest() const { return latest_; }
  const CheckState& state() const { return state_; }
  const std::optional<QDateTime>& lastChecked() const { return lastChecked_; }
  const std::optional<ServerInstallMetadata>& installedServerVersion() const {
    return installedServerVersion_;
  }
  QString updateUsername() const { return updateUsername_; }
  // Set by the update account sheet after it changed the keychain; writes nothing.
  void setUpdateUsername(const QString& username);

  FrameworkUpdateDelegate* updaterDelegate() const { return delegate_.get(); }
  Updater* updaterController() const { return updater_.get(); }

  QString currentVersion() const;
  qint64 currentBuild() const;
  QString statusText() const;
  bool hasUpdateCredentials() const;

  // Fetches and validates the record; the outcome is `state` and, on
  // success, `latest`, `installedServerVersion` and `lastChecked`. `done`
  // runs at the end unless the manager is gone.
  void checkForUpdates(std::function<void()> done = {});
  // Fetches the record with the given account; changes nothing. `done` gets
  // the failure's description, or success.
  void testUpdateCredentials(const QString& username, const QString& password,
                             std::function<void(Result<void>)> done);
  void openReleaseNotes();
  // A check first when none succeeded, then the application updater's check
  // and the server package's download.
  void installAvailableUpdates(std::function<void()> done = {});
  void openServerPackage(std::function<void()> done = {});
  void downloadAndOpen(UpdateArtifact artifact, std::function<void()> done = {});

  // "<cache>/Updates/<version>/<file name>"; fails when the version or the
  // file name is not a plain file name.
  Result<QString, UpdateError> localArtifactURL(UpdateArtifact artifact,
                                                const MarlixUpdate& update) const;
  // The file's SHA-256 against `expected` (trimmed, either case); removes
  // the file when they differ. Fails with the description.
  static Result<void> verifySHA256(const QString& path, const QString& expected);

 signals:
  void feedURLChanged();
  void latestChanged();
  void stateChanged();
  void lastCheckedChanged();
  void installedServerVersionChanged();
  void updateUsernameChanged();

 private:
  void setLatest(const std::optional<MarlixUpdate>& latest);
  void setState(const CheckState& state);
  void setLastChecked(const std::optional<QDateTime>& when);
  void setInstalledServerVersion(const std::optional<ServerInstallMetadata>& stamp);
  std::optional<qint64> installedServerBuild() const;
  // Fetches and validates the record at feedURL with `credentials`.
  void fetchRecord(const UpdateCredentials& credentials,
                   std::function<void(Result<MarlixUpdate>)> done);

  Environment env_;
  QNetworkAccessManager network_;
  QUrl feedURL_;
  std::optional<MarlixUpdate> latest_;
  CheckState state_;
  std::optional<QDateTime> lastChecked_;
  std::optional<ServerInstallMetadata> installedServerVersion_;
  QString updateUsername_;
  std::unique_ptr<FrameworkUpdateDelegate> delegate_;
  std::unique_ptr<Updater> updater_;
};

}  // namespace marlix::app
