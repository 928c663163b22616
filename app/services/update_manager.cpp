/*
 * Carries out update checks and package downloads. fetchRecord is the shared fetch-and-validate
 * step behind checkForUpdates and testUpdateCredentials. downloadAndOpen is the shared step behind
 * installAvailableUpdates and openServerPackage. Results arrive later in callbacks, and the
 * callbacks that touch the manager hold a QPointer, so they end quietly if it is destroyed.
 * Failures travel as description strings and end in a failed state.
 */
#include "app/services/update_manager.h"

#include "app/core/strict_int.h"
#include "app/core/white_space.h"
#include "app/platform/keychain_store.h"
#include "app/platform/paths.h"
#include "app/services/keychain_update_delegate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace marlix::app {

namespace {

// The operation named in badResponse texts for record requests, as in "The update feed request
// failed: ...".
const QString kFeedOperation = QStringLiteral("update feed");

// A name that stays one entry of its folder: not empty, not "." or "..",
// no "/" and no NUL. Release records come from the network.
bool isPlainFileName(const QString& name) {
  // For example, "1.4.2" passes, while "../x" fails on its "/", and ".." fails on its own.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// The one error used for any non-HTTPS address, whether the feed or a package.
UpdateError httpsOnly() {
  return UpdateError::invalidFeed(QStringLiteral("Update addresses must use HTTPS."));
}

}  // namespace

// The host is a build-time string macro, so this address is fixed at compile time; setFeedURL can
// still replace the feed the manager uses.
QUrl UpdateManager::defaultFeedURL() {
  return QUrl(QStringLiteral(MARLIX_UPDATE_HOST) + QStringLiteral("/updates/latest.json"));
}

QUrl UpdateManager::defaultAppcastURL() {
  return QUrl(QStringLiteral(MARLIX_UPDATE_HOST) + QStringLiteral("/appcast.xml"));
}

UpdateManager::UpdateManager(QUrl feedURL, Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  latest_.reset();
  state_ = CheckState::idle();
  lastChecked_.reset();
  // The installed server stamp and the user name are read once here. checkForUpdates reloads the
  // stamp, and setUpdateUsername updates the name.
  installedServerVersion_ = ServerInstallMetadata::loadInstalled();
  updateUsername_ = KeychainStore::loadSecret(UpdateCredentials::kUsernameAccount);
  feedURL_ = std::move(feedURL);
  // The delegate must exist before makeUpdater, which receives its pointer.
  delegate_ = std::make_unique<KeychainUpdateDelegate>(env_.appcastURL);
  if (env_.makeUpdater) updater_ = env_.makeUpdater(delegate_.get(), env_);
  // The updater starts only when the environment supplied a factory and that factory returned one.
  if (updater_) updater_->start();
}

// Members are destroyed in reverse order of declaration, so updater_ goes before the delegate it
// was given.
UpdateManager::~UpdateManager() = default;

void UpdateManager::setFeedURL(const QUrl& url) {
  if (url == feedURL_) return;
  feedURL_ = url;
  emit feedURLChanged();
}

void UpdateManager::setUpdateUsername(const QString& username) {
  if (username == updateUsername_) return;
  updateUsername_ = username;
  emit updateUsernameChanged();
}

void UpdateManager::setLatest(const std::optional<MarlixUpdate>& latest) {
  if (latest == latest_) return;
  latest_ = latest;
  emit latestChanged();
}

void UpdateManager::setState(const CheckState& state) {
  if (state == state_) return;
  state_ = state;
  emit stateChanged();
}

void UpdateManager::setLastChecked(const std::optional<QDateTime>& when) {
  if (when == lastChecked_) return;
  lastChecked_ = when;
  emit lastCheckedChanged();
}

void UpdateManager::setInstalledServerVersion(const std::optional<ServerInstallMetadata>& stamp) {
  if (stamp == installedServerVersion_) return;
  installedServerVersion_ = stamp;
  emit installedServerVersionChanged();
}

QString UpdateManager::currentVersion() const {
  const QString version = env_.buildInfo->version();
  // An empty version reads as "0".
  return version.isEmpty() ? QStringLiteral("0") : version;
}

qint64 UpdateManager::currentBuild() const {
  // A missing or non-numeric build counts as 0.
  return parseStrictInt64(env_.buildInfo->build()).value_or(0);
}

std::optional<qint64> UpdateManager::installedServerBuild() const {
  // No install stamp means no server build to compare against.
  if (!installedServerVersion_) return std::nullopt;
  return installedServerVersion_->build;
}

QString UpdateManager::statusText() const {
  switch (state_.kind) {
    case CheckState::Kind::idle:
      return QStringLiteral("Ready to check for updates");
    case CheckState::Kind::checking:
      return QStringLiteral("Checking for updates...");
    case CheckState::Kind::available:
      // State available without a record falls back to the generic text.
      if (!latest_) return QStringLiteral("Update available");
      return latest_->availableSummary(currentBuild(), installedServerBuild());
    case CheckState::Kind::current:
      return QStringLiteral("MarlixSQL is up to date");
    case CheckState::Kind::downloading:
      return QStringLiteral("Downloading ") + state_.text + QStringLiteral("...");
    case CheckState::Kind::failed:
      return QStringLiteral("Update check failed: ") + state_.text;
  }
  return QString();
}

bool UpdateManager::hasUpdateCredentials() const {
  // The name comes from the cached field, but the password is read from the keychain store on
  // every call.
  return !trimWhiteSpace(updateUsername_).isEmpty() &&
         !KeychainStore::loadSecret(UpdateCredentials::kPasswordAccount).isEmpty();
}

void UpdateManager::fetchRecord(const UpdateCredentials& credentials,
                                std::function<void(Result<MarlixUpdate>)> done) {
  // A copy, so that a later setFeedURL does not change the address named in this request's error
  // text.
  const QUrl url = feedURL_;
  if (!isHttpsUrl(url)) {
    // Deferred through the event loop so that done never runs before fetchRecord returns, just as
    // on the network path.
    QTimer::singleShot(0, this,
                       [done = std::move(done)] { done(err(httpsOnly().errorDescription())); });
    return;
  }
  httpsFetch(
      network_, url, credentials.authorizationHeader(), env_.fetch, nullptr, this,
      [url, done = std::move(done)](FetchOutcome outcome) {
        // A non-empty failure means no usable response arrived. Otherwise a status that is not ok
        // becomes badResponse carrying that status.
        if (!outcome.failure.isEmpty()) return done(err(outcome.failure));
        if (!outcome.ok())
          return done(err(
              UpdateError::badResponse(kFeedOperation, url, outcome.status).errorDescription()));
        // Parsing and validation both have to pass, and either failure reaches done as its
        // description.
        auto record = MarlixUpdate::fromJson(outcome.body);
        if (!record) return done(err(record.error()));
        if (auto valid = record->validate(); !valid)
          return done(err(valid.error().errorDescription()));
        done(std::move(*record));
      });
}

void UpdateManager::checkForUpdates(std::function<void()> done) {
  setState(CheckState::checking());
  // Guards the callback against a manager destroyed while the request is running.
  QPointer<UpdateManager> self(this);
  fetchRecord(UpdateCredentials::fromKeychain(),
              [self, done = std::move(done)](Result<MarlixUpdate> record) {
                if (!self) return;
                if (!record) {
                  // On failure the state changes, but latest_ and lastChecked_ keep the values of
                  // the last good check.
                  self->setState(CheckState::failed(record.error()));
                } else {
                  self->setLatest(*record);
                  // Reloaded because the server may have been installed since the manager started.
                  self->setInstalledServerVersion(ServerInstallMetadata::loadInstalled());
                  self->setLastChecked(self->env_.clock->now());
                  // latest_ was set just above, so it holds a value here.
                  const bool newer = self->latest_->isAvailable(self->currentBuild(),
                                                                self->installedServerBuild());
                  self->setState(newer ? CheckState::available() : CheckState::current());
                }
                // done runs after both success and failure.
                if (done) done();
              });
}

void UpdateManager::testUpdateCredentials(const QString& username, const QString& password,
                                          std::function<void(Result<void>)> done) {
  // This uses the given account instead of the keychain's; the record is discarded and no field
  // changes.
  fetchRecord(UpdateCredentials{username, password},
              [done = std::move(done)](Result<MarlixUpdate> record) {
                if (!record) return done(err(record.error()));
                done({});
              });
}

void UpdateManager::openReleaseNotes() {
  if (!latest_) return;
  const QUrl notes = latest_->releaseNotesURL;
  // Only web pages reach the desktop: a record could name a file or a program.
  const QString scheme = notes.scheme().toLower();
  if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
    env_.urlOpener->openUrl(notes);
}

void UpdateManager::installAvailableUpdates(std::function<void()> done) {
  QPointer<UpdateManager> self(this);
  // mutable because done is moved into downloadAndOpen. latest_ can still be empty here when the
  // check run first has failed, and then only done runs.
  auto proceed = [self, done = std::move(done)]() mutable {
    if (!self) return;
    if (!self->latest_) {
      if (done) done();
      return;
    }
    // The application updater's check is started, and the server package download follows at once
    // without waiting for it.
    if (self->updater_) self->updater_->checkForUpdatesUserInitiated();
    self->downloadAndOpen(UpdateArtifact::server, std::move(done));
  };
  if (latest_) {
    // Deferred so that done runs asynchronously on both branches.
    QTimer::singleShot(0, this, std::move(proceed));
  } else {
    checkForUpdates(std::move(proceed));
  }
}

void UpdateManager::openServerPackage(std::function<void()> done) {
  QPointer<UpdateManager> self(this);
  QTimer::singleShot(0, this, [self, done = std::move(done)]() mutable {
    if (self) self->downloadAndOpen(UpdateArtifact::server, std::move(done));
  });
}

Result<QString, UpdateError> UpdateManager::localArtifactURL(UpdateArtifact artifact,
                                                             const MarlixUpdate& update) const {
  // Both the version and the file name become path segments, which is why each must stay within
  // its folder.
  const QString name = artifactFilename(artifact, update);
  if (!isPlainFileName(update.version) || !isPlainFileName(name))
    return err(UpdateError::invalidFeed(
        QStringLiteral("The package file name or release version is not a plain file name.")));
  return Paths::cacheFolder() + QStringLiteral("/Updates/") + update.version + QLatin1Char('/') +
         name;
}

Result<void> UpdateManager::verifySHA256(const QString& path, const QString& expected) {
  // For example, "  AB12...  " becomes "ab12...". After this, exactly 64 lower-case hex characters
  // are required, so an empty digest fails here before the file is read.
  const QString wanted = trimWhiteSpace(expected).toLower();
  bool valid = wanted.size() == 64;
  for (QChar c : wanted) valid = valid && ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
  if (!valid)
    return err(
        UpdateError::invalidFeed(QStringLiteral("Expected SHA-256 digest is missing or invalid."))
            .errorDescription());
  QFile file(path);
  // Read errors return the file's error text and leave the file in place; only a mismatch removes
  // it.
  if (!file.open(QIODevice::ReadOnly)) return err(file.errorString());
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file) || file.error() != QFileDevice::NoError) return err(file.errorString());
  file.close();
  // toHex yields lower-case hex, which matches the normalised expectation.
  if (QString::fromLatin1(hash.result().toHex()) != wanted) {
    QFile::remove(path);
    return err(UpdateError::checksumMismatch().errorDescription());
  }
  return {};
}

