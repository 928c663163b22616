// The server manager with the real service launcher and the real server:
// start() installs the saved configuration and brings the server up; the
// supervisor brings it back after a kill and after ".admin.restart"; stop()
// leaves nothing running; the manager's fields leave "running" when the
// server is killed, and come back with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "app/launchctl/job_folder.h"
#include "app/net/network_layer.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/services/local_server_setup.h"
#include "app/services/server_manager.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/launchctl/launcher_fixture.h"
#include "tests/app/net/completion.h"

namespace marlix::app {
namespace {

using testing::processAlive;
using testing::runUntil;

class LaunchedServerTest : public testing::LauncherFixture {
 protected:
  void SetUp() override {
    testing::LauncherFixture::SetUp();
    Paths::setHome(folderPath(QStringLiteral("home")));
    ASSERT_TRUE(QDir().mkpath(Paths::home()));
    setup_.config = LocalServerConfig::makeDefault();
    setup_.config.tdsPort = testing::freePortPair();
    setup_.config.bindHost = QStringLiteral("127.0.0.1");
    setup_.config.dataRoot = folderPath(QStringLiteral("data & <root>"));
    // Unique to this process: a concurrent run of these tests that takes a
    // port freed here must not answer as this test's server.
    const QString run = QString::number(::getpid());
    setup_.tdsPassword = QStringLiteral("Pass-word & <1>!") + run;
    setup_.wireToken = QStringLiteral("wire-token-9-") + run;
    setup_.adminToken = QStringLiteral("admin-token-9-") + run;
    ASSERT_TRUE(setup_.save(*secrets_).ok());
  }
  void TearDown() override {
    testing::LauncherFixture::TearDown();
    Paths::reset();
  }

  std::unique_ptr<ServerManager> manager(
      std::chrono::milliseconds statusPoll = ServerManager::Environment().statusPoll) {
    ServerManager::Environment env;
    env.statusPoll = statusPoll;
    env.launcherPath = launcherPath();
    auto build = std::make_shared<FixedBuildInfo>();
    build->serverPath = QStringLiteral(MARLIX_SERVER_PROGRAM_FOR_LAUNCH);
    env.build = build;
    env.secrets = secrets_;
    return std::make_unique<ServerManager>(std::move(env));
  }

  quint16 wirePort() const { return static_cast<quint16>(setup_.config.tdsPort + 1); }

  // One request on a new connection with the setup's login and admin token.
  Result<WireResponse, NetError> ask(const QString& sql, bool admin = false) {
    NetworkLayer client(QStringLiteral("127.0.0.1"), wirePort(), QStringLiteral("sa"),
                        setup_.tdsPassword, setup_.adminToken);
    testing::Completion<void> connected;
    client.connect(connected.context(), connected.callback());
    Result<void, NetError> c = connected.wait();
    if (!c.ok()) return err(c.error());
    testing::Completion<WireResponse> reply;
    if (admin)
      client.executeAdmin(sql, reply.context(), reply.callback());
    else
      client.execute(sql, reply.context(), reply.callback());
    return reply.wait();
  }

  bool healthy() {
    Result<WireResponse, NetError> r = ask(QStringLiteral(".health"));
    return r.ok() && !r->error;
  }

  // Waits for the server to answer, with a new process id unlike `old`.
  bool backWithNewServer(pid_t old) {
    const JobFolder folder(ServerManager::bundledPlistLabel);
    if (!runUntil([&] { return folder.serverPid() && *folder.serverPid() != old; },
                  std::chrono::seconds(60)))
      return false;
    return runUntil([&] { return healthy(); }, std::chrono::seconds(60));
  }

  LocalServerSetup setup_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
};

TEST_F(LaunchedServerTest, StartBringsUpTheBundledServerWhichComesBackUntilStopped) {
  auto m = manager();
  ASSERT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL service not installed"));
  m->start();
  ASSERT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));
  ASSERT_TRUE(runUntil([&] { return healthy(); }, std::chrono::seconds(60)));
  EXPECT_EQ(print(ServerManager::bundledPlistLabel), 0);

