#include "tests/app/state/state_fixture.h"

#include "app/platform/keychain_store.h"
#include "app/platform/paths.h"
#include "app/platform/updater.h"
#include "tests/app/harness/run_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace marlix::app::testing {

namespace {

class IdleUpdater final : public Updater {
 public:
  void start() override {}
  void checkForUpdatesUserInitiated() override {}
};

}  // namespace

void StateFixture::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  Paths::setHome(dir_.filePath(QStringLiteral("home")));
  Paths::setSystemPrefix(dir_.filePath(QStringLiteral("system")));
  Paths::setCacheFolder(dir_.filePath(QStringLiteral("cache")));
  Paths::setSecretsFolder(dir_.filePath(QStringLiteral("secrets")));
  settings_ = std::make_shared<QSettings>(settingsPath(), QSettings::IniFormat);
  buildInfo_.folder = dir_.filePath(QStringLiteral("program"));
  setBundledServer(true);
}

void StateFixture::TearDown() {
  state_.reset();
  settings_.reset();
  KeychainStore::setStore(nullptr);
  Paths::reset();
}

AppState& StateFixture::make() {
  state_.reset();
  settings_->sync();
  AppState::Collaborators c = collaborators();
  c.serverManager = &serviceControl_;
  state_ = std::make_unique<AppState>(std::move(c));
  return *state_;
}

AppState::Collaborators StateFixture::collaborators() {
  AppState::Collaborators c;
  c.secretStore = store_;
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

void StateFixture::wipe() {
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
  buildInfo_.serverPath =
      present ? std::optional<QString>(buildInfo_.folder + QStringLiteral("/MarlixSQL_Server"))
              : std::nullopt;
}

QString StateFixture::settingsPath() const { return dir_.filePath(QStringLiteral("settings.ini")); }

QString StateFixture::secret(const QString& account) const {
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
  EXPECT_TRUE(runUntil([&] { return done; }));
  EXPECT_TRUE(c->isConnected()) << c->connectionError().value_or("").toStdString();
  return c;
}

}  // namespace marlix::app::testing
