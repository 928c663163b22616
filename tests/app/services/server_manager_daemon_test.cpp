// The system daemon's restart over the wire, against the real server: the
// daemon's property list lies under a temporary system prefix and the stub
// launcher reports the daemon as running.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/net/network_layer.h"
#include "app/platform/keychain_store.h"
#include "app/platform/memory_secret_store.h"
#include "app/platform/paths.h"
#include "app/services/agent_property_list.h"
#include "app/services/local_server_setup.h"
#include "app/services/server_manager.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/services/stub_launcher.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// The admin token and password the server fixture accepts; writeDaemon may put these or other
// values into the daemon list, to test which secrets the manager picks.
const QString kAdminToken = QStringLiteral("admin-token-7");
// A space, an ampersand and angle brackets must pass through the property list's text and still
// match what the server was started with.
const QString kPassword = QStringLiteral("daemon pass & <word>");

class DaemonRestartTest : public testing::ServerTest {
 protected:
  // The real server under test is started with these values, so only this user, password and admin
  // token are accepted by it.
  testing::ServerOptions serverOptions() const override {
    testing::ServerOptions o;
    o.environment = {{"MARLIXSQL_TDS_USER", "sa"},
                     {"MARLIXSQL_TDS_PASSWORD", kPassword},
                     {"MARLIXSQL_ADMIN_TOKEN", kAdminToken},
                     {"MARLIXSQL_WIRE_TOKEN", "wire-token-7"}};
    return o;
  }

  // Paths are redirected before the base fixture starts the server. The LaunchDaemons folder must
  // exist under the system prefix for writeDaemon to create its file there, and print answering 0
  // makes the daemon read as running.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Paths::setHome(dir_.filePath(QStringLiteral("home")));
    Paths::setSystemPrefix(dir_.filePath(QStringLiteral("prefix")));
    ASSERT_TRUE(QDir().mkpath(Paths::systemPath(QStringLiteral("Library/LaunchDaemons"))));
    stub_.setCode(QStringLiteral("print"), 0);
    testing::ServerTest::SetUp();
  }
  // The server is torn down first and Paths reset after it, the reverse of SetUp's order.
  void TearDown() override {
    testing::ServerTest::TearDown();
    Paths::reset();
  }

  // The daemon's list for the running server: its port, that bind host and
  // those secrets.
  void writeDaemon(const QString& bindHost, const QString& adminToken, const QString& password) {
    // The list names the running server's TDS port and data root, so the manager can find the
    // server from this file alone.
    LocalServerConfig c = LocalServerConfig::makeDefault();
    c.tdsPort = server_.tdsPort();
    c.bindHost = bindHost;
    c.dataRoot = server_.dataRoot();
    AgentPropertyList daemon{ServerManager::installedPlistLabel,
                             QStringLiteral("/usr/libexec/MarlixSQL_Server"),
                             QStringLiteral("/var/log"),
                             c,
                             QStringLiteral("wire-token-7"),
                             adminToken,
                             password};
    // daemonPlistURL() resolves under the system prefix set in SetUp, so the file lands in the
    // temporary folder.
    QFile file(ServerManager::daemonPlistURL());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(daemon.text()->toUtf8());
  }

  std::unique_ptr<ServerManager> manager() {
    // A 10 ms refresh delay makes the refresh that follows a restart come soon enough for
    // runUntil.
    ServerManager::Environment env;
    env.launcherPath = stub_.path();
    env.secrets = secrets_;
    env.refreshDelay = std::chrono::milliseconds(10);
    // Each connection the manager asks for is logged with its arguments before a real NetworkLayer
    // is built, so tests can check the host, port, user and secrets the manager chose.
    env.wireClient = [this](const QString& host, quint16 port, const QString& user,
                            const std::optional<QString>& password,
                            const std::optional<QString>& adminToken) {
      clients_.push_back({host, port, user, password, adminToken});
      return std::make_unique<NetworkLayer>(host, port, user, password, adminToken);
    };
    auto m = std::make_unique<ServerManager>(std::move(env));
    // Every status change is appended, so restart() can find the text that followed the request
    // message; using m as the connection context ties the slot to the manager's life.
    QObject::connect(m.get(), &ServerManager::statusMessageChanged, m.get(),
                     [this, raw = m.get()] { messages_.append(raw->statusMessage()); });
    return m;
  }

  // Runs the restart and returns its outcome: the text that followed
  // "Requesting system daemon restart..." (a quick delayed refresh may
  // already have replaced it).
  QString restart(ServerManager& m) {
    // Cleared so that indexOf below finds this restart's request message and not an older one.
    messages_.clear();
    m.restart();
    const QString requesting = QStringLiteral("Requesting system daemon restart...");
    // Waits for the request message to be seen and for some other text to have come after it.
    runUntil([&] {
      return messages_.size() >= 2 && messages_.contains(requesting) &&
             messages_.back() != requesting;
    });
    const qsizetype at = messages_.indexOf(requesting);
    // Normally the text right after the request message; if that cannot be found, the current
    // status is returned instead.
    return at >= 0 && at + 1 < messages_.size() ? messages_[at + 1] : m.statusMessage();
  }

  // The arguments of one wireClient call, in the order the factory receives them.
  struct Client {
    QString host;
    quint16 port;
    QString user;
    std::optional<QString> password, adminToken;
  };

  QTemporaryDir dir_;
  testing::StubLauncher stub_;
  // Held by shared pointer because the Environment takes the store that way; the test keeps its
  // own pointer to seed secrets before the manager is built.
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::vector<Client> clients_;
  QStringList messages_;
};

