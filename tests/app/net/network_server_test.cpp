// The framed JSON client and its listings against the real server program:
// health, status with and without the administrative token, and every
// listing after creating what it lists by SQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/core/clock.h"
#include "app/net/network_layer.h"
#include "app/net/wire_listings.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/net/completion.h"

namespace marlix::app::testing {
namespace {

// The fixture hands these three values to the server as its TDS login and admin token, and
// `client()` uses the same values by default, so a default client passes every check the server
// makes.
const QString kUser = QStringLiteral("sa");
const QString kPassword = QStringLiteral("Bootstrap#Pass1");
const QString kAdminToken = QStringLiteral("admin-token-1");

// Starts `start(context, callback)` and waits for its result.
template <class T, class Start>
Result<T, NetError> await(Start start) {
  // Hands the completion's context and callback to `start`, then returns what `wait()` yields.
  // This lets each test read an asynchronous call as one sequential step.
  Completion<T> c;
  start(c.context(), c.callback());
  return c.wait();
}

class NetworkServerTest : public ServerTest {
 protected:
  // Every test built on this fixture runs against a server with an admin token configured. The
  // test without a token starts its own `ServerFixture` instead.
  ServerOptions serverOptions() const override {
    ServerOptions o;
    o.environment = {{"MARLIXSQL_TDS_USER", kUser},
                     {"MARLIXSQL_TDS_PASSWORD", kPassword},
                     {"MARLIXSQL_ADMIN_TOKEN", kAdminToken}};
    return o;
  }

  // A connected client of the server; a failed connect fails the test.
  std::unique_ptr<NetworkLayer> client(QString user = kUser,
                                       std::optional<QString> password = kPassword,
                                       std::optional<QString> adminToken = kAdminToken) {
    // Each client is a separate `NetworkLayer` aimed at the wire port of the same running server.
    // Several clients with different credentials can therefore exist at once.
    auto c = std::make_unique<NetworkLayer>(server_.host(), server_.wirePort(), user, password,
                                            adminToken);
    auto connected = await<void>([&](QObject* ctx, auto done) { c->connect(ctx, done); });
    // `EXPECT` rather than `ASSERT`, because gtest's fatal assertions only work in functions
    // returning void. A failed connect is recorded, but the client is still returned, and later
    // calls on it fail in their own right.
    EXPECT_TRUE(connected.ok()) << connected.error().text().toStdString();
    return c;
  }

