// The server manager against a stub service launcher that logs its
// arguments, keeps a "loaded" mark like launchd and answers with scripted
// exit codes; HOME and the system prefix are temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include "app/core/clock.h"
#include "app/platform/keychain_store.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/services/agent_property_list.h"
#include "app/services/local_server_setup.h"
#include "app/services/property_list.h"
#include "app/services/server_manager.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/services/stub_launcher.h"

namespace marlix::app {
namespace {

// Used only as text: it is written into ProgramArguments and compared there.
const QString kServer = QStringLiteral("/opt/MarlixSQL/MarlixSQL_Server");

// Returns the permission bits, special bits included, masked to 07777, or -1 when stat fails, so
// mode checks compare the whole mode, for example 0600.
int modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A missing file, an unreadable file and text that cannot be parsed all give an empty map, so
// later lookups return empty values.
QVariantMap readPlist(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return PropertyList::read(file.readAll()).value_or(QVariant()).toMap();
}

QVariantMap envOf(const QVariantMap& plist) {
  return plist.value(QStringLiteral("EnvironmentVariables")).toMap();
}

class ServerManagerTest : public ::testing::Test {
 protected:
  // Home is created so agent folders can be made under it, and the fake build reports kServer as
  // the bundled server until a test clears it.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Paths::setHome(dir_.filePath(QStringLiteral("home")));
    Paths::setSystemPrefix(dir_.filePath(QStringLiteral("prefix")));
    ASSERT_TRUE(QDir().mkpath(Paths::home()));
    ASSERT_TRUE(QDir().mkpath(Paths::systemPath(QStringLiteral("Library/LaunchDaemons"))));
    build_->serverPath = kServer;
  }
  void TearDown() override { Paths::reset(); }

  // Defaults to the Environment's own poll interval; tests that follow log growth pass 10 ms. The
  // fake clock lets tests control lastRefresh and the start watch's time bound.
  std::unique_ptr<ServerManager> manager(
      std::chrono::milliseconds statusPoll = ServerManager::Environment().statusPoll) {
    ServerManager::Environment env;
    env.launcherPath = stub_.path();
    env.build = build_;
    env.secrets = secrets_;
    env.clock = &clock_;
    env.statusPoll = statusPoll;
    return std::make_unique<ServerManager>(std::move(env));
  }

  // The ampersand and angle brackets exercise escaping in the property list, and port 1533 tells
  // this configuration apart from a generated one on 1433.
  static LocalServerConfig config() {
    LocalServerConfig c = LocalServerConfig::makeDefault();
    c.databaseName = QStringLiteral("sales & <co>");
    c.tdsPort = 1533;
    return c;
  }

  QString bundled() const { return ServerManager::bundledPlistURL(); }
  // The per-user launch domain, "gui/" followed by the user id, used in the launcher's print
  // calls.
  QString domain() const { return QStringLiteral("gui/") + QString::number(::getuid()); }
  QString printBundled() const {
    return QStringLiteral("print ") + domain() + QStringLiteral("/com.marlixsql.server.bundled");
  }

