// AppState's start-up in its three situations, the adoption of an installed
// daemon (also when a secret cannot be stored), the local profile's
// candidates and the first-run setup.
#include "app/core/uuid_text.h"
#include "app/platform/keychain_store.h"
#include "app/platform/paths.h"
#include "app/state/profiles_file.h"
#include "tests/app/harness/daemon_plist.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/state/state_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace marlix::app {
namespace {

// A secret store that refuses to store one account.
class RefusingStore final : public SecretStore {
 public:
  explicit RefusingStore(std::shared_ptr<MemorySecretStore> inner) : inner_(std::move(inner)) {}
  int32_t update(const QString& a, const QByteArray& d) override {
    return a == refused ? -61 : inner_->update(a, d);
  }
  int32_t add(const QString& a, const QByteArray& d) override {
    return a == refused ? -61 : inner_->add(a, d);
  }
  int32_t copy(const QString& a, QByteArray* d) override { return inner_->copy(a, d); }
  int32_t remove(const QString& a) override { return a == refused ? -61 : inner_->remove(a); }
  QString refused;

 private:
  std::shared_ptr<MemorySecretStore> inner_;
};

class AppStateTest : public testing::StateFixture {
 protected:
  void writeDaemonPlist() {
    const QString failed = testing::writeInstalledDaemonPlist();
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
  }

  ConnectionPtr profile(const QString& name, const QString& host, int port) {
    return ConnectionPtr::create(QUuid::createUuid(), name, host, port, QStringLiteral("u"),
                                 QStringLiteral("pw-") + name, QStringLiteral("tok-") + name,
                                 QString());
  }