  // Runs SQL that must succeed.
  void sql(NetworkLayer& c, const QString& text) {
    // A transport failure shows up as `!r.ok()`, while a rejected statement arrives as a
    // successful response whose `error` is set. The next two lines check both cases.
    auto r = await<WireResponse>([&](QObject* ctx, auto done) { c.execute(text, ctx, done); });
    // A fatal failure here only leaves this helper, so the calling test carries on past a failed
    // setup statement and fails later on.
    ASSERT_TRUE(r.ok()) << text.toStdString() << ": " << r.error().text().toStdString();
    ASSERT_FALSE(r->error) << text.toStdString() << ": " << r->error->toStdString();
  }
};

TEST_F(NetworkServerTest, HealthAndStatusWithAndWithoutTheAdminToken) {
  auto admin = client();
  auto health =
      await<WireHealth>([&](QObject* ctx, auto done) { wire_listing::health(*admin, ctx, done); });
  ASSERT_TRUE(health.ok()) << health.error().text().toStdString();
  EXPECT_EQ(health->status, "ok");

  auto plain = await<EngineStatus>(
      [&](QObject* ctx, auto done) { wire_listing::status(*admin, ctx, done); });
  ASSERT_TRUE(plain.ok()) << plain.error().text().toStdString();
  // Pins the full count of status entries. A key added to or dropped from the server's status
  // changes this number.
  EXPECT_EQ(plain->size(), 18);
  EXPECT_EQ(plain->value("status"), "ok");
  EXPECT_EQ(plain->value("database"), "default");
  // The reported ports must match the ones the fixture started the server on.
  EXPECT_EQ(plain->value("tds_port"), QString::number(server_.tdsPort()));
  EXPECT_EQ(plain->value("wire_port"), QString::number(server_.wirePort()));
  EXPECT_EQ(plain->value("admin_auth"), "enabled");
  EXPECT_EQ(plain->value("tds_auth"), "enabled");

  auto adminRead = await<EngineStatus>(
      [&](QObject* ctx, auto done) { wire_listing::adminStatus(*admin, ctx, done); });
  ASSERT_TRUE(adminRead.ok()) << adminRead.error().text().toStdString();
  // With valid credentials, the admin status has exactly the plain status's keys, including
  // `data_dir`.
  EXPECT_EQ(adminRead->keys(), plain->keys());
  EXPECT_EQ(adminRead->value("data_dir"), plain->value("data_dir"));

  struct Refusal {
    const char* name;
    QString user;
    std::optional<QString> password, token;
    QString text;
  };
  // Each row changes one credential from the working defaults. The empty-token and no-token rows
  // differ in message, so an empty token is not treated like a missing one.
  const Refusal refusals[] = {
      {"wrong admin token", kUser, kPassword, QStringLiteral("nope"),
       "invalid MarlixSQL admin token"},
      {"empty admin token", kUser, kPassword, QString(), "invalid MarlixSQL admin token"},
      {"no admin token", kUser, kPassword, std::nullopt, "No admin token configured"},
      {"wrong password", kUser, QStringLiteral("Wrong#Pass123"), kAdminToken,
       "invalid MarlixSQL username or password"},
  };
  // `SCOPED_TRACE` labels any failure in the loop with the row's name.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // `client()` expects the connect to succeed even with bad credentials. The refusal must
    // therefore come from the `adminStatus` request, as a server error carrying the server's text.
    auto c = client(r.user, r.password, r.token);
    auto read = await<EngineStatus>(
        [&](QObject* ctx, auto done) { wire_listing::adminStatus(*c, ctx, done); });
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().is(WireError::Kind::serverError));
    EXPECT_EQ(read.error().text(), r.text);
  }
  // The health check fails on the server's refusal the same way.
  auto stranger = client(QStringLiteral("nobody"), QStringLiteral("Wrong#Pass123"), std::nullopt);
  auto refused = await<WireHealth>(
      [&](QObject* ctx, auto done) { wire_listing::health(*stranger, ctx, done); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "invalid MarlixSQL username or password");
}

// Uses a bare `ServerFixture` because `NetworkServerTest` always sets the admin token. Here the
// environment leaves `MARLIXSQL_ADMIN_TOKEN` out.
TEST(NetworkServerWithoutAdminToken, AdminStatusIsRefusedByTheServer) {
  ServerFixture server;
  ServerOptions options;
  options.environment = {{"MARLIXSQL_TDS_USER", kUser}, {"MARLIXSQL_TDS_PASSWORD", kPassword}};
  const QString failure = server.start(options);
  // `start` reports success as an empty message and failure as its text.
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  // The token value does not matter. With no token configured, the server refuses the admin read
  // as a disabled control plane rather than as a token mismatch.
  NetworkLayer c(server.host(), server.wirePort(), kUser, kPassword, QStringLiteral("any"));
  ASSERT_TRUE((await<void>([&](QObject* ctx, auto done) { c.connect(ctx, done); })).ok());
  auto read = await<EngineStatus>(
      [&](QObject* ctx, auto done) { wire_listing::adminStatus(c, ctx, done); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), "MarlixSQL admin control plane is disabled");
  auto plain =
      await<EngineStatus>([&](QObject* ctx, auto done) { wire_listing::status(c, ctx, done); });
  // The plain status still works without the admin plane and reports it as disabled.
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->value("admin_auth"), "disabled");
}

