// Create and drop a database, and back up and restore one cell for cell,
// through a real MarlixSQL_Server.
#include "app/state/profiles_file.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/state/state_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace marlix::app {
namespace {

using testing::runUntil;

// Runs database creation, dropping, history, backup and restore against a real server started for
// each test with a TDS password in its environment. SetUp builds the app state and connects a
// profile as sa, and TearDown releases the state and the connection before stopping the server.
// The sql and rows helpers bypass the app and query the server directly. listed reads its database
// list, and settle waits for an operation's status text to change. BackupRoundTripTest adds
// drivers for backup and restore and a reader of every cell. Its round trips compare the server's
// own rows for the source and the restored copy.
class DatabaseServerTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    testing::ServerOptions options;
    options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}};
    const QString failure = server_.start(options);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    make();
    connection_ = connectProfile(server_.tdsPort(), "sa", "pw", "");
    ASSERT_TRUE(connection_->isConnected())
        << connection_->connectionError().value_or("").toStdString();
  }
  void TearDown() override {
    state_.reset();
    connection_.reset();
    server_.stop();
    StateFixture::TearDown();
  }

  void sql(const QString& text) {
    auto reply = server_.query(text);
    ASSERT_TRUE(reply.ok()) << reply.failure.toStdString();
    // A reply that arrives but carries an "error" key also fails the statement.
    ASSERT_FALSE(reply.body.contains("error"))
        << text.toStdString() << ": " << reply.body["error"].toString().toStdString();
  }

  QJsonArray rows(const QString& text) {
    auto reply = server_.query(text);
    // An error here is recorded without stopping the test. A reply without rows gives an empty
    // array.
    EXPECT_FALSE(reply.body.contains("error")) << reply.body["error"].toString().toStdString();
    return reply.body["rows"].toArray();
  }

  bool listed(const QString& name) {
    // The first field of each database row is compared exactly, including case.
    for (const QJsonValue& row : rows(".databases"))
      if (row.toArray()[0].toString() == name) return true;
    return false;
  }

  // Waits for an operation's status to leave its running text.
  void settle(const QString& running) {
    ASSERT_TRUE(runUntil([&] { return state_->statusMessage() != running; }))
        << running.toStdString();
  }

  testing::ServerFixture server_;
  ConnectionPtr connection_;
};