  QTemporaryDir dir_;
  testing::StubLauncher stub_;
  FakeClock clock_;
  // Shared with each manager, so a test can change serverPath between managers.
  std::shared_ptr<FixedBuildInfo> build_ = std::make_shared<FixedBuildInfo>();
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
};

TEST_F(ServerManagerTest, CreationRefreshesOnceAndFieldsEmitOnlyOnChange) {
  auto m = manager();
  // Construction refreshes once, and the only launcher call is a print of the bundled label.
  EXPECT_EQ(stub_.calls(), QStringList{printBundled()});
  EXPECT_FALSE(m->isInstalled());
  EXPECT_FALSE(m->isRunning());
  EXPECT_FALSE(m->isSystemDaemon());
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL service not installed"));
  EXPECT_EQ(m->lastRefresh(), clock_.now());

  // Connected after construction, so the refresh done at construction is not counted.
  int changes = 0;
  for (auto signal : {&ServerManager::isInstalledChanged, &ServerManager::isRunningChanged,
                      &ServerManager::isSystemDaemonChanged, &ServerManager::statusMessageChanged,
                      &ServerManager::lastRefreshChanged})
    QObject::connect(m.get(), signal, [&] { ++changes; });
  // With the clock unchanged and nothing else different, a refresh emits nothing; after the clock
  // moves 1000 ms only lastRefresh differs, so exactly one signal fires.
  m->refreshStatus();
  EXPECT_EQ(changes, 0);
  clock_.advance(1000);
  m->refreshStatus();
  EXPECT_EQ(changes, 1);
}

TEST_F(ServerManagerTest, StartWithNothingInstalledSavesAGeneratedSetupAndInstallsWithIt) {
  auto m = manager();
  // Cleared so the expected call list below starts with start's own print.
  stub_.clearCalls();
  m->start();

  // Saved as first-run setup saves it: the file and the three secrets.
  Result<LocalServerSetup> saved = LocalServerSetup::load(*secrets_);
  ASSERT_TRUE(saved.ok()) << saved.error().toStdString();
  EXPECT_EQ(saved->config.databaseName, QStringLiteral("default"));
  EXPECT_EQ(saved->config.tdsPort, 1433);
  EXPECT_EQ(saved->config.tdsUsername, QStringLiteral("sa"));
  EXPECT_EQ(saved->config.bindHost, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(saved->config.serviceMode, LocalServiceMode::userAgent);
  EXPECT_EQ(saved->tdsPassword.size(), 21);
  EXPECT_EQ(saved->wireToken.size(), 48);
  EXPECT_EQ(saved->adminToken.size(), 48);
  EXPECT_NE(saved->wireToken, saved->adminToken);

  // The agent carries exactly those values.
  const QVariantMap plist = readPlist(bundled());
  const QVariantMap env = envOf(plist);
  EXPECT_EQ(plist.value(QStringLiteral("ProgramArguments")).toStringList(),
            (QStringList{kServer, QStringLiteral("default"), QStringLiteral("1433")}));
  EXPECT_EQ(env.value(QStringLiteral("MARLIXSQL_TDS_PASSWORD")).toString(), saved->tdsPassword);
  EXPECT_EQ(env.value(QStringLiteral("MARLIXSQL_WIRE_TOKEN")).toString(), saved->wireToken);
  EXPECT_EQ(env.value(QStringLiteral("MARLIXSQL_ADMIN_TOKEN")).toString(), saved->adminToken);
  EXPECT_EQ(env.value(QStringLiteral("MARLIXSQL_DATA_ROOT")).toString(), Paths::appFolder());
  EXPECT_EQ(env.value(QStringLiteral("MARLIXSQL_LOG_DIR")).toString(), ServerManager::logFolder());
  // The list holds the secrets as environment values, so only its owner may read it.
  EXPECT_EQ(modeOf(bundled()), 0600);
  EXPECT_TRUE(QFileInfo(ServerManager::logFolder()).isDir());

  // With no agent yet, start prints, unloads the path, loads it with -w and prints again to
  // refresh the fields.
  EXPECT_EQ(stub_.calls(), (QStringList{printBundled(), QStringLiteral("unload ") + bundled(),
                                        QStringLiteral("load -w ") + bundled(), printBundled()}));
  EXPECT_TRUE(m->isInstalled());
  EXPECT_TRUE(m->isRunning());
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));

  // A second start finds the agent and only loads it.
  stub_.clearCalls();
  // The second start finds the agent and loads it with no unload, and the saved password is
  // unchanged, so no new setup is generated.
  m->start();
  EXPECT_EQ(stub_.calls(),
            (QStringList{printBundled(), QStringLiteral("load -w ") + bundled(), printBundled()}));
  EXPECT_EQ(LocalServerSetup::load(*secrets_)->tdsPassword, saved->tdsPassword);
}

TEST_F(ServerManagerTest, StartWithASavedConfigurationInstallsThatOne) {
  // One-letter secrets are easy to tell apart from the 48-character generated ones.
  LocalServerSetup setup;
  setup.config = config();
  setup.wireToken = QStringLiteral("w");
  setup.adminToken = QStringLiteral("a");
  setup.tdsPassword = QStringLiteral("p");
  ASSERT_TRUE(setup.save(*secrets_).ok());
  auto m = manager();
  m->start();
  const QVariantMap plist = readPlist(bundled());
  EXPECT_EQ(plist.value(QStringLiteral("ProgramArguments")).toStringList().value(1),
            setup.config.databaseName);
  EXPECT_EQ(envOf(plist).value(QStringLiteral("MARLIXSQL_TDS_PASSWORD")).toString(),
            QStringLiteral("p"));
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));
}