TEST_F(NetworkServerTest, EveryListingShowsWhatSqlCreated) {
  auto c = client();
  sql(*c, "CREATE DATABASE shop");
  // Each table statement brings its own `USE shop` rather than relying on an earlier call having
  // switched databases.
  sql(*c,
      "USE shop; CREATE TABLE orders (id INT PRIMARY KEY, note VARCHAR(50) NULL, total "
      "NUMERIC(10,2) NOT NULL)");
  sql(*c, "USE shop; CREATE TABLE items (sku INT)");
  sql(*c, "CREATE LOGIN bob WITH PASSWORD = 'Bob#Password12'");
  sql(*c, "ALTER DATABASE shop ROLE db_datareader FOR LOGIN bob");
  sql(*c, "ALTER DATABASE shop GRANT SELECT ON orders TO bob");

  auto databases = await<QStringList>(
      [&](QObject* ctx, auto done) { wire_listing::listDatabases(*c, ctx, done); });
  ASSERT_TRUE(databases.ok()) << databases.error().text().toStdString();
  EXPECT_TRUE(databases->contains("default"));
  EXPECT_TRUE(databases->contains("shop"));

  auto tables = await<QStringList>(
      [&](QObject* ctx, auto done) { wire_listing::listTables(*c, "shop", ctx, done); });
  ASSERT_TRUE(tables.ok()) << tables.error().text().toStdString();
  // Sorted before comparing, so the test does not depend on the order the server lists tables in.
  QStringList sorted = *tables;
  sorted.sort();
  EXPECT_EQ(sorted, (QStringList{"items", "orders"}));

  auto columns = await<QList<ColumnObject>>(
      [&](QObject* ctx, auto done) { wire_listing::listColumns(*c, "shop", "orders", ctx, done); });
  ASSERT_TRUE(columns.ok()) << columns.error().text().toStdString();
  // Checked by index, so the columns must come back in declaration order.
  ASSERT_EQ(columns->size(), 3);
  EXPECT_EQ((*columns)[0].name, "id");
  EXPECT_EQ((*columns)[0].dataType, "INT");
  EXPECT_FALSE((*columns)[0].isNullable);
  EXPECT_TRUE((*columns)[0].isPrimaryKey);
  EXPECT_EQ((*columns)[1].name, "note");
  EXPECT_EQ((*columns)[1].dataType, "VARCHAR(50)");
  EXPECT_TRUE((*columns)[1].isNullable);
  EXPECT_FALSE((*columns)[1].isPrimaryKey);
  EXPECT_EQ((*columns)[2].dataType, "NUMERIC(10,2)");
  EXPECT_FALSE((*columns)[2].isNullable);

  // A wrong password counts against the login before the listing reads it.
  auto wrong = client("bob", QStringLiteral("Wrong#Pass123"), std::nullopt);
  // `ok()` only means a response came back. The refused login it causes is what makes
  // `failedLoginCount` equal 1 below.
  ASSERT_TRUE((await<WireResponse>([&](QObject* ctx, auto done) {
                wrong->execute(".health", ctx, done);
              })).ok());

  auto logins = await<QList<ServerLoginObject>>(
      [&](QObject* ctx, auto done) { wire_listing::listLogins(*c, ctx, done); });
  ASSERT_TRUE(logins.ok()) << logins.error().text().toStdString();
  auto bob =
      std::find_if(logins->begin(), logins->end(), [](const auto& l) { return l.name == "bob"; });
  ASSERT_NE(bob, logins->end());
  EXPECT_FALSE(bob->isDisabled);
  EXPECT_EQ(bob->failedLoginCount, 1);
  EXPECT_FALSE(bob->isLocked());
  EXPECT_FALSE(bob->createdAt.isEmpty());
  // The server writes the expiry 90 days on, with a fraction of a second.
  FakeClock clock(QDateTime::currentDateTimeUtc());
  EXPECT_FALSE(bob->isPasswordExpired(clock)) << bob->passwordExpiresAt.toStdString();
  // 91 days is 91 × 24 × 3600 × 1000 = 7,862,400,000 ms, which is too large for a 32-bit int,
  // hence the `qint64`. One day past the 90-day expiry, `isPasswordExpired` must turn true.
  clock.advance(qint64(91) * 24 * 3600 * 1000);
  EXPECT_TRUE(bob->isPasswordExpired(clock)) << bob->passwordExpiresAt.toStdString();
  // The bootstrap login from the environment is listed alongside `bob`.
  EXPECT_TRUE(
      std::any_of(logins->begin(), logins->end(), [](const auto& l) { return l.name == kUser; }));

  auto roles = await<QList<DatabaseRoleObject>>(
      [&](QObject* ctx, auto done) { wire_listing::listDatabaseRoles(*c, ctx, done); });
  ASSERT_TRUE(roles.ok()) << roles.error().text().toStdString();
  // Exactly one entry, so the bootstrap login contributes no database role rows here.
  ASSERT_EQ(roles->size(), 1);
  EXPECT_EQ((*roles)[0].database, "shop");
  EXPECT_EQ((*roles)[0].loginName, "bob");
  EXPECT_EQ((*roles)[0].role, "db_datareader");

  auto permissions = await<QList<ObjectPermissionObject>>(
      [&](QObject* ctx, auto done) { wire_listing::listObjectPermissions(*c, ctx, done); });
  ASSERT_TRUE(permissions.ok()) << permissions.error().text().toStdString();
  // Only the single `GRANT` made above is listed.
  ASSERT_EQ(permissions->size(), 1);
  EXPECT_EQ((*permissions)[0].database, "shop");
  EXPECT_EQ((*permissions)[0].loginName, "bob");
  EXPECT_EQ((*permissions)[0].objectName, "orders");
  EXPECT_EQ((*permissions)[0].permission, "SELECT");
  EXPECT_EQ((*permissions)[0].state, "GRANT");
}