TEST_F(DatabaseServerTest, CreateAndDrop) {
  // The name is trimmed before use, so "  sales  " gives [sales]. On success the new database
  // becomes the connection's default, and that default is written to the profiles file. The newest
  // history entry comes first.
  state_->createDatabase("  sales  ", connection_);
  QueryTabPtr tab = state_->activeTab();
  EXPECT_EQ(tab->title(), "Create sales");
  EXPECT_EQ(tab->sql(), "CREATE DATABASE [sales]");
  EXPECT_EQ(state_->statusMessage(), "Creating database sales...");
  settle("Creating database sales...");
  EXPECT_EQ(state_->statusMessage(), "Created database sales");
  EXPECT_TRUE(listed("sales"));
  EXPECT_EQ(connection_->defaultDatabase(), "sales");
  EXPECT_EQ(ProfilesFile::read()->first().defaultDatabase, "sales");
  EXPECT_EQ(state_->queryHistory().first().rowCount, 1);
  EXPECT_FALSE(state_->queryHistory().first().isError);
  bool shown = false;
  for (const auto& d : connection_->databases()) shown = shown || d.name == "sales";
  EXPECT_TRUE(shown);

  // A closing bracket in the name is doubled in the statement, so a]b needs no other quoting.
  state_->createDatabase("a]b", connection_);
  settle("Creating database a]b...");
  EXPECT_TRUE(listed("a]b"));

  // Drop clears every case-insensitive use of the name.
  connection_->setDefaultDatabase("SALES");
  state_->newTab();
  state_->activeTab()->setSelectedDatabase("Sales");
  state_->newTab();
  state_->activeTab()->setSelectedDatabase("salesx");
  state_->dropDatabase("sales", connection_);
  EXPECT_EQ(state_->activeTab()->title(), "Drop sales");
  settle("Dropping database sales...");
  EXPECT_EQ(state_->statusMessage(), "Dropped database sales");
  EXPECT_FALSE(listed("sales"));
  EXPECT_EQ(connection_->defaultDatabase(), "");
  QStringList contexts;
  for (const auto& t : state_->queryTabs()) contexts << t->selectedDatabase();
  EXPECT_TRUE(contexts.contains("salesx"));
  EXPECT_FALSE(contexts.contains("Sales"));

  state_->dropDatabase("a]b", connection_);
  EXPECT_EQ(state_->activeTab()->sql(), "DROP DATABASE [a]]b]");
  EXPECT_EQ(state_->statusMessage(), "Dropping database a]b...");
  settle("Dropping database a]b...");
  EXPECT_FALSE(listed("a]b"));

  // A missing database: the server's error, no change.
  clock_.advance(40);
  state_->dropDatabase("missing", connection_);
  QueryTabPtr failed = state_->activeTab();
  settle("Dropping database missing...");
  EXPECT_EQ(state_->statusMessage(), "Error");
  ASSERT_TRUE(failed->error());
  EXPECT_EQ(failed->results().size(), 1);
  EXPECT_TRUE(state_->queryHistory().first().isError);
  EXPECT_EQ(state_->queryHistory().first().executionTime, 0);

  // A name the validator refuses: no tab, nothing sent.
  const int tabs = state_->queryTabs().size();
  // Blank and semicolon names are refused before any tab opens or anything is sent, with a status
  // message instead.
  state_->createDatabase("  ", connection_);
  EXPECT_EQ(state_->queryTabs().size(), tabs);
  EXPECT_FALSE(state_->statusMessage().isEmpty());
  state_->createDatabase("x;y", connection_);
  EXPECT_EQ(state_->queryTabs().size(), tabs);

  // Without a client: the request fails.
  connection_->disconnect();
  // Without a client the request still starts and shows its running text. It then fails, and its
  // history entry records 0 rows.
  state_->createDatabase("later", connection_);
  settle("Creating database later...");
  EXPECT_TRUE(state_->statusMessage().startsWith("Create database failed: "));
  EXPECT_EQ(state_->queryHistory().first().rowCount, 0);
}

TEST_F(DatabaseServerTest, HistoryStaysAtOneHundred) {
  // History is filled to 100 with "0" oldest. One more entry keeps 100: the drop comes first and
  // "0" falls off, leaving "1" last.
  for (int i = 0; i < 100; ++i)
    state_->recordHistory({QUuid::createUuid(), QString::number(i), {}, 0, 0, false});
  state_->dropDatabase("missing", connection_);
  settle("Dropping database missing...");
  ASSERT_EQ(state_->queryHistory().size(), 100);
  EXPECT_EQ(state_->queryHistory().first().sql, "DROP DATABASE [missing]");
  EXPECT_EQ(state_->queryHistory().last().sql, "1");
}

class BackupRoundTripTest : public DatabaseServerTest {
 protected:
  // Every cell and its null indicator of `table` in `database`, by key.
  QJsonArray contents(const QString& database, const QString& table) {
    // Names are doubled on ] inside brackets. Null flags are read for four columns, so NULL and an
    // empty or 'NULL' string compare as different.
    const QString columns = "[k], [a b], [c]]d], [f], [d], [big], [flag], [bit], [n]";
    const QString nulls = "([a b] IS NULL), ([c]]d] IS NULL), ([f] IS NULL), ([flag] IS NULL)";
    // Rows are ordered by [k] so the source and copy compare position by position.
    return rows("USE [" + QString(database).replace("]", "]]") + "]; SELECT " + columns + ", " +
                nulls + " FROM [" + QString(table).replace("]", "]]") + "] ORDER BY [k]");
  }

  void backup(const QString& database, const QString& path) {
    state_->backupDatabaseSQL(database, connection_);
    // answer must succeed, or the test stops before waiting on a backup that never began.
    ASSERT_TRUE(fileDialogs_.answer(path));
    settle("Backing up " + database + "...");
  }