TEST_F(ServerManagerTest, AnEqualAgentIsNotRewrittenAChangedOneIsUnloadedWrittenAndLoaded) {
  auto m = manager();
  m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                             QStringLiteral("old"));
  ASSERT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));
  // Kept for the later check that the unload of a changed agent saw this same text.
  const QByteArray first = stub_.snapshotOfLast(QStringLiteral("load"));
  ASSERT_FALSE(first.isEmpty());

  // Same configuration: no unload, no write, only the start's load.
  ASSERT_TRUE(QFile::setPermissions(bundled(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadOther |
                                                   QFileDevice::ReadGroup));
  // The list was opened to group and other readers; an unchanged modification time below shows it
  // is not rewritten, while its mode is put back to 0600.
  const QDateTime written = QFileInfo(bundled()).lastModified();
  stub_.clearCalls();
  m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                             QStringLiteral("old"));
  EXPECT_EQ(stub_.calls(),
            (QStringList{printBundled(), QStringLiteral("load -w ") + bundled(), printBundled()}));
  EXPECT_EQ(QFileInfo(bundled()).lastModified(), written);
  EXPECT_EQ(modeOf(bundled()), 0600);  // an equal list found readable by others is closed too

  // Only the password changed: the old agent is unloaded, then the new text
  // written, then loaded.
  stub_.clearCalls();
  m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                             QStringLiteral("new"));
  // A changed password gives no leading print: unload, then the new text written, then load and a
  // refresh print.
  EXPECT_EQ(stub_.calls(), (QStringList{QStringLiteral("unload ") + bundled(),
                                        QStringLiteral("load -w ") + bundled(), printBundled()}));
  // The unload saw the same text as the first load, so the old list was still in place when it was
  // unloaded.
  EXPECT_EQ(stub_.snapshotOfLast(QStringLiteral("unload")), first);
  const QByteArray second = stub_.snapshotOfLast(QStringLiteral("load"));
  // The loaded text holds the new password, and the old one is gone.
  EXPECT_TRUE(second.contains("<string>new</string>"));
  EXPECT_FALSE(second.contains("<string>old</string>"));
  EXPECT_EQ(modeOf(bundled()), 0600);
}

TEST_F(ServerManagerTest, SystemDaemonModeIsRefusedAndWritesNothing) {
  auto m = manager();
  stub_.clearCalls();
  LocalServerConfig c = config();
  c.serviceMode = LocalServiceMode::systemDaemon;
  // A system daemon mode is refused: the only launcher call is the construction print, and neither
  // the list nor the LaunchAgents folder is created.
  m->installAndStartIfNeeded(c, QStringLiteral("w"), QStringLiteral("a"), QStringLiteral("p"));
  EXPECT_EQ(m->statusMessage(),
            QStringLiteral("Boot-time service requires the signed installer package"));
  EXPECT_EQ(stub_.calls(), QStringList{printBundled()});
  EXPECT_FALSE(QFileInfo::exists(bundled()));
  EXPECT_FALSE(QFileInfo::exists(Paths::home() + QStringLiteral("/Library/LaunchAgents")));
}

TEST_F(ServerManagerTest, AnInstalledDaemonIsOnlyObserved) {
  // The daemon list is written before the manager is built, so the first refresh prints the system
  // domain's label.
  AgentPropertyList daemon{ServerManager::installedPlistLabel,
                           kServer,
                           QStringLiteral("/var/log"),
                           config(),
                           QStringLiteral("w"),
                           QStringLiteral("a"),
                           QStringLiteral("p")};
  QFile file(ServerManager::daemonPlistURL());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(daemon.text()->toUtf8());
  file.close();

  auto m = manager();
  EXPECT_EQ(stub_.calls(), QStringList{QStringLiteral("print system/com.marlixsql.server")});
  EXPECT_TRUE(m->isInstalled());
  EXPECT_TRUE(m->isSystemDaemon());
  EXPECT_FALSE(m->isRunning());
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL system daemon installed but stopped"));
  // Start, stop, restart and install each report the need for administrator rights instead of
  // acting.
  m->start();
  EXPECT_EQ(m->statusMessage(),
            QStringLiteral("System daemon start requires administrator privileges"));
  m->stop();
  EXPECT_EQ(m->statusMessage(),
            QStringLiteral("System daemon stop requires administrator privileges"));
  m->restart();
  EXPECT_EQ(m->statusMessage(),
            QStringLiteral("System daemon start requires administrator privileges"));
  m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                             QStringLiteral("p"));
  EXPECT_EQ(m->statusMessage(),
            QStringLiteral("System daemon start requires administrator privileges"));
  // Every launcher call was a print: nothing was loaded or unloaded for the daemon.
  for (const QString& call : stub_.calls())
    EXPECT_TRUE(call.startsWith(QStringLiteral("print "))) << call.toStdString();
  EXPECT_FALSE(QFileInfo::exists(bundled()));

  // Once print answers 0 the daemon reads as running.
  stub_.setCode(QStringLiteral("print"), 0);
  m->refreshStatus();
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL system daemon running"));
}