TEST_F(DaemonRestartTest, RestartRequestEndsTheServerCleanlyAndRefreshesLater) {
  writeDaemon(QStringLiteral("127.0.0.1"), kAdminToken, kPassword);
  auto m = manager();
  ASSERT_EQ(m->statusMessage(), QStringLiteral("MarlixSQL system daemon running"));
  // Cleared so that later launcher calls come only from the restart and the refresh after it.
  stub_.clearCalls();
  EXPECT_EQ(restart(*m), QStringLiteral("System daemon restart requested"));
  // Exactly one connection is made for one restart request.
  ASSERT_EQ(clients_.size(), 1u);
  EXPECT_EQ(clients_[0].host, QStringLiteral("127.0.0.1"));
  // The wire port is used, not the TDS port written into the daemon list.
  EXPECT_EQ(clients_[0].port, server_.wirePort());
  EXPECT_EQ(clients_[0].user, QStringLiteral("sa"));
  EXPECT_EQ(clients_[0].password, kPassword);
  EXPECT_EQ(clients_[0].adminToken, kAdminToken);
  // The server leaves on its own after the request and exits with status 0.
  ASSERT_TRUE(runUntil([&] { return !server_.running(); }));
  EXPECT_EQ(server_.exitStatus(), 0);
  // The delayed refresh asks the launcher again.
  EXPECT_TRUE(runUntil([&] { return stub_.calls().size() >= 2; }));
  EXPECT_EQ(stub_.calls().back(), QStringLiteral("print system/com.marlixsql.server"));
}

TEST_F(DaemonRestartTest, WildcardBindHostsAreReachedOnLoopbackAndEmptySecretsComeFromTheStore) {
  // A wildcard bind host and empty token and password in the list, so the host must be mapped and
  // both secrets taken from the store.
  writeDaemon(QStringLiteral("0.0.0.0"), QString(), QString());
  ASSERT_TRUE(
      KeychainStore::saveSecret(*secrets_, kAdminToken, LocalServerSetup::kAdminTokenAccount).ok());
  ASSERT_TRUE(
      KeychainStore::saveSecret(*secrets_, kPassword, LocalServerSetup::kTdsPasswordAccount).ok());
  auto m = manager();
  EXPECT_EQ(restart(*m), QStringLiteral("System daemon restart requested"));
  ASSERT_EQ(clients_.size(), 1u);
  EXPECT_EQ(clients_[0].host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(clients_[0].adminToken, kAdminToken);
  EXPECT_EQ(clients_[0].password, kPassword);
  ASSERT_TRUE(runUntil([&] { return !server_.running(); }));
  EXPECT_EQ(server_.exitStatus(), 0);
}

TEST_F(DaemonRestartTest, WithoutAnyAdminTokenNothingConnects) {
  // With no admin token in the list and none in the store, restart reports at once; no client is
  // made and the server keeps running.
  writeDaemon(QStringLiteral("::"), QString(), kPassword);
  auto m = manager();
  m->restart();
  EXPECT_EQ(m->statusMessage(),
            QStringLiteral("System daemon restart requires the local admin token"));
  EXPECT_TRUE(clients_.empty());
  EXPECT_TRUE(server_.running());
}

TEST_F(DaemonRestartTest, AWrongTokenReportsTheServersText) {
  writeDaemon(QStringLiteral("127.0.0.1"), QStringLiteral("not-the-token"), kPassword);
  // What the server says to that token, asked directly.
  QJsonObject request = server_.credentials();
  request[QStringLiteral("admin_token")] = QStringLiteral("not-the-token");
  request[QStringLiteral("sql")] = QStringLiteral(".admin.status");
  const testing::WireReply direct = server_.request(request);
  ASSERT_TRUE(direct.ok()) << direct.failure.toStdString();
  const QString refusal = direct.body.value(QStringLiteral("error")).toString();
  ASSERT_FALSE(refusal.isEmpty());

  auto m = manager();
  // The manager's message is a fixed prefix followed by exactly the server's refusal, and the
  // server is not stopped.
  EXPECT_EQ(restart(*m), QStringLiteral("System daemon restart failed: ") + refusal);
  EXPECT_TRUE(server_.running());
}

TEST_F(DaemonRestartTest, AManagerGoneBeforeTheAnswerIsNotCalledBack) {
  writeDaemon(QStringLiteral("127.0.0.1"), kAdminToken, kPassword);
  auto m = manager();
  m->restart();
  // The request is still in flight at this point: the answer has not come back yet.
  ASSERT_EQ(m->statusMessage(), QStringLiteral("Requesting system daemon restart..."));
  // The manager is destroyed before the answer comes; 300 ms of event loop give the answer time to
  // arrive, and the one logged client shows the request had already been sent.
  m.reset();
  testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(clients_.size(), 1u);
}

TEST_F(DaemonRestartTest, ANotRunningDaemonIsNotAsked) {
  writeDaemon(QStringLiteral("127.0.0.1"), kAdminToken, kPassword);
  // With print answering 113 the daemon reads as not running, so restart takes the start path,
  // which needs administrator rights, and no client is made.
  stub_.setCode(QStringLiteral("print"), 113);
  auto m = manager();
  m->restart();
  EXPECT_EQ(m->statusMessage(),
            QStringLiteral("System daemon start requires administrator privileges"));
  EXPECT_TRUE(clients_.empty());
}

}  // namespace
}  // namespace marlix::app