void UpdateManager::downloadAndOpen(UpdateArtifact artifact, std::function<void()> done) {
  // done is captured by copy so that finish can itself be copied into the network callback. A
  // failure of nullopt leaves the state as it was last set.
  auto finish = [done](UpdateManager* self, std::optional<QString> failure) {
    if (failure) self->setState(CheckState::failed(*failure));
    if (done) done();
  };
  // Without a record nothing is downloaded and the state is untouched.
  if (!latest_) {
    if (done) done();
    return;
  }
  // A copy, so that a record replaced by a concurrent check does not change this download.
  const MarlixUpdate update = *latest_;
  const QString operation = artifactOperation(artifact);
  // The state is set before the checks below, so any early failure replaces downloading with
  // failed.
  setState(CheckState::downloading(operation));

  auto url = artifactURL(artifact, update);
  if (!url) return finish(this, url.error().errorDescription());
  if (!isHttpsUrl(*url)) return finish(this, httpsOnly().errorDescription());
  // The digest is checked only after the transfer, by verifySHA256.
  const QString expected = artifactSHA256(artifact, update);
  auto destination = localArtifactURL(artifact, update);
  if (!destination) return finish(this, destination.error().errorDescription());

  const QString folder = QFileInfo(*destination).path();
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder))
    return finish(this,
                  QStringLiteral("The folder ") + folder + QStringLiteral(" cannot be created."));
  // A private file of this download alone (0600, unique name), so that two
  // downloads of one package never write into the same file.
  auto temporary = std::make_shared<QTemporaryFile>(folder + QStringLiteral("/.download-XXXXXX"));
  // The shared pointer keeps the file alive until the callback has run. While autoRemove stays on,
  // any failure path deletes the partial download once the last copy goes.
  if (!temporary->open()) return finish(this, temporary->errorString());

  const QUrl source = *url;
  const QString target = *destination;
  QPointer<UpdateManager> self(this);
  httpsFetch(
      network_, source, UpdateCredentials::fromKeychain().authorizationHeader(), env_.fetch,
      temporary.get(), this,
      [self, temporary, source, target, expected, operation, finish](FetchOutcome outcome) {
        if (!self) return;
        if (!outcome.failure.isEmpty()) return finish(self, outcome.failure);
        if (!outcome.ok())
          return finish(
              self, UpdateError::badResponse(operation, source, outcome.status).errorDescription());
        // Buffered bytes are flushed and the file closed before it is hashed by name.
        if (!temporary->flush()) return finish(self, temporary->errorString());
        temporary->close();
        // A mismatch has already removed the temporary file inside verifySHA256.
        if (auto checked = verifySHA256(temporary->fileName(), expected); !checked)
          return finish(self, checked.error());
        // rename(2) replaces an older file of the same name in one step.
        if (std::rename(QFile::encodeName(temporary->fileName()).constData(),
                        QFile::encodeName(target).constData()) != 0)
          return finish(self, QString::fromLocal8Bit(std::strerror(errno)));
        // The data now lives at target, so the temporary object must not try to remove anything
        // when it is destroyed.
        temporary->setAutoRemove(false);
        // The state returns to available, because the release is still newer than what is
        // installed.
        self->setState(CheckState::available());
        // The file is only shown in the file manager, never opened or run.
        self->env_.urlOpener->revealFile(target);
        finish(self, std::nullopt);
      });
}

}  // namespace marlix::app