// The manager was built when nothing was installed; start checks the files as they are now and
// does not rely on the cached isInstalled.
TEST_F(ServerManagerTest, StartDecidesOnTheFileSystemAsItIsNow) {
  auto m = manager();
  ASSERT_FALSE(m->isInstalled());
  // A daemon appears after the last refresh: start() reports and returns.
  AgentPropertyList daemon{ServerManager::installedPlistLabel,
                           kServer,
                           QStringLiteral("/var/log"),
                           config(),
                           QStringLiteral("w"),
                           QStringLiteral("a"),
                           QStringLiteral("p")};
  QFile file(ServerManager::daemonPlistURL());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(daemon.text()->toUtf8());
  file.close();
  m->start();
  EXPECT_EQ(m->statusMessage(),
            QStringLiteral("System daemon start requires administrator privileges"));
  EXPECT_FALSE(QFileInfo::exists(bundled()));
  // Unlike a start with nothing installed, no configuration file is saved here.
  EXPECT_FALSE(QFileInfo::exists(LocalServerConfig::filePath()));

  // An agent of the installer's label appears: start() loads that one.
  ASSERT_TRUE(QFile::remove(ServerManager::daemonPlistURL()));
  ASSERT_TRUE(QDir().mkpath(Paths::home() + QStringLiteral("/Library/LaunchAgents")));
  // An agent under the installer's label in the user's LaunchAgents folder; start loads this one
  // and writes no bundled list.
  QFile agent(ServerManager::installedPlistURL());
  ASSERT_TRUE(agent.open(QIODevice::WriteOnly));
  agent.write(daemon.text()->toUtf8());
  agent.close();
  stub_.clearCalls();
  m->start();
  const QString printInstalled =
      QStringLiteral("print ") + domain() + QStringLiteral("/com.marlixsql.server");
  EXPECT_EQ(
      stub_.calls(),
      (QStringList{printInstalled, QStringLiteral("load -w ") + ServerManager::installedPlistURL(),
                   printInstalled}));
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));
  EXPECT_FALSE(QFileInfo::exists(bundled()));
}

