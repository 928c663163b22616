/*
 * Creates a temporary directory for each test and points the static Paths locations and QSettings'
 * user-scope path into it, so AppState works only on throwaway files. make() builds an AppState
 * from collaborators() plus the recording service control. wipe() runs TearDown, empties the
 * directory and runs SetUp again. TearDown releases the state before the settings it shares, then
 * restores the static paths.
 */
#include "tests/app/state/state_fixture.h"

#include "app/platform/file_secret_store.h"
#include "app/platform/keychain_store.h"
#include "app/platform/paths.h"
#include "app/platform/updater.h"
#include "tests/app/harness/run_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace marlix::app::testing {

namespace {

// Updater whose start and user-initiated check do nothing, handed to the state through
// makeUpdater.
class IdleUpdater final : public Updater {
 public:
  void start() override {}
  void checkForUpdatesUserInitiated() override {}
};

}  // namespace

void StateFixture::SetUp() {
  // Stops the test if the temporary directory could not be made, since every path below lies
  // inside it.
  ASSERT_TRUE(dir_.isValid());
  Paths::setHome(dir_.filePath(QStringLiteral("home")));
  Paths::setSystemPrefix(dir_.filePath(QStringLiteral("system")));
  Paths::setCacheFolder(dir_.filePath(QStringLiteral("cache")));
  Paths::setSecretsFolder(dir_.filePath(QStringLiteral("secrets")));
  // Shaped as the program's own: the user's file first, then the
  // organisation's and the system's (none of which exist) read after it.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     dir_.filePath(QStringLiteral("config")));
  settings_ = std::make_shared<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                          QStringLiteral("MarlixSQL"), QStringLiteral("MarlixSQL"));
  buildInfo_.folder = dir_.filePath(QStringLiteral("program"));
  // Tests start with a bundled server; setBundledServer(false) takes it away.
  setBundledServer(true);
}

void StateFixture::TearDown() {
  // The state goes first because it holds the same settings object.
  state_.reset();
  settings_.reset();
  // Back to where the settings of the test's own home are (the default).
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     qEnvironmentVariable("XDG_CONFIG_HOME"));
  KeychainStore::setStore(nullptr);
  Paths::reset();
}

AppState& StateFixture::make() {
  // Flushes pending settings writes to disk so the new state reads them, as after a restart.
  state_.reset();
  settings_->sync();
  AppState::Collaborators c = collaborators();
  c.serverManager = &serviceControl_;
  state_ = std::make_unique<AppState>(std::move(c));
  return *state_;
}

AppState::Collaborators StateFixture::collaborators() {
  AppState::Collaborators c;
  // The shared memory store outlives each AppState, so secrets survive a second make() unless
  // useFileSecrets() switched to the file store.
  c.secretStore = fileStore_ ? std::shared_ptr<SecretStore>(fileStore_) : store_;
  c.updateEnvironment.urlOpener = &opener_;
  c.updateEnvironment.clock = &clock_;
  c.updateEnvironment.makeUpdater = [](FrameworkUpdateDelegate*,
                                       const UpdateManager::Environment&) {
    return std::make_unique<IdleUpdater>();
  };
  c.updateFeedURL = QUrl(QStringLiteral("https://127.0.0.1:9/updates/latest.json"));
  c.settings = settings_;
  c.clock = &clock_;
  c.buildInfo = &buildInfo_;
  c.fileDialogs = &fileDialogs_;
  return c;
}

void StateFixture::useFileSecrets() {
  fileStore_ = std::make_shared<FileSecretStore>(Paths::secretsFolder());
}

void StateFixture::wipe() {
  // Releases the state and settings before their files are deleted; dir_ itself stays, and SetUp
  // rebuilds inside it.
  TearDown();
  for (const QFileInfo& entry :
       QDir(dir_.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (entry.isDir())
      QDir(entry.filePath()).removeRecursively();
    else
      QFile::remove(entry.filePath());
  }
  store_ = std::make_shared<MemorySecretStore>();
  serviceControl_.calls.clear();
  SetUp();
}

void StateFixture::setBundledServer(bool present) {
  // For example, "<dir>/program/MarlixSQL_Server" when present; no value otherwise.
  buildInfo_.serverPath =
      present ? std::optional<QString>(buildInfo_.folder + QStringLiteral("/MarlixSQL_Server"))
              : std::nullopt;
}

QString StateFixture::settingsPath() const { return settings_->fileName(); }

QString StateFixture::secret(const QString& account) const {
  // Goes through KeychainStore's static lookup, not store_ directly.
  return KeychainStore::loadSecret(account);
}

ConnectionPtr StateFixture::connectProfile(quint16 tdsPort, const QString& username,
                                           const QString& password, const QString& adminToken,
                                           const QString& name) {
  auto c = ConnectionPtr::create(QUuid::createUuid(), name, QStringLiteral("127.0.0.1"), tdsPort,
                                 username, password, adminToken, QString());
  state_->addConnection(c);
  bool done = false;
  c->connect([&] { done = true; });
  // If runUntil gives up, the test still goes on, and the next check prints the connection error
  // (empty if none).
  EXPECT_TRUE(runUntil([&] { return done; }));
  EXPECT_TRUE(c->isConnected()) << c->connectionError().value_or("").toStdString();
  return c;
}

}  // namespace marlix::app::testing
