// The real-server fixture: the server comes up on its own loopback ports in
// its own data root, answers over the JSON protocol, signs in with the
// options' credentials and keeps its data across a restart.
#include "tests/app/harness/server_fixture.h"

#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

#include <QDir>
#include <QJsonArray>

namespace marlix::app::testing {
namespace {

// Builds one expected row of a "rows" reply from text cells; each cell is a JSON string, so the
// integer 7 read back from table t is compared as "7".
QJsonArray row(std::initializer_list<const char*> cells) {
  QJsonArray a;
  for (const char* c : cells) a.append(QString::fromUtf8(c));
  return a;
}

// Default options leave the server open, so credentials() is empty and query() sends the bare SQL;
// the data root holds a folder for the default database "default".
TEST(ServerFixture, OpenServerAnswersAndKeepsDataAcrossRestart) {
  ServerFixture server;
  ASSERT_EQ(server.start(), QString());
  EXPECT_TRUE(server.credentials().isEmpty());
  EXPECT_TRUE(QDir(server.dataRoot()).exists(QStringLiteral("default")));

  WireReply health = server.query(QStringLiteral(".health"));
  ASSERT_TRUE(health.ok()) << health.failure.toStdString();
  EXPECT_EQ(health.body[QStringLiteral("rows")].toArray(), QJsonArray({row({"ok"})}));

  // ok() only says a reply frame arrived, not that the SQL worked; the SELECT after the restart
  // returning "7" is what proves the row was written and kept.
  ASSERT_TRUE(
      server.query(QStringLiteral("CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (7)"))
          .ok());
  const quint16 port = server.tdsPort();
  // restart() keeps the data root and the ports, so the port is compared across it and the row
  // must still be there.
  ASSERT_EQ(server.restart(), QString()) << server.stderrText().toStdString();
  EXPECT_EQ(server.tdsPort(), port);
  WireReply rows = server.query(QStringLiteral("SELECT id FROM t"));
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows.body[QStringLiteral("rows")].toArray(), QJsonArray({row({"7"})}));

  // stop() reaps the process, so running() is false; the two-second timeout keeps the refused
  // request from waiting the default thirty seconds.
  server.stop();
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(server.query(QStringLiteral(".health"), std::chrono::seconds(2)).ok());
}

// With a bootstrap user and password, query() signs in through credentials() and gets rows, while
// request() with only "sql" still gets a reply frame (ok() is true) whose body carries "error".
TEST(ServerFixture, BootstrapLoginIsRequiredAndUsed) {
  ServerFixture server;
  ServerOptions options;
  options.environment[QStringLiteral("MARLIXSQL_TDS_USER")] = QStringLiteral("admin");
  options.environment[QStringLiteral("MARLIXSQL_TDS_PASSWORD")] = QStringLiteral("Str0ng!Secret");
  ASSERT_EQ(server.start(options), QString());
  EXPECT_EQ(server.credentials()[QStringLiteral("username")].toString(), QStringLiteral("admin"));

  WireReply signedIn = server.query(QStringLiteral("SELECT 1 AS one"));
  ASSERT_TRUE(signedIn.ok());
  EXPECT_FALSE(signedIn.body.contains(QStringLiteral("error")))
      << signedIn.body[QStringLiteral("error")].toString().toStdString();

  WireReply anonymous =
      server.request({{QStringLiteral("sql"), QStringLiteral("SELECT 1 AS one")}});
  ASSERT_TRUE(anonymous.ok());
  EXPECT_TRUE(anonymous.body.contains(QStringLiteral("error")));
}

// The variable is set only around start() and removed at once; a reply without "error" shows the
// fixture kept it from the server.
TEST(ServerFixture, OutsideServerVariablesDoNotReachTheServer) {
  // A wire token in the test's own environment would lock the open server.
  qputenv("MARLIXSQL_WIRE_TOKEN", "from-outside");
  ServerFixture server;
  const QString failure = server.start();
  qunsetenv("MARLIXSQL_WIRE_TOKEN");
  ASSERT_EQ(failure, QString());
  WireReply reply = server.query(QStringLiteral("SELECT 1 AS one"));
  ASSERT_TRUE(reply.ok());
  EXPECT_FALSE(reply.body.contains(QStringLiteral("error")));
}

// Each fixture picks its own port pair and temporary data root, so two servers run at once without
// clashing.
TEST(ServerFixture, TwoServersRunSideBySide) {
  ServerFixture a, b;
  ASSERT_EQ(a.start(), QString());
  ASSERT_EQ(b.start(), QString());
  EXPECT_NE(a.tdsPort(), b.tdsPort());
  EXPECT_NE(a.dataRoot(), b.dataRoot());
  EXPECT_TRUE(a.query(QStringLiteral(".health")).ok());
  EXPECT_TRUE(b.query(QStringLiteral(".health")).ok());
}

// The failure text carries "exited" and the server's standard error, which names the path it could
// not create.
TEST(ServerFixture, FailureCarriesTheServerErrorOutput) {
  ServerFixture server;
  ServerOptions options;
  // A data root below a regular file cannot be created.
  options.environment[QStringLiteral("MARLIXSQL_DATA_ROOT")] = QStringLiteral("/dev/null/data");
  const QString failure = server.start(options);
  EXPECT_TRUE(failure.contains(QStringLiteral("exited"))) << failure.toStdString();
  EXPECT_TRUE(failure.contains(QStringLiteral("/dev/null/data"))) << failure.toStdString();
}

}  // namespace
}  // namespace marlix::app::testing
