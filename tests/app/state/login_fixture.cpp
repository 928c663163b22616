/*
 * Starts a real server for each test, with its TDS password and admin token set through the
 * environment, then builds the app state. TearDown releases that state before stopping the server.
 * The helpers reach the server directly through server_.query and read the audit logs it writes
 * under its data root, so tests can check what the server received apart from the app.
 */
#include "tests/app/state/login_fixture.h"

#include "tests/app/harness/run_until.h"

#include <QFile>
#include <QJsonArray>

namespace marlix::app::testing {
namespace {

// A file that can't be opened reads as no lines, and empty lines are dropped.
QStringList fileLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

void LoginServerTest::SetUp() {
  StateFixture::SetUp();
  ServerOptions options;
  options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}, {"MARLIXSQL_ADMIN_TOKEN", kAdminToken}};
  const QString failure = server_.start(options);
  // A fatal failure returns from SetUp here, so make() never runs against a server that failed to
  // start.
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  make();
}

void LoginServerTest::TearDown() {
  state_.reset();
  server_.stop();
  StateFixture::TearDown();
}

ConnectionPtr LoginServerTest::connect(const QString& adminToken, const QString& username,
                                       const QString& password) {
  return connectProfile(server_.tdsPort(), username, password, adminToken);
}

void LoginServerTest::serverRun(const QString& sql) {
  const WireReply reply = server_.query(sql);
  ASSERT_TRUE(reply.ok()) << reply.failure.toStdString();
  ASSERT_FALSE(reply.body.contains("error"))
      << sql.toStdString() << ": " << reply.body["error"].toString().toStdString();
}

QList<QStringList> LoginServerTest::serverRows(const QString& command) {
  const WireReply reply = server_.query(command);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a void function.
  EXPECT_TRUE(reply.ok()) << reply.failure.toStdString();
  QList<QStringList> rows;
  for (const QJsonValue& row : reply.body["rows"].toArray()) {
    QStringList cells;
    for (const QJsonValue& cell : row.toArray()) cells.append(cell.toVariant().toString());
    rows.append(cells);
  }
  return rows;
}

QStringList LoginServerTest::auditLines() const {
  return fileLines(server_.dataRoot() + QStringLiteral("/default/audit.log"));
}

QStringList LoginServerTest::securityAuditLines() const {
  return fileLines(server_.dataRoot() + QStringLiteral("/security-audit.log"));
}

}  // namespace marlix::app::testing