TEST_F(ServerManagerTest, FailuresEndInTheirStatusTexts) {
  {
    // A plain file takes the path where the LaunchAgents folder should be, so creating that folder
    // fails.
    SCOPED_TRACE("a file where the LaunchAgents folder goes");
    QFile blocker(Paths::home() + QStringLiteral("/Library/LaunchAgents"));
    ASSERT_TRUE(QDir().mkpath(Paths::home() + QStringLiteral("/Library")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto m = manager();
    m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                               QStringLiteral("p"));
    EXPECT_TRUE(m->statusMessage().startsWith(
        QStringLiteral("Failed to install service: Could not create the folder ")))
        << m->statusMessage().toStdString();
    // Start fails the same way, after saving a generated configuration, which the next block
    // removes.
    m->start();
    EXPECT_TRUE(m->statusMessage().startsWith(QStringLiteral("Failed to install service: ")))
        << m->statusMessage().toStdString();
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
  }
  {
    SCOPED_TRACE("no bundled server");
    // Removed so that this block starts with no saved configuration.
    QFile::remove(LocalServerConfig::filePath());  // saved by the start above
    // With no server path, start and install both stop before writing any list or configuration.
    build_->serverPath.reset();
    auto m = manager();
    m->start();
    EXPECT_EQ(m->statusMessage(), QStringLiteral("Could not find bundled MarlixSQL server binary"));
    m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                               QStringLiteral("p"));
    EXPECT_EQ(m->statusMessage(), QStringLiteral("Could not find bundled MarlixSQL server binary"));
    EXPECT_FALSE(QFileInfo::exists(bundled()));
    EXPECT_FALSE(QFileInfo::exists(LocalServerConfig::filePath()));
    // Restored, since build_ is shared by the managers of the blocks after this one.
    build_->serverPath = kServer;
  }
  {
    SCOPED_TRACE("a character a property list cannot carry");
    auto m = manager();
    m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                               QStringLiteral("p\x01"));
    EXPECT_EQ(
        m->statusMessage(),
        QStringLiteral(
            "Failed to install service: MARLIXSQL_TDS_PASSWORD: the character U+0001 cannot be "
            "stored in a property list"));
    EXPECT_FALSE(QFileInfo::exists(bundled()));
  }
  {
    SCOPED_TRACE("the load fails");
    auto m = manager();
    m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                               QStringLiteral("p"));
    m->stop();
    EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service installed but stopped"));
    // Only load answers 5, so the stop before this succeeded and the start is the one that fails.
    stub_.setCode(QStringLiteral("load"), 5);
    m->start();
    EXPECT_EQ(m->statusMessage(), QStringLiteral("Failed to start MarlixSQL service"));
  }
  {
    SCOPED_TRACE("no launcher at all");
    // The launcher path does not exist, so no launcher call can run. The list left by the earlier
    // blocks still makes the service read as installed, and running it cannot be confirmed.
    ServerManager::Environment env;
    env.launcherPath = dir_.filePath(QStringLiteral("no-such-launcher"));
    env.build = build_;
    env.secrets = secrets_;
    ServerManager m(std::move(env));
    EXPECT_EQ(m.statusMessage(), QStringLiteral("MarlixSQL user service installed but stopped"));
    m.start();
    EXPECT_EQ(m.statusMessage(), QStringLiteral("Failed to start MarlixSQL service"));
  }
}

// Restart is a stop (print, unload, print) followed by a start (print, load, print).
TEST_F(ServerManagerTest, AgentRestartIsStopThenStart) {
  auto m = manager();
  m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                             QStringLiteral("p"));
  stub_.clearCalls();
  m->restart();
  EXPECT_EQ(stub_.calls(),
            (QStringList{printBundled(), QStringLiteral("unload ") + bundled(), printBundled(),
                         printBundled(), QStringLiteral("load -w ") + bundled(), printBundled()}));
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));
}