  void restore(const QString& path, const QString& target, bool replace) {
    state_->restoreDatabaseSQL(path, target, connection_, replace);
    QueryTabPtr tab = state_->activeTab();
    ASSERT_EQ(tab->title(), "Restore " + target);
    // The run finishing is not enough. The next wait holds until the reloaded schema lists the
    // target with tables.
    ASSERT_TRUE(runUntil([&] { return !tab->isExecuting(); }));
    ASSERT_FALSE(tab->error()) << tab->error()->toStdString();
    // The schema reload after the run shows the target.
    ASSERT_TRUE(runUntil([&] {
      for (const auto& d : connection_->databases())
        if (d.name == target && !d.tables.isEmpty()) return true;
      return false;
    }));
  }
};

TEST_F(BackupRoundTripTest, AwkwardCellsSurviveBackupAndRestore) {
  // The awkward names hold brackets and spaces. The rows cover the value cases of the literal
  // tests: 2^53 + 1, both BIGINT ends, -0.0, NaN and infinities, the text 'NULL', '1e5' and ''
  // against NULL. Text also holds every line separator, and lines that read like USE, DROP TABLE
  // and CREATE DATABASE, which the restore filter must keep because they sit inside a literal.
  sql("CREATE DATABASE [src]]db]");
  sql("USE [src]]db]; CREATE TABLE [odd]]name] ([k] INT NOT NULL PRIMARY KEY, [a b] TEXT, [c]]d] "
      "NVARCHAR(200), "
      "[f] FLOAT, [d] DOUBLE, [big] BIGINT, [flag] BOOLEAN, [bit] BIT, [n] NUMERIC(20,5))");
  sql("USE [src]]db]; CREATE TABLE [sp ]]ace] ([k] INT NOT NULL, [v] TEXT, PRIMARY KEY ([k]))");
  sql("USE [src]]db]; INSERT INTO [sp ]]ace] VALUES (1, 'x')");
  const QString values[] = {
      "1, '007', 'true', 0.1, NULL, 9007199254740993, TRUE, 1, 12345.678",
      "2, '', NULL, -0.0, 1000000000000000000000.0, 9223372036854775807, FALSE, 0, 0.5",
      "3, NULL, '', CAST('NaN' AS FLOAT), CAST('-inf' AS FLOAT), (-9223372036854775807 - 1), NULL, "
      "NULL, NULL",
      "4, 'O''Neil', 'NULL', 3.0, CAST('inf' AS FLOAT), -1, TRUE, 1, -2.0",
      "5, 'cr\rlf\ncrlf\r\nls\u2028ps\u2029end', '1e5', 0.0000001, 0.30000000000000004, 0, FALSE, "
      "0, 1.0",
      "6, 'line one\nUSE other;\nDROP TABLE [odd]]name];\nCREATE DATABASE [x];', '-- not a "
      "comment', 2.5, -2.5, 42, "
      "TRUE, 1, 99999.99999",
  };
  for (const QString& v : values) sql("USE [src]]db]; INSERT INTO [odd]]name] VALUES (" + v + ")");
  const QJsonArray original = contents("src]db", "odd]name");
  ASSERT_EQ(original.size(), 6);

  bool refreshed = false;
  // The backup uses the connection's listed schema, so the refresh is needed for the new tables to
  // be written.
  connection_->refreshSchema([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));
  const QString path = dir_.filePath("src.sql");
  backup("src]db", path);
  ASSERT_EQ(state_->statusMessage(), "Backed up src]db");

  // The first restore targets a new database; the second, with the last argument true, goes over
  // the copy.
  restore(path, "copy]db", false);
  EXPECT_EQ(contents("copy]db", "odd]name"), original);
  EXPECT_EQ(rows("USE [copy]]db]; SELECT [k], [v] FROM [sp ]]ace]"),
            rows("USE [src]]db]; SELECT [k], [v] FROM [sp ]]ace]"));

  // Again over the existing copy: no second CREATE DATABASE, its tables replaced.
  restore(path, "copy]db", true);
  EXPECT_FALSE(state_->activeTab()->sql().contains("CREATE DATABASE [copy]]db]"));
  EXPECT_TRUE(state_->activeTab()->sql().contains("DROP TABLE IF EXISTS [sp ]]ace];"));
  EXPECT_EQ(contents("copy]db", "odd]name"), original);
  // After a restore the tab's context is the target database.
  EXPECT_EQ(state_->activeTab()->selectedDatabase(), "copy]db");
}