  QStringList names(const AppState& s) {
    QStringList out;
    for (const auto& c : s.connections())
      out << c->name() + "@" + c->host() + ":" + QString::number(c->port());
    return out;
  }
};

TEST_F(AppStateTest, StartsInEachOfTheThreeSituations) {
  struct Case {
    const char* name;
    bool bundled;
    bool clientOnly;
    bool daemon;
    QString status;
    int profiles;
    bool needsLocal, needsRemote, showsControls;
  };
  const Case cases[] = {
      {"fresh install with bundled server", true, false, false, "Ready", 0, true, false, false},
      {"client only without profiles", true, true, false, "Ready", 0, false, true, false},
      {"no server in the program folder", false, false, false, "Ready", 0, false, true, false},
      {"installed system daemon", true, false, true, "Detected installed MarlixSQL system daemon",
       1, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wipe();
    setBundledServer(c.bundled);
    if (c.clientOnly) settings()->setValue(AppState::kClientOnlyKey, true);
    if (c.daemon) writeDaemonPlist();
    AppState& s = make();
    EXPECT_EQ(s.statusMessage(), c.status);
    EXPECT_EQ(s.connections().size(), c.profiles);
    EXPECT_EQ(s.needsLocalServerSetup(), c.needsLocal);
    EXPECT_EQ(s.needsRemoteConnectionSetup(), c.needsRemote);
    EXPECT_EQ(s.shouldShowLocalServiceControls(), c.showsControls);
    EXPECT_EQ(s.isClientOnlyInstall(), c.clientOnly);
    ASSERT_EQ(s.queryTabs().size(), 1);
    EXPECT_EQ(s.queryTabs()[0]->title(), "Query 1");
    EXPECT_EQ(s.queryTabs()[0]->sql(), "");
    EXPECT_EQ(s.activeTab(), s.queryTabs()[0]);
    EXPECT_FALSE(s.activeConnection());
    // Nothing read at start-up is written back as user defaults.
    EXPECT_EQ(settings()->value(AppState::kClientOnlyKey).isValid(), c.clientOnly);
  }
}

TEST_F(AppStateTest, AdoptsTheInstalledDaemon) {
  writeDaemonPlist();
  AppState& s = make();
  ASSERT_TRUE(s.localServerConfig());
  EXPECT_EQ(s.localServerConfig()->serviceMode, LocalServiceMode::systemDaemon);
  auto file = LocalServerConfig::load();
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, *s.localServerConfig());
  EXPECT_EQ(secret("local-server-wire-token"), "wire-secret");
  EXPECT_EQ(secret("local-server-admin-token"), "admin-secret");
  EXPECT_EQ(secret("local-server-tds-password"), "tds-secret");
  ASSERT_EQ(s.connections().size(), 1);
  const Connection& local = *s.connections()[0];
  EXPECT_EQ(local.name(), "Local MarlixSQL");
  EXPECT_EQ(local.host(), "127.0.0.1");
  EXPECT_EQ(local.port(), 1533);
  EXPECT_EQ(local.username(), "service");
  EXPECT_EQ(local.defaultDatabase(), "sales");
  EXPECT_EQ(local.password(), "tds-secret");
  EXPECT_EQ(local.adminToken(), "admin-secret");
  EXPECT_EQ(secret(KeychainStore::profileAccount(local.id())), "tds-secret");

  // Adopted again at the next start: still one local profile.
  const QUuid id = local.id();
  AppState& again = make();
  EXPECT_EQ(again.connections().size(), 1);
  EXPECT_EQ(again.connections()[0]->id(), id);
}

TEST_F(AppStateTest, DaemonImportStopsAtTheSecretThatFails) {
  const QString accounts[] = {"local-server-wire-token", "local-server-admin-token",
                              "local-server-tds-password"};
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    wipe();
    writeDaemonPlist();
    auto refusing = std::make_shared<RefusingStore>(store_);
    refusing->refused = accounts[failing];
    KeychainStore::setStore(refusing);
    AppState::Collaborators c;
    c.secretStore = refusing;
    c.updateEnvironment.urlOpener = &opener_;
    c.settings = settings();
    c.clock = &clock_;
    c.buildInfo = &buildInfo_;
    AppState s(std::move(c));
    EXPECT_EQ(s.statusMessage(),
              "Could not import installed daemon: Keychain operation failed with status -61");
    EXPECT_FALSE(s.localServerConfig());
    EXPECT_TRUE(s.connections().isEmpty());
    EXPECT_TRUE(s.needsLocalServerSetup());
    // What was written before the failing step stays written.
    EXPECT_TRUE(QFile::exists(LocalServerConfig::filePath()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(!secret(accounts[i]).isEmpty(), i < failing) << i;
  }
}

TEST_F(AppStateTest, EnsureLocalConnectionKeepsOneLocalProfile) {
  struct Case {
    const char* name;
    QList<std::tuple<QString, QString, int>> stored;
    QStringList after;
    QList<int> deleted;  // indexes of stored profiles whose secrets are gone
  };
  // The setup configures host 127.0.0.1, port 1433.
  const Case cases[] = {
      {"nothing stored: a new profile at the end",
       {{"Prod", "db.example", 1433}},
       {"Prod@db.example:1433", "Local MarlixSQL@127.0.0.1:1433"},
       {}},
      {"local by name survives and moves; the loopback duplicate goes",
       {{"Local MarlixSQL", "localhost", 1433}, {"Other", "localhost", 1433}},
       {"Local MarlixSQL@127.0.0.1:1433"},
       {1}},
      {"exact host and port wins over the name",
       {{"Local MarlixSQL", "localhost", 1433}, {"Mine", "127.0.0.1", 1433}},
       {"Local MarlixSQL@127.0.0.1:1433"},
       {0}},
      {"another port on localhost is untouched",
       {{"Dev", "localhost", 1533}},
       {"Dev@localhost:1533", "Local MarlixSQL@127.0.0.1:1433"},
       {}},
      {"names compare exactly",
       {{"local marlixsql", "db.example", 1}},
       {"local marlixsql@db.example:1", "Local MarlixSQL@127.0.0.1:1433"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wipe();
    AppState& s = make();
    QList<ConnectionPtr> stored;
    for (const auto& [name, host, port] : c.stored) {
      stored << profile(name, host, port);
      s.addConnection(stored.last());
    }
    LocalServerConfig config;
    config.host = "127.0.0.1";
    config.tdsPort = 1433;
    config.databaseName = "main";
    config.dataRoot = dir_.filePath("data");
    s.completeLocalServerSetup(config, "w", "admin", "tds");
    EXPECT_EQ(s.statusMessage(), "Local MarlixSQL service configured");
    EXPECT_EQ(names(s), c.after);
    for (int i = 0; i < stored.size(); ++i) {
      const bool gone = c.deleted.contains(i);
      EXPECT_EQ(secret(KeychainStore::profileAccount(stored[i]->id())).isEmpty(), gone) << i;
      EXPECT_EQ(secret(KeychainStore::profileAdminAccount(stored[i]->id())).isEmpty(), gone) << i;
    }
    const ConnectionPtr local = s.connections().last();
    EXPECT_EQ(local->password(), "tds");
    EXPECT_EQ(secret(KeychainStore::profileAdminAccount(local->id())), "admin");
    auto file = ProfilesFile::read();
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), s.connections().size());
    EXPECT_EQ(file->last().defaultDatabase, "main");
  }
}

TEST_F(AppStateTest, AFailingDeletionIsShownAndTheDuplicatesGoAnyway) {
  AppState& s = make();
  auto first = profile("Local MarlixSQL", "localhost", 1433);
  auto second = profile("Other", "127.0.0.1", 1433);
  auto third = profile("Third", "localhost", 1433);
  for (const auto& p : {first, second, third}) s.addConnection(p);
  store_->failWith(MemorySecretStore::Operation::remove, -25244);
  QStringList shown;
  QObject::connect(&s, &AppState::statusMessageChanged, [&] { shown << s.statusMessage(); });
  LocalServerConfig config;
  config.host = "db.local";
  config.dataRoot = dir_.filePath("data");
  s.completeLocalServerSetup(config, "w", "a", "t");
  // The failure was shown, and both duplicates are gone all the same.
  EXPECT_TRUE(shown.contains("Keychain operation failed with status -25244"))
      << shown.join(" | ").toStdString();
  EXPECT_EQ(shown.last(), "Local MarlixSQL service configured");
  EXPECT_EQ(names(s), QStringList{"Local MarlixSQL@db.local:1433"});
  EXPECT_EQ(ProfilesFile::read()->size(), 1);
  EXPECT_FALSE(secret(KeychainStore::profileAccount(second->id())).isEmpty());
}

TEST_F(AppStateTest, FirstRunSetup) {
  AppState& s = make();
  ASSERT_TRUE(s.needsLocalServerSetup());
  LocalServerConfig config;
  config.serviceMode = LocalServiceMode::systemDaemon;
  config.dataRoot = dir_.filePath("data");
  clock_.set(QDateTime(QDate(2026, 5, 4), QTime(3, 2, 1), Qt::UTC));
  s.completeLocalServerSetup(config, "w", "a", "t");
  EXPECT_EQ(s.statusMessage(), "Setup saved. Install the signed package for boot-time service.");
  ASSERT_TRUE(s.localServerConfig());
  EXPECT_EQ(s.localServerConfig()->configuredAt, clock_.now());
  EXPECT_FALSE(s.needsLocalServerSetup());
  EXPECT_TRUE(s.shouldShowLocalServiceControls());
  ASSERT_EQ(serviceControl_.calls.size(), 1);
  EXPECT_EQ(serviceControl_.calls[0].tdsPassword, "t");
  EXPECT_EQ(secret("local-server-wire-token"), "w");

  // A failing secret: nothing after it runs; the config file stays.
  wipe();
  AppState& again = make();
  store_->failWith(MemorySecretStore::Operation::add, -34018);
  config.serviceMode = LocalServiceMode::userAgent;
  again.completeLocalServerSetup(config, "w", "a", "t");
  EXPECT_EQ(again.statusMessage(), "Setup failed: Keychain operation failed with status -34018");
  EXPECT_FALSE(again.localServerConfig());
  EXPECT_TRUE(again.connections().isEmpty());
  EXPECT_TRUE(serviceControl_.calls.isEmpty());
  EXPECT_TRUE(QFile::exists(LocalServerConfig::filePath()));
}

// A server-config.json that does not read is not taken for a first run
// without a word: start-up says it is damaged and keeps it beside as
// server-config.json.damaged, and the setup that replaces it leaves that
// copy as it was.
TEST_F(AppStateTest, ADamagedServerConfigIsToldAndKept) {
  const struct {
    const char* name;
    QByteArray bytes;
    const char* why;
  } cases[] = {
      {"truncated", "{\"databaseName\": \"default\", \"tdsPo", "server-config.json"},
      {"a port given as text",
       "{\"configuredAt\":0,\"dataRoot\":\"/d\",\"databaseName\":\"default\",\"host\":"
       "\"127.0.0.1\",\"serviceMode\":\"userAgent\",\"tdsPort\":\"1433\",\"tdsUsername\":\"sa\"}",
       "tdsPort"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    wipe();
    ASSERT_TRUE(QDir().mkpath(Paths::appFolder()));
    {
      QFile f(LocalServerConfig::filePath());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(k.bytes);
    }
    AppState& s = make();
    EXPECT_TRUE(s.needsLocalServerSetup());
    EXPECT_TRUE(s.statusIsError());
    EXPECT_TRUE(s.statusMessage().contains("server-config.json could not be read"))
        << s.statusMessage().toStdString();
    EXPECT_TRUE(s.statusMessage().contains(QString::fromLatin1(k.why)))
        << s.statusMessage().toStdString();
    EXPECT_TRUE(s.statusMessage().contains("kept as server-config.json.damaged"));
    EXPECT_EQ(s.localServerConfigProblem(), s.statusMessage());
    const QString copy = LocalServerConfig::filePath() + ".damaged";
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), k.bytes);
    kept.close();

    // Set Up replaces the file; the copy stays, and no second one is made.
    LocalServerConfig config;
    config.dataRoot = dir_.filePath("data");
    s.completeLocalServerSetup(config, "w", "a", "t");
    ASSERT_TRUE(s.localServerConfig());
    EXPECT_TRUE(LocalServerConfig::load().ok());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), k.bytes);
    EXPECT_FALSE(QFile::exists(copy + ".1"));
  }
  // Saving over a damaged file that start-up did not see keeps it too.
  wipe();
  ASSERT_TRUE(QDir().mkpath(Paths::appFolder()));
  {
    QFile f(LocalServerConfig::filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not json");
  }
  LocalServerConfig config;
  config.dataRoot = dir_.filePath("data");
  ASSERT_TRUE(config.save().ok());
  QFile kept(LocalServerConfig::filePath() + ".damaged");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("not json"));
}