// Appends, so repeated calls add lines to the log as a running server would; the folder is created
// first, since a test may have removed it.
void writeLog(const QString& name, const std::string& text) {
  ASSERT_TRUE(QDir().mkpath(ServerManager::logFolder()));
  QFile file(ServerManager::logFolder() + QLatin1Char('/') + name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
  file.write(text.data(), static_cast<qint64>(text.size()));
}

// A loaded agent whose server cannot listen is not running: the status is
// the server's own last line from its error log. The logs are written as
// the server and the launcher would write them.
TEST_F(ServerManagerTest, ALoadedAgentWhoseServerCannotStartIsShownFailed) {
  const std::string banner = "Starting MarlixSQL Server...\nDatabase: default\nPort: 1533\n";
  const std::string listening =
      "MarlixSQL TDS server listening on 127.0.0.1:1533\n"
      "MarlixSQL wire server listening on 127.0.0.1:1534\nPress Ctrl+C to stop.\n";
  const std::string cannotBind =
      "Failed to start server: cannot bind 127.0.0.1:1533: Address already in use\n";
  // The expected status is the error line without its newline.
  const QString failed = QString::fromStdString(cannotBind).trimmed();
  const QString running = QStringLiteral("MarlixSQL user service running");
  struct Case {
    const char* name;
    std::string out, errors;
    QString status;
  };
  // The status reads failed only when the error log holds a failure and no listening line follows
  // the last banner: banner, banner, listening is running, while banner, listening, banner with a
  // failure is failed. A banner alone, or a warning, still reads as running.
  const Case cases[] = {
      {"listening", banner + listening, "", running},
      {"cannot bind", banner, cannotBind, failed},
      {"cannot bind at every restart", banner + banner + banner, cannotBind + cannotBind, failed},
      {"failed once, then listening", banner + banner + listening, cannotBind, running},
      {"listened, then failed at a restart", banner + listening + banner, cannotBind, failed},
      {"still starting", banner, "", running},
      {"a warning only", banner + listening, "warning: the JSON wire protocol has no TLS\n",
       running},
  };
  auto m = manager();
  m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                             QStringLiteral("p"));
  // Right after install the start is being watched.
  ASSERT_TRUE(m->isStarting());
  // 60000 ms on the fake clock is past the watch's bound.
  clock_.advance(60000);  // past the watch's bound: the start is settled as not known
  ASSERT_TRUE(testing::runUntil([&] { return !m->isStarting(); }));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both logs are removed, so each case starts from empty files.
    QDir(ServerManager::logFolder()).removeRecursively();
    writeLog(QStringLiteral("server.log"), k.out);
    writeLog(QStringLiteral("server_error.log"), k.errors);
    m->refreshStatus();
    EXPECT_EQ(m->statusMessage(), k.status);
    EXPECT_EQ(m->isRunning(), k.status == running);
    // A start failure is reported exactly when the service is not running.
    EXPECT_EQ(m->startFailure().has_value(), k.status != running);
    EXPECT_TRUE(m->isInstalled());
  }

  // Start on a failing agent loads it afresh and watches only what the new
  // start writes: the old failure does not count, the new outcome does.
  QDir(ServerManager::logFolder()).removeRecursively();
  writeLog(QStringLiteral("server.log"), banner);
  writeLog(QStringLiteral("server_error.log"), cannotBind);
  m->refreshStatus();
  ASSERT_EQ(m->startFailure(), failed);
  stub_.clearCalls();
  // Although the agent is loaded, start unloads it and loads it again.
  m->start();
  EXPECT_EQ(stub_.calls(), (QStringList{printBundled(), QStringLiteral("unload ") + bundled(),
                                        QStringLiteral("load -w ") + bundled(), printBundled()}));
  EXPECT_TRUE(m->isStarting());
  EXPECT_TRUE(m->isRunning());
  EXPECT_EQ(m->statusMessage(), running);
  // The same texts are appended after the old ones; the watch reads only these new lines, and they
  // decide the outcome.
  writeLog(QStringLiteral("server.log"), banner);
  writeLog(QStringLiteral("server_error.log"), cannotBind);
  ASSERT_TRUE(testing::runUntil([&] { return !m->isStarting(); }));
  EXPECT_FALSE(m->isRunning());
  EXPECT_EQ(m->statusMessage(), failed);
  EXPECT_EQ(m->startFailure(), failed);

  // Stop clears the start failure.
  m->stop();
  EXPECT_FALSE(m->startFailure());
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service installed but stopped"));
}