TEST_F(BackupRoundTripTest, UnlimitedLengthsAreWrittenMax) {
  sql("CREATE DATABASE [maxes]");
  sql("USE [maxes]; CREATE TABLE [m] ([a] VARCHAR(MAX), [b] NVARCHAR(MAX), [c] VARCHAR(20))");
  // A 5000-character value shows the MAX column really holds more than a fixed-length type would
  // limit.
  sql("USE [maxes]; INSERT INTO [m] VALUES ('" + QString(5000, 'x') + "', N'\u00e9', 'c')");
  bool refreshed = false;
  connection_->refreshSchema([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));
  const QString path = dir_.filePath("maxes.sql");
  backup("maxes", path);
  ASSERT_EQ(state_->statusMessage(), "Backed up maxes");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString script = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(script.contains(
      "CREATE TABLE [m] (\n    [a] VARCHAR(MAX),\n    [b] NVARCHAR(MAX),\n    [c] VARCHAR(20)\n);"))
      << script.left(600).toStdString();

  restore(path, "maxes2", false);
  QJsonArray types;
  // The second field of each column row is the type, which must come back as MAX and not 0.
  for (const QJsonValue& row : rows(".columns maxes2 m")) types.append(row.toArray()[1]);
  EXPECT_EQ(types, (QJsonArray{"VARCHAR(MAX)", "NVARCHAR(MAX)", "VARCHAR(20)"}));
  EXPECT_EQ(rows("USE [maxes2]; SELECT LEN([a]), [b], [c] FROM [m]"),
            rows("USE [maxes]; SELECT LEN([a]), [b], [c] FROM [m]"));
}

TEST_F(BackupRoundTripTest, BinaryValuesFailTheBackup) {
  sql("CREATE DATABASE [bin]");
  sql("USE [bin]; CREATE TABLE [blobs] ([k] INT, [data] VARBINARY(10))");
  sql("USE [bin]; INSERT INTO [blobs] VALUES (1, CAST('ab' AS VARBINARY(10)))");
  bool refreshed = false;
  connection_->refreshSchema([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));
  const QString path = dir_.filePath("bin.sql");
  backup("bin", path);
  EXPECT_TRUE(state_->statusMessage().startsWith("Backup failed: table blobs, column data"))
      << state_->statusMessage().toStdString();
  // A failed backup leaves no file at the chosen path.
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(BackupRoundTripTest, RestoreRefusesBadInput) {
  // A missing file and a file that is not valid UTF-8 both fail at the read step.
  state_->restoreDatabaseSQL(dir_.filePath("none.sql"), "target", connection_, false);
  EXPECT_TRUE(state_->statusMessage().startsWith("Restore read failed: "));
  QFile bad(dir_.filePath("bad.sql"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("SELECT 'caf\xe9';\n");
  bad.close();
  const int tabs = state_->queryTabs().size();
  state_->restoreDatabaseSQL(bad.fileName(), "target", connection_, false);
  EXPECT_TRUE(state_->statusMessage().startsWith("Restore read failed: "));
  // The file is still invalid, but the status does not start with Restore, so the target name is
  // checked before the file is read. None of these calls opens a tab.
  state_->restoreDatabaseSQL(bad.fileName(), "a;b", connection_, false);
  EXPECT_FALSE(state_->statusMessage().startsWith("Restore"));
  EXPECT_EQ(state_->queryTabs().size(), tabs);
}

}  // namespace
}  // namespace marlix::app