// Unknown names surface as the server's error text with the name quoted.
TEST_F(NetworkServerTest, AnUnknownNameGivesTheServersErrorNamingIt) {
  auto c = client();
  sql(*c, "CREATE DATABASE shop");
  auto tables = await<QStringList>(
      [&](QObject* ctx, auto done) { wire_listing::listTables(*c, "nope", ctx, done); });
  ASSERT_FALSE(tables.ok());
  EXPECT_TRUE(tables.error().is(WireError::Kind::serverError));
  EXPECT_EQ(tables.error().text(), "database 'nope' does not exist");
  auto columns = await<QList<ColumnObject>>(
      [&](QObject* ctx, auto done) { wire_listing::listColumns(*c, "shop", "nope", ctx, done); });
  ASSERT_FALSE(columns.ok());
  EXPECT_EQ(columns.error().text(), "table 'nope' not found");
  // Both the database and the table are unknown, and the database error is reported, so the
  // database is checked first.
  auto elsewhere = await<QList<ColumnObject>>(
      [&](QObject* ctx, auto done) { wire_listing::listColumns(*c, "nope", "orders", ctx, done); });
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().text(), "database 'nope' does not exist");
}

TEST_F(NetworkServerTest, NamesWithWhiteSpaceAndBracketsListTheirOwnColumns) {
  auto c = client();
  sql(*c, "CREATE DATABASE [my db]");
  // Each table has its own column, so a listing of the wrong table shows.
  sql(*c, "USE [my db]; CREATE TABLE [my table] (spaced INT)");
  // Inside brackets, `]]` stands for a single `]`, so this table is named `my table]x`.
  sql(*c, "USE [my db]; CREATE TABLE [my table]]x] (bracketed INT)");
  // `my` is a prefix of `my table`. A lookup matching by prefix, or splitting at the space, would
  // show the wrong table's column.
  sql(*c, "USE [my db]; CREATE TABLE my (plain INT)");
  // A leading `[` inside brackets is kept literally, giving the name `[lead`, as the sorted list
  // below shows.
  sql(*c, "USE [my db]; CREATE TABLE [[lead] (lead INT)");

  auto tables = await<QStringList>(
      [&](QObject* ctx, auto done) { wire_listing::listTables(*c, "my db", ctx, done); });
  ASSERT_TRUE(tables.ok()) << tables.error().text().toStdString();
  QStringList sorted = *tables;
  sorted.sort();
  EXPECT_EQ(sorted, (QStringList{"[lead", "my", "my table", "my table]x"}));

  // Each table has a distinct single column, so one check per name proves the listing quoted that
  // name correctly.
  const std::pair<QString, QString> expected[] = {
      {"my table", "spaced"}, {"my table]x", "bracketed"}, {"my", "plain"}, {"[lead", "lead"}};
  for (const auto& [table, column] : expected) {
    SCOPED_TRACE(table.toStdString());
    auto columns = await<QList<ColumnObject>>(
        [&](QObject* ctx, auto done) { wire_listing::listColumns(*c, "my db", table, ctx, done); });
    ASSERT_TRUE(columns.ok()) << columns.error().text().toStdString();
    ASSERT_EQ(columns->size(), 1);
    EXPECT_EQ((*columns)[0].name, column);
  }
  // `my tab` is a prefix of `my table` and must not match it.
  auto missing = await<QList<ColumnObject>>([&](QObject* ctx, auto done) {
    wire_listing::listColumns(*c, "my db", "my tab", ctx, done);
  });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "table 'my tab' not found");
  // An empty table name must fail rather than fall back to listing some table's columns.
  auto empty = await<QList<ColumnObject>>(
      [&](QObject* ctx, auto done) { wire_listing::listColumns(*c, "my db", "", ctx, done); });
  EXPECT_FALSE(empty.ok()) << "an empty table name lists no other table";
}

}  // namespace
}  // namespace marlix::app::testing