// Between starts the launcher starts a failed server again on its own: the
// fields follow what its logs tell at the watch's pace, whichever way it
// goes, and the launcher is asked only when the logs grew.
TEST_F(ServerManagerTest, BetweenStartsTheFieldsFollowTheServerAsItsLogsTell) {
  const std::string banner = "Starting MarlixSQL Server...\nDatabase: default\nPort: 1533\n";
  const std::string listening = "MarlixSQL TDS server listening on 127.0.0.1:1533\n";
  const std::string cannotBind =
      "Failed to start server: cannot bind 127.0.0.1:1533: Address already in use\n";
  const std::string cannotOpen = "Failed to start server: cannot open the data root\n";
  // A 10 ms poll lets the fields follow log growth quickly.
  auto m = manager(std::chrono::milliseconds(10));
  m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                             QStringLiteral("p"));
  clock_.advance(60000);  // past the start's watch: settled as not known
  ASSERT_TRUE(testing::runUntil([&] { return !m->isStarting(); }));
  ASSERT_TRUE(m->isRunning());

  // Nothing written: nothing asked.
  stub_.clearCalls();
  // The logs do not grow in these 100 ms, so the launcher is not asked at all.
  testing::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(stub_.calls(), QStringList());

  struct Step {
    const char* name;
    std::string out, errors;
    std::optional<std::string> failure;  // none: running
  };
  // The logs are never cleared between steps, so each step's lines come after the previous ones,
  // as a server started again and again would write them.
  const Step steps[] = {
      {"its start fails: the port is taken", banner, cannotBind, cannotBind},
      {"the next try fails otherwise", banner, cannotOpen, cannotOpen},
      {"the port is free at the next try", banner + listening, "", std::nullopt},
      {"it ended, and its restart fails", banner, cannotBind, cannotBind},
      {"listening again", banner + listening, "", std::nullopt},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.name);
    writeLog(QStringLiteral("server.log"), k.out);
    writeLog(QStringLiteral("server_error.log"), k.errors);
    const std::optional<QString> failure =
        k.failure ? std::optional<QString>(QString::fromStdString(*k.failure).trimmed())
                  : std::nullopt;
    // Waits until both fields show the latest step's outcome.
    ASSERT_TRUE(testing::runUntil([&] {
      return m->isRunning() == !failure && m->startFailure() == failure;
    })) << m->statusMessage().toStdString();
    EXPECT_EQ(m->statusMessage(),
              failure ? *failure : QStringLiteral("MarlixSQL user service running"));
    // The log grew at each step, and each time the launcher was asked.
    EXPECT_TRUE(stub_.calls().contains(printBundled())) << stub_.calls().join(" | ").toStdString();
  }

  // Stopped: what the logs say is checked with the launcher, which holds
  // no job now, so the agent stays stopped.
  m->stop();
  // After stop the launcher holds no job; log growth still brings a print, and that answer keeps
  // the agent stopped.
  stub_.clearCalls();
  writeLog(QStringLiteral("server.log"), banner + listening);
  ASSERT_TRUE(testing::runUntil([&] { return stub_.calls().contains(printBundled()); }));
  EXPECT_FALSE(m->isRunning());
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service installed but stopped"));
}

// A killed server writes nothing: the launcher's word that the loaded job
// has no process turns the fields, and the end of the process it named is
// noticed at the watch's pace without any log growing.
TEST_F(ServerManagerTest, ALoadedJobWithoutAProcessIsStoppedAndItsServersEndIsNoticed) {
  // A real process whose id the printed text can name, so that its end can be noticed.
  QProcess server;
  server.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(server.waitForStarted());
  // The first line of a print answer for the bundled job, reused by each printed text below.
  const QByteArray head =
      (domain() + QStringLiteral("/com.marlixsql.server.bundled = {\n")).toUtf8();
  auto m = manager(std::chrono::milliseconds(10));
  // While the start is watched the launcher may not have started the
  // server yet: loaded counts as running until the watch settles.
  stub_.setPrinted(head + "\tstate = not running\n}\n");
  m->installAndStartIfNeeded(config(), QStringLiteral("w"), QStringLiteral("a"),
                             QStringLiteral("p"));
  ASSERT_TRUE(m->isStarting());
  EXPECT_TRUE(m->isRunning());
  // A nested block's own state is not the job's.
  stub_.setPrinted(head + "\tendpoints = {\n\t\tstate = not running\n\t}\n\tstate = running\n" +
                   "\tpid = " + QByteArray::number(server.processId()) + "\n}\n");
  clock_.advance(60000);  // past the watch's bound
  ASSERT_TRUE(testing::runUntil([&] { return !m->isStarting(); }));
  ASSERT_TRUE(m->isRunning());
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));

  // The process ends; the job stays loaded, waiting for the launcher's
  // next start.
  stub_.setPrinted(head + "\tstate = not running\n}\n");
  server.kill();
  ASSERT_TRUE(server.waitForFinished());
  ASSERT_TRUE(testing::runUntil([&] { return !m->isRunning(); }));
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service installed but stopped"));
  // A killed process is not a start failure.
  EXPECT_FALSE(m->startFailure());

  // Start does not wait for the launcher's pause: the agent is loaded afresh.
  stub_.clearCalls();
  // Start unloads and loads the agent at once, instead of waiting for the launcher to start it
  // again.
  m->start();
  EXPECT_EQ(stub_.calls(), (QStringList{printBundled(), QStringLiteral("unload ") + bundled(),
                                        QStringLiteral("load -w ") + bundled(), printBundled()}));
  EXPECT_TRUE(m->isRunning());
}

}  // namespace
}  // namespace marlix::app