TEST_F(AppStateTest, SettersEmitOnlyOnRealChanges) {
  AppState& s = make();
  QSignalSpy status(&s, &AppState::statusMessageChanged);
  QSignalSpy flag(&s, &AppState::showingUpdatesChanged);
  QSignalSpy active(&s, &AppState::activeTabIDChanged);
  s.setStatusMessage("Ready");
  s.setShowingUpdates(false);
  s.setActiveTabID(s.activeTabID());
  EXPECT_EQ(status.count() + flag.count() + active.count(), 0);
  s.setStatusMessage("x");
  s.setShowingUpdates(true);
  s.setActiveTabID(std::nullopt);
  EXPECT_EQ(status.count(), 1);
  EXPECT_EQ(flag.count(), 1);
  EXPECT_EQ(active.count(), 1);

  QueryTab& tab = *s.queryTabs()[0];
  QSignalSpy results(&tab, &QueryTab::resultsChanged);
  QSignalSpy error(&tab, &QueryTab::errorChanged);
  QSignalSpy executing(&tab, &QueryTab::isExecutingChanged);
  tab.setResults({});
  tab.setError(std::nullopt);
  tab.setIsExecuting(false);
  EXPECT_EQ(results.count() + error.count() + executing.count(), 0);
  tab.setResults({QueryResult{{"a"}, {{"1"}}, 1, 0.5}});
  tab.setResults({QueryResult{{"a"}, {{"1"}}, 1, 0.5}});
  tab.setError(QString());
  EXPECT_EQ(results.count(), 1);
  EXPECT_EQ(error.count(), 1);  // none and "" differ
}

}  // namespace
}  // namespace marlix::app
