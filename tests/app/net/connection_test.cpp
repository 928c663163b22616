// Connection against the real server by each connect path, and against a
// scripted peer for listing failures the server does not produce at will.
#include "app/net/connection.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/net/listing_peer.h"
#include "tests/app/net/scripted_peer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>

#include <memory>

namespace marlix::app {
namespace {

using testing::ClosedPortPair;
using testing::ListingPeer;
using testing::runFor;
using testing::runUntil;
using testing::ServerFixture;
using testing::ServerOptions;

// Given to the server as its bootstrap login password, and used as the profile password for the
// "sa" login.
const QString kPassword = QStringLiteral("Bootstrap-Pass-2026!");
// The admin token the server is started with, which only the token tests pass to a profile.
const QString kAdminToken = QStringLiteral("admin-token-for-tests");

// Counts every change signal of one connection by field name.
class SignalCounter {
 public:
  explicit SignalCounter(Connection& c) {
    watch(c, &Connection::nameChanged, "name");
    watch(c, &Connection::hostChanged, "host");
    watch(c, &Connection::portChanged, "port");
    watch(c, &Connection::usernameChanged, "username");
    watch(c, &Connection::passwordChanged, "password");
    watch(c, &Connection::adminTokenChanged, "adminToken");
    watch(c, &Connection::defaultDatabaseChanged, "defaultDatabase");
    watch(c, &Connection::serverPortChanged, "serverPort");
    watch(c, &Connection::isConnectedChanged, "isConnected");
    watch(c, &Connection::databasesChanged, "databases");
    watch(c, &Connection::loginsChanged, "logins");
    watch(c, &Connection::databaseRolesChanged, "databaseRoles");
    watch(c, &Connection::objectPermissionsChanged, "objectPermissions");
    watch(c, &Connection::engineStatusChanged, "engineStatus");
    watch(c, &Connection::connectionErrorChanged, "connectionError");
  }
  // QMap::value returns 0 for a field that never fired, so tests can check untouched fields
  // directly.
  int operator[](const char* field) const { return counts_.value(QLatin1String(field)); }
  int total() const {
    int sum = 0;
    for (int n : counts_) sum += n;
    return sum;
  }
  void reset() { counts_.clear(); }