  // The banner reaches server.log, and ".admin.logs" reads it back.
  const QString log = ServerManager::logFolder() + QStringLiteral("/server.log");
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("MarlixSQL wire server listening on 127.0.0.1:" +
                                      QByteArray::number(wirePort())));
  Result<WireResponse, NetError> logs = ask(QStringLiteral(".admin.logs"), true);
  ASSERT_TRUE(logs.ok()) << logs.error().text().toStdString();
  ASSERT_FALSE(logs->error) << logs->error->toStdString();
  bool banner = false;
  for (const QStringList& row : logs->rows)
    banner |= row.value(0) == QStringLiteral("server.log") &&
              row.value(1).startsWith(QStringLiteral("Starting MarlixSQL Server"));
  EXPECT_TRUE(banner);

  // Killed: the supervisor starts it again.
  const JobFolder folder(ServerManager::bundledPlistLabel);
  const std::optional<pid_t> first = folder.serverPid();
  ASSERT_TRUE(first.has_value());
  const std::optional<pid_t> supervisor = folder.supervisorPid();
  ASSERT_TRUE(supervisor.has_value());
  ASSERT_EQ(::kill(*first, SIGKILL), 0);
  ASSERT_TRUE(backWithNewServer(*first));

  // ".admin.restart" ends the server with status 0: started again too.
  const pid_t second = *folder.serverPid();
  Result<WireResponse, NetError> restart = ask(QStringLiteral(".admin.restart"), true);
  ASSERT_TRUE(restart.ok()) << restart.error().text().toStdString();
  EXPECT_FALSE(restart->error);
  ASSERT_TRUE(backWithNewServer(second));
  const pid_t third = *folder.serverPid();
  EXPECT_EQ(folder.supervisorPid(), supervisor);

  // The manager's restart of its agent: stop, then start on the same ports.
  m->restart();
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));
  EXPECT_FALSE(processAlive(third));
  ASSERT_TRUE(runUntil([&] { return healthy(); }, std::chrono::seconds(60)));

  // Stopped: nothing answers, nothing is left.
  const std::optional<pid_t> lastServer = folder.serverPid();
  const std::optional<pid_t> lastSupervisor = folder.supervisorPid();
  m->stop();
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service installed but stopped"));
  EXPECT_FALSE(healthy());
  EXPECT_NE(print(ServerManager::bundledPlistLabel), 0);
  ASSERT_TRUE(lastServer && lastSupervisor);
  EXPECT_FALSE(processAlive(*lastServer));
  EXPECT_FALSE(processAlive(*lastSupervisor));
  EXPECT_FALSE(folder.isLoaded());
}

TEST_F(LaunchedServerTest, AKilledServerLeavesRunningAtOnceAndComesBackWithItsRestart) {
  auto m = manager(std::chrono::milliseconds(50));
  m->start();
  ASSERT_TRUE(runUntil([&] { return !m->isStarting(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(m->isRunning()) << m->statusMessage().toStdString();
  const JobFolder folder(ServerManager::bundledPlistLabel);
  const std::optional<pid_t> first = folder.serverPid();
  ASSERT_TRUE(first.has_value());

  // The killed server writes nothing; the launcher's next start is a pause
  // away, and the job stays loaded meanwhile.
  ASSERT_EQ(::kill(*first, SIGKILL), 0);
  ASSERT_TRUE(runUntil([&] { return !m->isRunning(); }, std::chrono::seconds(10)));
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service installed but stopped"));
  EXPECT_FALSE(m->startFailure().has_value());

  // The supervisor's restart listens, and the fields follow it.
  ASSERT_TRUE(runUntil([&] { return m->isRunning(); }, std::chrono::seconds(60)));
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));
  EXPECT_TRUE(folder.serverPid() && *folder.serverPid() != *first);
  EXPECT_TRUE(healthy());
  m->stop();
}

TEST_F(LaunchedServerTest, AChangedConfigurationIsReloadedOnTheSamePorts) {
  auto m = manager();
  m->installAndStartIfNeeded(setup_.config, setup_.wireToken, setup_.adminToken,
                             setup_.tdsPassword);
  ASSERT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));
  ASSERT_TRUE(runUntil([&] { return healthy(); }, std::chrono::seconds(60)));
  const JobFolder folder(ServerManager::bundledPlistLabel);
  const std::optional<pid_t> old = folder.serverPid();
  ASSERT_TRUE(old.has_value());

  // A new admin token: unload (the old server gone), write, load.
  setup_.adminToken += QStringLiteral("-new");
  m->installAndStartIfNeeded(setup_.config, setup_.wireToken, setup_.adminToken,
                             setup_.tdsPassword);
  EXPECT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL user service running"));
  EXPECT_FALSE(processAlive(*old));
  ASSERT_TRUE(runUntil([&] { return healthy(); }, std::chrono::seconds(60)));
  Result<WireResponse, NetError> status = ask(QStringLiteral(".admin.status"), true);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->error) << status->error.value_or(QString()).toStdString();
}

}  // namespace
}  // namespace marlix::app