 private:
  void watch(Connection& c, void (Connection::*signal)(), const char* field) {
    // Connected without a context object. Every emission increments the named field's count until
    // the connection is destroyed.
    QObject::connect(&c, signal, [this, field] { ++counts_[QLatin1String(field)]; });
  }
  QMap<QString, int> counts_;
};

std::unique_ptr<Connection> profile(const QString& host, int port, const QString& password,
                                    const QString& adminToken = {},
                                    const QString& defaultDatabase = {},
                                    const QString& username = QStringLiteral("sa")) {
  return std::make_unique<Connection>(QUuid::createUuid(), QString(), host, port, username,
                                      password, adminToken, defaultDatabase);
}

// Runs connect() and waits for it to finish.
bool connectAndWait(Connection& c) {
  // Returns false only if the completion never ran in runUntil's time. A true result says nothing
  // about whether the connect succeeded.
  bool done = false;
  c.connect([&done] { done = true; });
  return runUntil([&] { return done; });
}

// The returned pointer points into c.databases() and is valid only until the connection replaces
// that list.
const DatabaseObject* findDatabase(const Connection& c, const QString& name) {
  for (const DatabaseObject& d : c.databases())
    if (d.name == name) return &d;
  return nullptr;
}

// A server with a bootstrap login and an admin token, and a database with a
// table, a second login, a role and a permission made over SQL.
class SecuredServerTest : public testing::ServerTest {
 protected:
  // The server demands this password and accepts this token. The open-server tests below start it
  // without either.
  ServerOptions serverOptions() const override {
    ServerOptions options;
    options.environment = {{QStringLiteral("MARLIXSQL_TDS_PASSWORD"), kPassword},
                           {QStringLiteral("MARLIXSQL_ADMIN_TOKEN"), kAdminToken}};
    return options;
  }
  void SetUp() override {
    testing::ServerTest::SetUp();
    // If the base fixture failed, no server is running and the SQL below would only add failures.
    if (HasFatalFailure()) return;
    // Each statement must both get a reply and return a body with no "error" member. Only then do
    // later tests find shop, items, bob and his role and permission.
    for (const char* sql :
         {"CREATE DATABASE shop",
          "USE shop; CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(50) NULL)",
          "CREATE LOGIN bob WITH PASSWORD = 'Bob-Passw0rd-2026!'",
          "ALTER DATABASE shop ROLE db_datareader FOR LOGIN bob",
          "ALTER DATABASE shop GRANT SELECT ON items TO bob"}) {
      auto reply = server_.query(QString::fromLatin1(sql));
      ASSERT_TRUE(reply.ok()) << sql << ": " << reply.failure.toStdString();
      ASSERT_FALSE(reply.body.contains("error"))
          << sql << ": " << reply.body.value("error").toString().toStdString();
    }
  }
};

TEST_F(SecuredServerTest, PasswordPathFillsEveryField) {
  auto c = profile(server_.host(), server_.tdsPort(), kPassword, QString(), QStringLiteral("shop"));
  SignalCounter notified(*c);
  ASSERT_TRUE(connectAndWait(*c));

  EXPECT_EQ(c->connectionError(), std::nullopt)
      << c->connectionError().value_or(QString()).toStdString();
  EXPECT_TRUE(c->isConnected());
  // serverPort is the TDS port from the profile, while the network client talks to the separate
  // wire port.
  EXPECT_EQ(c->serverPort(), std::optional<int>(server_.tdsPort()));
  ASSERT_NE(c->networkClient(), nullptr);
  EXPECT_EQ(c->networkClient()->port(), server_.wirePort());
  EXPECT_EQ(c->engineStatus().value(QStringLiteral("tds_port")),
            QString::number(server_.tdsPort()));

  const DatabaseObject* shop = findDatabase(*c, QStringLiteral("shop"));
  ASSERT_NE(shop, nullptr);
  // The "items" table must list its two columns: "id" as the primary key and "name" as nullable,
  // matching the CREATE TABLE in SetUp.
  ASSERT_EQ(shop->tables.size(), 1);
  EXPECT_EQ(shop->tables[0].name, QStringLiteral("items"));
  EXPECT_EQ(shop->tables[0].columnsError, std::nullopt);
  ASSERT_EQ(shop->tables[0].columns.size(), 2);
  EXPECT_EQ(shop->tables[0].columns[0].name, QStringLiteral("id"));
  EXPECT_TRUE(shop->tables[0].columns[0].isPrimaryKey);
  EXPECT_TRUE(shop->tables[0].columns[1].isNullable);
  // The server's own "default" database is listed next to "shop".
  EXPECT_NE(findDatabase(*c, QStringLiteral("default")), nullptr);

  bool bob = false;
  for (const ServerLoginObject& login : c->logins())
    bob = bob || login.name == QStringLiteral("bob");
  EXPECT_TRUE(bob);
  ASSERT_FALSE(c->databaseRoles().isEmpty());
  EXPECT_EQ(c->databaseRoles()[0].loginName, QStringLiteral("bob"));
  ASSERT_FALSE(c->objectPermissions().isEmpty());
  EXPECT_EQ(c->objectPermissions()[0].permission.toUpper(), QStringLiteral("SELECT"));

  // One notification per field that changed, none for the profile's values.
  for (const char* field : {"isConnected", "serverPort", "engineStatus", "databases", "logins",
                            "databaseRoles", "objectPermissions"})
    EXPECT_EQ(notified[field], 1) << field;
  // Fields that only echo the profile's constructor values must not fire on connect.
  // connectionError must not fire on a clean connect either.
  for (const char* field :
       {"name", "host", "port", "username", "password", "adminToken", "connectionError"})
    EXPECT_EQ(notified[field], 0) << field;
  EXPECT_EQ(c->displayName(), QStringLiteral("127.0.0.1:%1").arg(server_.tdsPort()));
}

TEST_F(SecuredServerTest, TheAdminTokenPicksTheAdminStatus) {
  // The right token connects; a wrong one fails on ".admin.status" with the
  // server's refusal, which ".status" would not have asked for.
  auto good = profile(server_.host(), server_.tdsPort(), kPassword, kAdminToken);
  ASSERT_TRUE(connectAndWait(*good));
  EXPECT_TRUE(good->isConnected()) << good->connectionError().value_or(QString()).toStdString();
  EXPECT_FALSE(good->engineStatus().isEmpty());

  auto wrong =
      profile(server_.host(), server_.tdsPort(), kPassword, QStringLiteral("not-the-token"));
  ASSERT_TRUE(connectAndWait(*wrong));
  EXPECT_FALSE(wrong->isConnected());
  ASSERT_TRUE(wrong->connectionError().has_value());
  EXPECT_TRUE(wrong->connectionError()->startsWith(
      QStringLiteral("Failed to connect to MarlixSQL wire server on 127.0.0.1:%1: ")
          .arg(server_.wirePort())));
  // Neither the wrong token nor the password may appear in the error text.
  EXPECT_FALSE(wrong->connectionError()->contains(QStringLiteral("not-the-token")));
  EXPECT_TRUE(wrong->engineStatus().isEmpty());

  // With no token at all, the connect still succeeds and the engine status is still filled.
  auto none = profile(server_.host(), server_.tdsPort(), kPassword);
  ASSERT_TRUE(connectAndWait(*none));
  EXPECT_TRUE(none->isConnected());
  EXPECT_FALSE(none->engineStatus().isEmpty());
}

TEST_F(SecuredServerTest, WrongPasswordCarriesTheServersText) {
  const QString wrongPassword = QStringLiteral("Wrong-Secret-123!");
  auto c = profile(server_.host(), server_.tdsPort(), wrongPassword);
  SignalCounter notified(*c);
  ASSERT_TRUE(connectAndWait(*c));
  EXPECT_FALSE(c->isConnected());
  // A failed connect keeps no network client.
  EXPECT_EQ(c->networkClient(), nullptr);
  ASSERT_TRUE(c->connectionError().has_value());
  const QString prefix =
      QStringLiteral("Failed to connect to MarlixSQL wire server on 127.0.0.1:%1: ")
          .arg(server_.wirePort());
  ASSERT_TRUE(c->connectionError()->startsWith(prefix)) << c->connectionError()->toStdString();
  // The server's refusal text must follow the prefix.
  EXPECT_GT(c->connectionError()->size(), prefix.size());
  EXPECT_FALSE(c->connectionError()->contains(wrongPassword));
  // Nothing but the error changed.
  EXPECT_EQ(notified.total(), notified["connectionError"]);
}

TEST_F(SecuredServerTest, LoopbackWithoutPasswordMeetsAServerThatDemandsOne) {
  // "localhost" with no password takes the standalone path, which this server refuses. Its error
  // prefix differs from the wire path's prefix.
  auto c = profile(QStringLiteral("localhost"), server_.tdsPort(), QString());
  ASSERT_TRUE(connectAndWait(*c));
  EXPECT_FALSE(c->isConnected());
  ASSERT_TRUE(c->connectionError().has_value());
  EXPECT_TRUE(
      c->connectionError()->startsWith(QStringLiteral("Failed to connect to standalone server: ")))
      << c->connectionError()->toStdString();
  EXPECT_GT(c->connectionError()->size(),
            QStringLiteral("Failed to connect to standalone server: ").size());
}

TEST_F(SecuredServerTest, DisconnectEmptiesAllButTheError) {
  auto c = profile(server_.host(), server_.tdsPort(), kPassword, kAdminToken);
  ASSERT_TRUE(connectAndWait(*c));
  ASSERT_TRUE(c->isConnected());
  // A QPointer turns null once the client object is deleted, so the test can see when the client
  // is freed.
  QPointer<NetworkLayer> client = c->networkClient();

  // Administrative reads go through the client with the token.
  std::optional<Result<WireResponse, NetError>> logs;
  // These reads carry the admin token through the network client and must succeed before the
  // disconnect.
  c->loadRemoteLogs(c.get(), [&](Result<WireResponse, NetError> r) { logs = std::move(r); });
  ASSERT_TRUE(runUntil([&] { return logs.has_value(); }));
  ASSERT_TRUE(logs->ok()) << logs->error().text().toStdString();
  EXPECT_EQ(logs->value().error, std::nullopt);
  std::optional<Result<WireResponse, NetError>> integrity;
  c->loadIntegrityReport(c.get(),
                         [&](Result<WireResponse, NetError> r) { integrity = std::move(r); });
  ASSERT_TRUE(runUntil([&] { return integrity.has_value(); }));
  EXPECT_TRUE(integrity->ok());

  SignalCounter notified(*c);
  // disconnect() clears all state at once; no waiting is needed for the checks below.
  c->disconnect();
  EXPECT_FALSE(c->isConnected());
  EXPECT_EQ(c->serverPort(), std::nullopt);
  EXPECT_EQ(c->networkClient(), nullptr);
  EXPECT_TRUE(c->databases().isEmpty());
  EXPECT_TRUE(c->logins().isEmpty());
  EXPECT_TRUE(c->databaseRoles().isEmpty());
  EXPECT_TRUE(c->objectPermissions().isEmpty());
  EXPECT_TRUE(c->engineStatus().isEmpty());
  // The last error is kept, so its notification must not fire.
  EXPECT_EQ(notified["connectionError"], 0);
  // The client is closed and freed in a step of its own.
  ASSERT_TRUE(runUntil([&] { return client.isNull(); }));

  std::optional<Result<WireResponse, NetError>> after;
  // Once the client is gone, an administrative read must fail through its callback with "Not
  // connected to server".
  c->loadSecurityAudit(QString(), c.get(),
                       [&](Result<WireResponse, NetError> r) { after = std::move(r); });
  ASSERT_TRUE(runUntil([&] { return after.has_value(); }));
  ASSERT_FALSE(after->ok());
  EXPECT_EQ(after->error().text(), QStringLiteral("Not connected to server"));

  // Refreshes while disconnected change nothing and say nothing.
  notified.reset();
  int finished = 0;
  // Both refreshes must still call their completions while disconnected, yet change no field.
  c->refreshSchema([&] { ++finished; });
  c->refreshLogins([&] { ++finished; });
  runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(notified.total(), 0);
}

TEST_F(SecuredServerTest, AdminReadWithoutATokenSendsNothing) {
  auto c = profile(server_.host(), server_.tdsPort(), kPassword);
  ASSERT_TRUE(connectAndWait(*c));
  std::optional<Result<WireResponse, NetError>> logs;
  // Without a configured token the read fails locally with its own message.
  c->loadRemoteLogs(c.get(), [&](Result<WireResponse, NetError> r) { logs = std::move(r); });
  ASSERT_TRUE(runUntil([&] { return logs.has_value(); }));
  ASSERT_FALSE(logs->ok());
  EXPECT_EQ(logs->error().text(), QStringLiteral("No admin token configured"));
}

TEST_F(SecuredServerTest, DisconnectDuringConnectWins) {
  // At once, before anything was sent.
  auto early = profile(server_.host(), server_.tdsPort(), kPassword);
  bool earlyDone = false;
  // The completion must still run when disconnect() follows connect() immediately.
  early->connect([&] { earlyDone = true; });
  early->disconnect();
  ASSERT_TRUE(runUntil([&] { return earlyDone; }));
  // Gives any late reply 50 ms to arrive, so a reply that revived the connection would show in the
  // checks below.
  runFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(early->isConnected());
  EXPECT_EQ(early->networkClient(), nullptr);
  EXPECT_TRUE(early->engineStatus().isEmpty());
  EXPECT_TRUE(early->databases().isEmpty());

  // Midway: after the handshake set the status, before the listings.
  auto midway = profile(server_.host(), server_.tdsPort(), kPassword);
  // disconnect() clears the status, which emits engineStatusChanged again. The non-empty check
  // stops the handler from calling disconnect a second time.
  QObject::connect(midway.get(), &Connection::engineStatusChanged, midway.get(), [&] {
    if (!midway->engineStatus().isEmpty()) midway->disconnect();
  });
  ASSERT_TRUE(connectAndWait(*midway));
  runFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(midway->isConnected());
  EXPECT_EQ(midway->serverPort(), std::nullopt);
  EXPECT_EQ(midway->networkClient(), nullptr);
  EXPECT_TRUE(midway->engineStatus().isEmpty());
  EXPECT_TRUE(midway->databases().isEmpty());
  EXPECT_TRUE(midway->logins().isEmpty());
}

TEST_F(SecuredServerTest, RefreshReadsWhatChanged) {
  auto c = profile(server_.host(), server_.tdsPort(), kPassword);
  ASSERT_TRUE(connectAndWait(*c));
  ASSERT_TRUE(c->isConnected());
  // The database and login are created behind the connection's back, so only a refresh can reveal
  // them.
  auto reply = server_.query(QStringLiteral("CREATE DATABASE archive"));
  ASSERT_TRUE(reply.ok() && !reply.body.contains("error"));
  reply =
      server_.query(QStringLiteral("CREATE LOGIN carol WITH PASSWORD = 'Carol-Passw0rd-2026!'"));
  ASSERT_TRUE(reply.ok() && !reply.body.contains("error"));

  bool done = false;
  c->refreshLogins([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  // refreshLogins re-reads the logins only, so the new database stays absent until refreshSchema
  // runs.
  EXPECT_EQ(findDatabase(*c, QStringLiteral("archive")), nullptr);
  bool carol = false;
  for (const ServerLoginObject& login : c->logins())
    carol = carol || login.name == QStringLiteral("carol");
  EXPECT_TRUE(carol);

  done = false;
  c->refreshSchema([&] { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_NE(findDatabase(*c, QStringLiteral("archive")), nullptr);
  EXPECT_TRUE(c->isConnected());
}

TEST_F(SecuredServerTest, ATableWhoseColumnsCannotBeListedNeverLooksEmpty) {
  // A bracketed table name containing a space, which the column listing has to quote correctly.
  auto reply = server_.query(QStringLiteral("USE shop; CREATE TABLE [order lines] (line INT)"));
  ASSERT_TRUE(reply.ok() && !reply.body.contains("error"))
      << reply.body.value("error").toString().toStdString();
  auto c = profile(server_.host(), server_.tdsPort(), kPassword);
  ASSERT_TRUE(connectAndWait(*c));
  ASSERT_TRUE(c->isConnected());
  const DatabaseObject* shop = findDatabase(*c, QStringLiteral("shop"));
  ASSERT_NE(shop, nullptr);
  const TableObject* lines = nullptr;
  for (const TableObject& t : shop->tables)
    if (t.name == QStringLiteral("order lines")) lines = &t;
  ASSERT_NE(lines, nullptr);
  // Either its own column, or the reason it has none, named in the profile.
  if (lines->columnsError) {
    EXPECT_TRUE(lines->columns.isEmpty());
    ASSERT_TRUE(c->connectionError().has_value());
    EXPECT_TRUE(c->connectionError()->contains(QStringLiteral("'order lines'")));
  } else {
    ASSERT_EQ(lines->columns.size(), 1);
    EXPECT_EQ(lines->columns[0].name, QStringLiteral("line"));
  }
}

// A server without credentials: every local request is let through.
class OpenServerTest : public testing::ServerTest {};

TEST_F(OpenServerTest, LoopbackWithoutPasswordConnectsByEveryLoopbackName) {
  for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
    SCOPED_TRACE(host.toStdString());
    auto c = profile(host, server_.tdsPort(), QString());
    ASSERT_TRUE(connectAndWait(*c));
    EXPECT_TRUE(c->isConnected()) << c->connectionError().value_or(QString()).toStdString();
    EXPECT_EQ(c->connectionError(), std::nullopt);
    // The loopback path passes no password to the network client.
    EXPECT_EQ(c->networkClient()->password(), std::nullopt);
    EXPECT_NE(findDatabase(*c, QStringLiteral("default")), nullptr);
  }
}

TEST(ConnectionPathsTest, NoListenerOnLoopbackIsNotLinked) {
  // Whatever ClosedPortPair provides, this test expects nothing to answer on the profile's port.
  const ClosedPortPair closed;
  const quint16 port = closed.port();
  auto c = profile(QStringLiteral("127.0.0.1"), port, QString());
  ASSERT_TRUE(connectAndWait(*c));
  EXPECT_FALSE(c->isConnected());
  // With no listener on loopback and no password, the error is the single-line notLinked text.
  EXPECT_EQ(c->connectionError(), EngineClient::EngineError::notLinked().text());
  EXPECT_FALSE(c->connectionError()->isEmpty());
  EXPECT_FALSE(c->connectionError()->contains(QLatin1Char('\n')));
}

TEST(ConnectionPathsTest, NothingListeningGivesTheClientsTimeOutWithTheWirePort) {
  const ClosedPortPair closed;
  const quint16 port = closed.port();
  auto c = profile(QStringLiteral("127.0.0.1"), port, QStringLiteral("Some-Pass-1!"));
  // Short timeouts keep the test quick: 300 ms to connect and 50 ms between retries.
  WireTimeouts quick;
  quick.connect = std::chrono::milliseconds(300);
  quick.connectRetry = std::chrono::milliseconds(50);
  c->setWireTimeouts(quick);
  ASSERT_TRUE(connectAndWait(*c));
  EXPECT_FALSE(c->isConnected());
  const QString wire = QStringLiteral("127.0.0.1:%1").arg(port + 1);
  EXPECT_EQ(
      c->connectionError(),
      QStringLiteral("Failed to connect to MarlixSQL wire server on %1: Timed out connecting to %1")
          .arg(wire));
}

TEST(ConnectionPathsTest, RemoteHostWithoutPasswordFailsAtOnce) {
  // 127.0.0.2 is not a loopback name by the profile's rule, though it would
  // reach this machine: a fault that went to the network would show.
  QTcpServer trap;
  ASSERT_TRUE(trap.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0) ||
              trap.listen(QHostAddress::LocalHost, 0));
  auto c = profile(QStringLiteral("127.0.0.2"), trap.serverPort() - 1, QString());
  bool done = false;
  c->connect([&] { done = true; });
  EXPECT_TRUE(done);  // finished before connect() returned
  EXPECT_FALSE(c->isConnected());
  EXPECT_EQ(c->connectionError(),
            QStringLiteral("Password required for remote MarlixSQL connections."));
  runFor(std::chrono::milliseconds(50));
  // After 50 ms of event loop, no connection has reached the trap, so the password check ran
  // before any network access.
  EXPECT_FALSE(trap.hasPendingConnections());
}

TEST(ConnectionPathsTest, APortWithoutAWirePortFailsWithoutNetwork) {
  // For 0, -1, 65535 and 70000 there is no valid port or port plus one. The failure must be
  // synchronous, with or without a password.
  for (int port : {0, -1, 65535, 70000}) {
    SCOPED_TRACE(port);
    for (const QString& password : {QString(), QStringLiteral("pw")}) {
      auto c = profile(QStringLiteral("127.0.0.1"), port, password);
      bool done = false;
      c->connect([&] { done = true; });
      EXPECT_TRUE(done);
      EXPECT_FALSE(c->isConnected());
      ASSERT_TRUE(c->connectionError().has_value());
      EXPECT_TRUE(c->connectionError()->startsWith(QStringLiteral("Invalid port %1").arg(port)));
    }
  }
}

TEST(ConnectionFieldsTest, SettersNotifyOnlyRealChangesAndDisplayName) {
  Connection c(QUuid::createUuid(), QStringLiteral("Production"), QStringLiteral("db.example"),
               1433, QStringLiteral("sa"), QString(), QString(), QString());
  EXPECT_EQ(c.displayName(), QStringLiteral("Production"));
  SignalCounter notified(c);
  // Setting the same values the constructor gave must not notify.
  c.setName(QStringLiteral("Production"));
  c.setPort(1433);
  c.setHost(QStringLiteral("db.example"));
  EXPECT_EQ(notified.total(), 0);
  c.setName(QString());
  c.setPort(1533);
  c.setPassword(QStringLiteral("x"));
  EXPECT_EQ(notified["name"], 1);
  EXPECT_EQ(notified["port"], 1);
  EXPECT_EQ(notified["password"], 1);
  // With the name emptied, displayName() becomes host:port using the new port.
  EXPECT_EQ(c.displayName(), QStringLiteral("db.example:1533"));
  // Disconnecting what never connected changes nothing.
  notified.reset();
  c.disconnect();
  EXPECT_EQ(notified.total(), 0);
}

// A peer that answers the handshake and fails chosen listings.
class ScriptedConnectionTest : public ::testing::Test {
 protected:
  std::unique_ptr<ListingPeer> peer(ListingPeer::Script listings) {
    // The peer answers the handshake and the three security listings itself. Every other request
    // goes to the test's script.
    auto p = std::make_unique<ListingPeer>([listings](const QString& sql) -> QJsonObject {
      if (sql == QStringLiteral(".health")) return ListingPeer::rows({{"ok"}});
      if (sql == QStringLiteral(".status")) return ListingPeer::rows({{"status", "running"}});
      if (sql == QStringLiteral(".logins") || sql == QStringLiteral(".database_roles") ||
          sql == QStringLiteral(".object_permissions"))
        return ListingPeer::rows({});
      return listings(sql);
    });
    EXPECT_TRUE(p->listen());
    return p;
  }
};

// A listing that fails never becomes a database: a connect keeps the tree
// empty and tells the failure, a refresh keeps the tree it had, and a
// listing that reads again takes the failure away.
TEST_F(ScriptedConnectionTest, AFailedListingIsNoDatabaseAndTheTreeKeepsWhatItHad) {
  bool refuse = true;
  // `refuse` is captured by reference, so flipping it between steps changes the peer's answers for
  // later requests.
  auto p = peer([&refuse](const QString& sql) -> QJsonObject {
    if (refuse) return ListingPeer::error(QStringLiteral("listing refused"));
    if (sql == QStringLiteral(".databases")) return ListingPeer::rows({{"sales"}, {"hr"}});
    return ListingPeer::rows({});
  });
  const auto refresh = [](Connection& c) {
    bool done = false;
    c.refreshSchema([&] { done = true; });
    return runUntil([&] { return done; });
  };
  const auto names = [](const Connection& c) {
    QStringList out;
    for (const DatabaseObject& d : c.databases()) out << d.name;
    return out;
  };
  // The same behaviour must hold with a default database set and without one.
  for (const QString& defaultDatabase : {QStringLiteral("sales"), QString()}) {
    SCOPED_TRACE(defaultDatabase.toStdString());
    refuse = true;
    // The profile port is one below the peer's port, because the wire port is the profile port
    // plus one. This makes the wire connection reach the peer.
    auto c = profile(QStringLiteral("127.0.0.1"), p->port() - 1, QStringLiteral("pw"), QString(),
                     defaultDatabase);
    ASSERT_TRUE(connectAndWait(*c));
    EXPECT_TRUE(c->isConnected());
    // A failed listing still leaves the connection connected, with the status read and the failure
    // text as the error.
    EXPECT_EQ(c->connectionError(), QStringLiteral("listing refused"));
    EXPECT_TRUE(c->databases().isEmpty());
    EXPECT_EQ(c->engineStatus().value(QStringLiteral("status")), QStringLiteral("running"));

    refuse = false;
    // A successful refresh fills the tree and clears the error.
    ASSERT_TRUE(refresh(*c));
    EXPECT_EQ(names(*c), (QStringList{"sales", "hr"}));
    EXPECT_EQ(c->connectionError(), std::nullopt);

    refuse = true;
    // A failed refresh keeps the previous tree and sets the error again.
    ASSERT_TRUE(refresh(*c));
    EXPECT_EQ(names(*c), (QStringList{"sales", "hr"}));
    EXPECT_EQ(c->connectionError(), QStringLiteral("listing refused"));

    // The error outlives a disconnect.
    c->disconnect();
    EXPECT_EQ(c->connectionError(), QStringLiteral("listing refused"));
  }
}

TEST_F(ScriptedConnectionTest, RequestsRunStrictlyInOrderAndAFailedTableListingShowsNone) {
  auto p = peer([](const QString& sql) -> QJsonObject {
    if (sql == QStringLiteral(".databases")) return ListingPeer::rows({{"a"}, {"b"}});
    if (sql == QStringLiteral(".tables a")) return ListingPeer::rows({{"t1"}, {"t2"}});
    if (sql == QStringLiteral(".columns a t1"))
      return ListingPeer::error(QStringLiteral("table 't1' is gone"));
    if (sql == QStringLiteral(".columns a t2"))
      return ListingPeer::rows({{"id", "INT", "NO", "YES"}});
    // Every other request fails, including ".tables b".
    return ListingPeer::error(QStringLiteral("database 'b' is offline"));
  });
  auto c = profile(QStringLiteral("127.0.0.1"), p->port() - 1, QStringLiteral("pw"), QString(),
                   QStringLiteral("a"));
  ASSERT_TRUE(connectAndWait(*c));
  EXPECT_TRUE(c->isConnected());
  // ".tables b" failed: nothing gathered is shown, and the failure is told.
  EXPECT_EQ(c->connectionError(), QStringLiteral("database 'b' is offline"));
  // The failure of "b" empties the whole tree, even though database "a" was already gathered in
  // full.
  EXPECT_TRUE(c->databases().isEmpty());

  QStringList sent;
  for (const QJsonObject& r : p->requests()) sent << r.value("sql").toString();
  // Strictly one request at a time and depth first: each table's columns come before the next
  // database's tables. The failure for t1 does not stop the t2 listing.
  EXPECT_EQ(sent, (QStringList{".health", ".status", ".databases", ".tables a", ".columns a t1",
                               ".columns a t2", ".tables b", ".logins", ".database_roles",
                               ".object_permissions"}));
  // Every request carries the profile password. None carries a token, because this profile has
  // none.
  for (const QJsonObject& r : p->requests()) {
    EXPECT_EQ(r.value("password").toString(), QStringLiteral("pw"));
    EXPECT_FALSE(r.contains("token"));
    EXPECT_FALSE(r.contains("admin_token"));
  }
}

TEST_F(ScriptedConnectionTest, AColumnListingFailureIsKeptOnTheTableAndNamed) {
  auto p = peer([](const QString& sql) -> QJsonObject {
    if (sql == QStringLiteral(".databases")) return ListingPeer::rows({{"a"}});
    if (sql == QStringLiteral(".tables a")) return ListingPeer::rows({{"t1"}, {"t2"}});
    if (sql == QStringLiteral(".columns a t1"))
      return ListingPeer::error(QStringLiteral("table 't1' is gone"));
    return ListingPeer::rows({{"id", "INT", "NO", "YES"}});
  });
  auto c = profile(QStringLiteral("127.0.0.1"), p->port() - 1, QStringLiteral("pw"));
  ASSERT_TRUE(connectAndWait(*c));
  ASSERT_EQ(c->databases().size(), 1);
  const QList<TableObject>& tables = c->databases()[0].tables;
  ASSERT_EQ(tables.size(), 2);
  // The t1 failure stays on that table. t2 is unaffected and keeps its one column.
  EXPECT_EQ(tables[0].columnsError, QStringLiteral("table 't1' is gone"));
  EXPECT_TRUE(tables[0].columns.isEmpty());
  EXPECT_EQ(tables[1].columnsError, std::nullopt);
  EXPECT_EQ(tables[1].columns.size(), 1);
  ASSERT_TRUE(c->connectionError().has_value());
  EXPECT_TRUE(c->connectionError()->contains(QStringLiteral("'t1'")));
  EXPECT_TRUE(c->connectionError()->contains(QStringLiteral("table 't1' is gone")));
}

TEST(StrayReplyTest, AFrameMoreThanAskedNeverBecomesTheNextReply) {
  // The first connection's health check is answered twice, the second time
  // with what a status reply looks like: were it taken as the status's
  // reply, the status's own would be read as the database list.
  int healthChecks = 0;
  // Replies with one frame per request. The first health check also gets a second frame that looks
  // like a status reply.
  testing::ScriptedPeer peer([&](const QByteArray& body) {
    const QString sql = QJsonDocument::fromJson(body).object().value("sql").toString();
    QJsonObject reply{{"rows", QJsonArray{}}};
    QByteArray extra;
    if (sql == ".health") {
      reply = QJsonObject{{"rows", QJsonArray{QJsonArray{"ok"}}}};
      if (++healthChecks == 1)
        extra = testing::ScriptedPeer::frameOf(
            QJsonObject{{"rows", QJsonArray{QJsonArray{"status", "running"}}}});
    } else if (sql == ".status") {
      reply = QJsonObject{{"rows", QJsonArray{QJsonArray{"database", "default"}}}};
    } else if (sql == ".databases") {
      reply = QJsonObject{{"rows", QJsonArray{QJsonArray{"shop"}}}};
    }
    return std::optional<testing::ScriptedPeer::Answer>(
        {testing::ScriptedPeer::frameOf(reply) + extra, false, {}});
  });
  auto c = profile(QStringLiteral("127.0.0.1"), peer.port() - 1, QStringLiteral("pw"));
  ASSERT_TRUE(connectAndWait(*c));
  // The extra frame must fail the connect with the stray-bytes error, not be consumed as the next
  // reply.
  EXPECT_FALSE(c->isConnected());
  ASSERT_TRUE(c->connectionError());
  EXPECT_TRUE(c->connectionError()->endsWith(WireError::strayBytes().text()))
      << c->connectionError()->toStdString();
  EXPECT_TRUE(c->databases().isEmpty());

  // A sound stream next time: the status's rows are the status.
  ASSERT_TRUE(connectAndWait(*c));
  EXPECT_TRUE(c->isConnected()) << c->connectionError().value_or("").toStdString();
  ASSERT_EQ(c->databases().size(), 1);
  EXPECT_EQ(c->databases()[0].name, QStringLiteral("shop"));
  EXPECT_EQ(c->engineStatus().value(QStringLiteral("database")), QStringLiteral("default"));
}

}  // namespace
}  // namespace marlix::app
