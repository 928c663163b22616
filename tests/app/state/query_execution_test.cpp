// Query runs, reports and restart through a real MarlixSQL_Server (and a
// loopback peer where the server cannot be made to hold or bend a reply):
// what is sent, the tab, the status line, the history and the schema.
#include "app/state/query_execution.h"
#include "app/state/remote_reports.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/net/listing_peer.h"
#include "tests/app/state/state_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace marlix::app {
namespace {

using testing::ListingPeer;
using testing::runUntil;

class QueryRunTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    testing::ServerOptions options;
    options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}, {"MARLIXSQL_ADMIN_TOKEN", "adm"}};
    options.environment.merge(moreEnvironment());
    const QString failure = server_.start(options);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    make();
  }
  void TearDown() override {
    state_.reset();
    server_.stop();
    StateFixture::TearDown();
  }

  // The server's variables beside the login and the admin token.
  virtual std::map<QString, QString> moreEnvironment() const { return {}; }

  // A connected profile on the fixture's server.
  ConnectionPtr connect(const QString& adminToken = "adm", quint16 tdsPort = 0) {
    return connectProfile(tdsPort ? tdsPort : server_.tdsPort(), "sa", "pw", adminToken);
  }

  QueryTabPtr tab(const QString& sql, const QString& database = QString()) {
    state_->newTab();
    QueryTabPtr t = state_->activeTab();
    t->setSql(sql);
    t->setSelectedDatabase(database);
    return t;
  }

  // Runs and waits until the tab is idle and its last step (saving the tabs)
  // has happened.
  void run(const QueryTabPtr& t, std::chrono::milliseconds wait = testing::kDefaultWait) {
    settings()->remove(AppState::kSavedTabsKey);
    state_->executeQuery(t);
    ASSERT_TRUE(runUntil(
        [&] { return !t->isExecuting() && settings()->contains(AppState::kSavedTabsKey); }, wait));
  }

  // For runs of megabytes or tens of thousands of statements.
  static constexpr std::chrono::milliseconds kLongWait{120000};
  static WireTimeouts longReads() {
    WireTimeouts t;
    t.header = t.body = kLongWait;
    return t;
  }

  QString cell(const QString& sql) {
    auto reply = server_.query(sql);
    EXPECT_TRUE(reply.ok()) << reply.failure.toStdString();
    return reply.body["rows"].toArray()[0].toArray()[0].toVariant().toString();
  }

  testing::ServerFixture server_;
};

TEST_F(QueryRunTest, RunsAsSentWithTheDatabaseContext) {
  ASSERT_FALSE(server_.query("CREATE DATABASE [sales]").body.contains("error"));
  ASSERT_FALSE(server_.query("CREATE DATABASE [a]]b]").body.contains("error"));
  ASSERT_FALSE(server_.query("CREATE DATABASE [other]").body.contains("error"));
  ConnectionPtr c = connect();
  ASSERT_EQ(c->serverDefaultDatabase(), "default");

  struct Case {
    QString database, sql, sent;
    bool error;
    std::optional<QString> recorded;  // the entry's database: where a recall runs it
  };
  const Case cases[] = {
      {"sales", "SELECT 1", "USE [sales];\nSELECT 1", false, "sales"},
      {"a]b", " SELECT 2 \n", "USE [a]]b];\nSELECT 2", false, "a]b"},
      // A blank context runs in the server's default, not where the session was.
      {"  ", "SELECT 3", "USE [default];\nSELECT 3", false, ""},
      {"sales", "use other; select 1", "use other; select 1", false, std::nullopt},
      {"sales", "SELECT * FROM missing_table", "USE [sales];\nSELECT * FROM missing_table", true,
       "sales"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql.toStdString());
    QueryTabPtr t = tab(k.sql, k.database);
    run(t);
    ASSERT_FALSE(state_->queryHistory().isEmpty());
    const HistoryEntry& h = state_->queryHistory().first();
    EXPECT_EQ(h.sql, k.sent);
    // What the application put in front is marked, the user's text is not.
    EXPECT_EQ(h.sql.mid(h.contextLength), k.sql.trimmed());
    EXPECT_EQ(h.database, k.recorded);
    EXPECT_EQ(h.isError, k.error);
    EXPECT_EQ(h.timestamp, clock_.now());
    ASSERT_EQ(t->results().size(), 1);
    if (k.error) {
      EXPECT_EQ(state_->statusMessage(), "Error");
      ASSERT_TRUE(t->error());
      EXPECT_TRUE(t->error()->contains("missing_table")) << t->error()->toStdString();
      EXPECT_EQ(h.rowCount, 0);
    } else {
      EXPECT_EQ(state_->statusMessage(),
                QStringLiteral("%1 rows \u00b7 0ms").arg(t->results()[0].rowsAffected));
      EXPECT_FALSE(t->error());
      EXPECT_EQ(t->results()[0].rows.size(), 1);
    }
  }

  // A statement ran in its context database.
  QueryTabPtr create = tab("create table made_here (a int)", "sales");
  run(create);
  EXPECT_FALSE(create->error()) << create->error().value_or("").toStdString();
  auto tables = server_.query(".tables sales");
  EXPECT_TRUE(QJsonDocument(tables.body).toJson().contains("made_here"));
  // ... and the DDL reloaded the schema.
  ASSERT_TRUE(runUntil([&] {
    for (const auto& d : c->databases())
      if (d.name == "sales")
        for (const auto& t : d.tables)
          if (t.name == "made_here") return true;
    return false;
  }));

  // The server gone: a client error, no result.
  server_.stop();
  QueryTabPtr after = tab("SELECT 1");
  run(after);
  EXPECT_EQ(state_->statusMessage(), "Error");
  EXPECT_TRUE(after->results().isEmpty());
  ASSERT_TRUE(after->error());
  EXPECT_TRUE(state_->queryHistory().first().isError);
}

TEST(ErrorAtTabPositionsTest, Table) {
  struct Case {
    const char* error;
    const char* tabSql;
    const char* sent;
    const char* shown;
  };
  const Case cases[] = {
      // Behind the USE line: one line up.
      {"parse error at 2:11: unexpected token", "SELECT id,, name", "USE [s];\nSELECT id,, name",
       "parse error at 1:11: unexpected token"},
      {"parse error at 3:4: x", "SELECT 1\nFROM,", "USE [s];\nSELECT 1\nFROM,",
       "parse error at 2:4: x"},
      // White space cut off the front: its lines, and its columns on the first line.
      {"lex error at 2:10: y", "\n\n  SELECT 'a", "USE [s];\nSELECT 'a", "lex error at 3:12: y"},
      {"e at 3:2: z", " \n\t SELECT 1\nx", "USE [s];\nSELECT 1\nx", "e at 3:2: z"},
      // No prefix (the text began with USE): only the cut white space.
      {"parse error at 1:5: w", "  use a; sel", "use a; sel", "parse error at 1:7: w"},
      // Every place, and none in the USE line itself.
      {"at 1:5 and at 2:3", "SELECT", "USE [s];\nSELECT", "at 1:5 and at 1:3"},
      // Not the tab's text, or no place: unchanged.
      {"parse error at 2:1: q", "SELECT 1", "SELECT 2", "parse error at 2:1: q"},
      {"table 'x' not found", "SELECT * FROM x", "USE [s];\nSELECT * FROM x",
       "table 'x' not found"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(QueryExecution::errorAtTabPositions(k.error, k.tabSql, k.sent),
              QString::fromUtf8(k.shown))
        << k.error << " / " << k.tabSql;
  }
}

TEST_F(QueryRunTest, AParseErrorIsPlacedInTheTabsText) {
  ASSERT_FALSE(server_.query("CREATE DATABASE [sales]").body.contains("error"));
  connect();
  // Where the server places the error in the text alone.
  const QString alone = server_.query("SELECT 1,, 2").body.value("error").toString();
  static const QRegularExpression place(QStringLiteral("at 1:(\\d+)"));
  const QRegularExpressionMatch m = place.match(alone);
  ASSERT_TRUE(m.hasMatch()) << alone.toStdString();
  // In the tab the text sits on its second line, two columns in, behind the sent USE line.
  QueryTabPtr t = tab("\n  SELECT 1,, 2", "sales");
  run(t);
  ASSERT_TRUE(t->error());
  EXPECT_EQ(state_->queryHistory().first().sql, "USE [sales];\nSELECT 1,, 2");
  EXPECT_EQ(*t->error(), QString(alone).replace(m.captured(0), QStringLiteral("at 2:%1").arg(
                                                                   m.captured(1).toInt() + 2)));
}

TEST_F(QueryRunTest, BlankSqlAndNoConnection) {
  QueryTabPtr t = tab(" \n\t ");
  state_->setStatusMessage("before");
  state_->executeQuery(t);
  EXPECT_FALSE(t->isExecuting());
  EXPECT_FALSE(t->error());

  t->setSql("SELECT 1");
  t->setResults({QueryResult{{"x"}, {}, 0, 0}});
  state_->executeQuery(t);
  EXPECT_EQ(t->error(), "No active connection. Connect to a server first.");
  EXPECT_EQ(t->results().size(), 1);
  EXPECT_FALSE(t->isExecuting());
  EXPECT_EQ(state_->statusMessage(), "before");
  EXPECT_TRUE(state_->queryHistory().isEmpty());
}

TEST_F(QueryRunTest, StatusRoundsMillisecondsAsPrintf) {
  EXPECT_EQ(QueryExecution::doneStatus(5, 0.0124), QStringLiteral("5 rows \u00b7 12ms"));
  EXPECT_EQ(QueryExecution::doneStatus(0, 0.0), QStringLiteral("0 rows \u00b7 0ms"));
  EXPECT_EQ(QueryExecution::doneStatus(-1, 1.5), QStringLiteral("-1 rows \u00b7 1500ms"));
  EXPECT_EQ(QueryExecution::doneStatus(1, 0.0025),
            QStringLiteral("1 rows \u00b7 2ms"));  // 2.5 ties to even
}

TEST(IsDDLTest, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"create table t (a int)", true},
      {"  \n drop table x", true},
      {"USE [s];\ncreate table t (a int)", true},
      {"SELECT 1; DROP TABLE x", true},
      {"SELECT 1;  DROP TABLE x", false},
      {"SELECT 'a;\nCREATE INDEX'", true},
      {"truncate table t", true},
      {"CREATE VIEW v AS SELECT 1", false},
      {"SELECT 1", false},
      {"create database d", true},
      {"ALTER TABLE t ADD b INT", true},
      {"-- x\nCREATE TABLE t (a INT)", false},
  };
  for (const auto& [sql, ddl] : cases) EXPECT_EQ(QueryExecution::isDDL(sql), ddl) << sql;
}

TEST_F(QueryRunTest, OneHundredEntriesNewestFirst) {
  connect();
  QueryTabPtr t = tab("SELECT 1");
  for (int i = 0; i < 101; ++i) {
    t->setSql(QStringLiteral("SELECT %1").arg(i));
    run(t);
  }
  ASSERT_EQ(state_->queryHistory().size(), 100);
  EXPECT_EQ(state_->queryHistory().first().sql, "USE [default];\nSELECT 100");
  EXPECT_EQ(state_->queryHistory().last().sql, "USE [default];\nSELECT 1");
}

TEST_F(QueryRunTest, BrowseTableQuotesBothNames) {
  ASSERT_FALSE(server_.query("CREATE DATABASE [s]]db]").body.contains("error"));
  ASSERT_FALSE(
      server_
          .query(
              "USE [s]]db]; CREATE TABLE [my ]]table] (a INT); INSERT INTO [my ]]table] VALUES (7)")
          .body.contains("error"));
  ASSERT_FALSE(server_.query("USE [s]]db]; CREATE TABLE [x] (a INT)").body.contains("error"));
  connect();
  state_->browseTable("my ]table", QString("s]db"));
  QueryTabPtr t = state_->activeTab();
  EXPECT_EQ(t->title(), "my ]table");
  EXPECT_EQ(t->sql(), "USE [s]]db];\nSELECT TOP 1000 * FROM [my ]]table]");
  EXPECT_EQ(t->selectedDatabase(), "s]db");
  ASSERT_TRUE(runUntil([&] { return !t->isExecuting(); }));
  ASSERT_FALSE(t->error()) << t->error()->toStdString();
  EXPECT_EQ(t->results()[0].rows, QList<QStringList>{{"7"}});

  state_->browseTable("t]; DROP TABLE [x", QString("s]db"));
  QueryTabPtr bad = state_->activeTab();
  ASSERT_TRUE(runUntil([&] { return !bad->isExecuting(); }));
  EXPECT_TRUE(bad->error());
  EXPECT_TRUE(QJsonDocument(server_.query(".tables [s]]db]").body).toJson().contains("\"x\""));
}

TEST_F(QueryRunTest, AfterCancellingALongQueryTheNextRunAnswers) {
  QStringList values;
  for (int i = 0; i < 2000; ++i) values << QStringLiteral("(%1)").arg(i);
  for (const char* table : {"left_side", "right_side"}) {
    ASSERT_FALSE(
        server_.query(QStringLiteral("CREATE TABLE %1 (n INT)").arg(table)).body.contains("error"));
    auto filled = server_.query(QStringLiteral("INSERT INTO %1 VALUES ").arg(table) +
                                values.join(QLatin1Char(',')));
    ASSERT_FALSE(filled.body.contains("error"))
        << QJsonDocument(filled.body).toJson().toStdString();
  }
  ConnectionPtr c = connect();
  // Reads far shorter than the join takes here (seconds): a client still
  // waiting for the cancelled run's reply would time out and be left with a
  // dead connection, as it was.
  WireTimeouts reads;
  reads.header = std::chrono::milliseconds(1500);
  reads.body = std::chrono::milliseconds(1500);
  c->networkClient()->setTimeouts(reads);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QueryTabPtr slow = tab("SELECT l.n, r.n FROM left_side l CROSS JOIN right_side r");
    state_->executeQuery(slow);
    testing::runFor(std::chrono::milliseconds(200));  // the server is at work on it
    state_->cancelQuery(slow);
    EXPECT_EQ(state_->statusMessage(), "Cancelled");

    QueryTabPtr next = tab("SELECT 40 + 2");
    run(next);
    ASSERT_FALSE(next->error()) << next->error()->toStdString();
    ASSERT_EQ(next->results().size(), 1);
    EXPECT_EQ(next->results()[0].rows, QList<QStringList>{{"42"}});
    EXPECT_TRUE(slow->results().isEmpty());
    EXPECT_FALSE(slow->error());
  }
}

// Another session drops the database this connection's session is in; the
// server then refuses every request of the session, USE included. The next
// run in another database (or Default) answers, a tab set to the dropped
// database says so in red, and the tree and picker list only the databases
// there are: never one made up from a failed listing.
TEST_F(QueryRunTest, ADatabaseDroppedUnderTheSessionStrandsNoTab) {
  for (const char* sql :
       {"CREATE DATABASE [gone1]", "CREATE DATABASE [other]", "USE [other]; CREATE TABLE t (n INT)",
        "USE [other]; INSERT INTO t VALUES (5)"})
    ASSERT_FALSE(server_.query(sql).body.contains("error")) << sql;
  ConnectionPtr c = connect();
  const auto names = [&] {
    QStringList out;
    for (const DatabaseObject& d : c->databases()) out << d.name;
    out.sort();
    return out;
  };
  ASSERT_EQ(names(), (QStringList{"default", "gone1", "other"}));

  QueryTabPtr inGone = tab("SELECT 1 AS one", "gone1");
  run(inGone);
  ASSERT_FALSE(inGone->error()) << inGone->error()->toStdString();
  ASSERT_FALSE(server_.query("DROP DATABASE [gone1]").body.contains("error"));

  // Runs in another database and in Default answer: each on the session's
  // replacement, which starts in the server's default database.
  const struct {
    QString database, sql, value;
  } elsewhere[] = {{"other", "SELECT n FROM t", "5"}, {"", "SELECT 40 + 2", "42"}};
  for (const auto& k : elsewhere) {
    SCOPED_TRACE(k.sql.toStdString());
    QueryTabPtr t = tab(k.sql, k.database);
    run(t);
    ASSERT_FALSE(t->error()) << t->error()->toStdString();
    ASSERT_EQ(t->results().size(), 1);
    EXPECT_EQ(t->results()[0].rows, QList<QStringList>{{k.value}});
    EXPECT_FALSE(state_->statusIsError()) << state_->statusMessage().toStdString();
  }

  // The tab in the dropped database says so in red, before any refresh, and
  // the run reads the tree again: it drops gone1 and makes nothing up.
  ASSERT_EQ(names(), (QStringList{"default", "gone1", "other"}));
  run(inGone);
  ASSERT_TRUE(inGone->error());
  EXPECT_EQ(*inGone->error(), "database 'gone1' does not exist");
  EXPECT_TRUE(state_->statusIsError());
  EXPECT_EQ(state_->statusMessage(),
            "The database \u201cgone1\u201d of this tab is gone; choose another database for the "
            "tab");
  ASSERT_TRUE(runUntil([&] { return !names().contains("gone1"); }));
  EXPECT_EQ(names(), (QStringList{"default", "other"}));
  EXPECT_EQ(c->connectionError(), std::nullopt);

  // A refresh as the session's first request after a drop reads the real
  // tree too.
  ASSERT_FALSE(server_.query("CREATE DATABASE [gone2]").body.contains("error"));
  QueryTabPtr inGone2 = tab("SELECT 2 AS two", "gone2");
  run(inGone2);
  ASSERT_FALSE(inGone2->error()) << inGone2->error()->toStdString();
  ASSERT_FALSE(server_.query("DROP DATABASE [gone2]").body.contains("error"));
  bool refreshed = false;
  c->refreshSchema([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));
  EXPECT_EQ(names(), (QStringList{"default", "other"}));
  EXPECT_EQ(c->connectionError(), std::nullopt);
  EXPECT_FALSE(c->engineStatus().isEmpty());
}

// A batch that another session's DROP stops part-way (the DROP gets in
// between two statements) is never sent again: its INSERT is applied once,
// the tab says statements before the failure may have run, the next run
// answers on a new connection and the tree is read again without the
// database.
TEST_F(QueryRunTest, ABatchStoppedPartWayByADropIsNeverSentAgain) {
  QStringList values;
  for (int i = 0; i < 2000; ++i) values << QStringLiteral("(%1)").arg(i);
  for (const QString& sql :
       {QStringLiteral("CREATE TABLE side (n INT)"), QStringLiteral("CREATE DATABASE [scratch]"),
        QStringLiteral("USE [scratch]; CREATE TABLE t (n INT)"),
        QStringLiteral("USE [scratch]; CREATE TABLE marker (n INT)"),
        QStringLiteral("USE [scratch]; INSERT INTO t VALUES ") + values.join(QLatin1Char(','))})
    ASSERT_FALSE(server_.query(sql).body.contains("error")) << sql.toStdString();
  ConnectionPtr c = connect();
  // Sanitizer builds parse and run the batch for longer than the default
  // read time-out.
  c->networkClient()->setTimeouts(longReads());
  // The marker shows from outside that the batch works in scratch.
  QString batch = QStringLiteral(
      "INSERT INTO side VALUES (1);\nUSE [scratch];\nINSERT INTO marker VALUES (1);\n");
  for (int i = 0; i < 30000; ++i) batch += QStringLiteral("SELECT COUNT(*) FROM t;\n");
  QueryTabPtr t = tab(batch);
  settings()->remove(AppState::kSavedTabsKey);
  state_->executeQuery(t);
  ASSERT_TRUE(runUntil([&] { return cell("USE [scratch]; SELECT COUNT(*) FROM marker") == "1"; },
                       kLongWait));
  // Refused while a statement runs, the DROP gets in between two of them.
  ASSERT_TRUE(
      runUntil([&] { return !server_.query("DROP DATABASE [scratch]").body.contains("error"); }));
  ASSERT_TRUE(
      runUntil([&] { return !t->isExecuting() && settings()->contains(AppState::kSavedTabsKey); },
               kLongWait));
  ASSERT_TRUE(t->error()) << "the batch ended before the DROP got in";
  EXPECT_TRUE(t->error()->startsWith("database 'scratch' does not exist\n"))
      << t->error()->toStdString();
  EXPECT_TRUE(t->error()->contains("Statements before the failure may have run"));
  EXPECT_EQ(cell("SELECT COUNT(*) FROM side"), "1");

  QueryTabPtr next = tab("SELECT 40 + 2");
  run(next);
  ASSERT_FALSE(next->error()) << next->error()->toStdString();
  EXPECT_EQ(next->results()[0].rows, QList<QStringList>{{"42"}});
  ASSERT_TRUE(runUntil([&] {
    for (const DatabaseObject& d : c->databases())
      if (d.name == "scratch") return false;
    return true;
  }));
  EXPECT_EQ(cell("SELECT COUNT(*) FROM side"), "1");
}

// A request the server refuses on arrival because the session's database
// was dropped runs exactly once on a new connection, and the tree is read
// again at once: no tab of the database runs and nobody presses Refresh.
TEST_F(QueryRunTest, ARequestRefusedOnArrivalRunsOnceAndTheTreeIsReadAgain) {
  for (const char* sql : {"CREATE TABLE side (n INT)", "CREATE DATABASE [gone3]"})
    ASSERT_FALSE(server_.query(sql).body.contains("error")) << sql;
  ConnectionPtr c = connect();
  const auto listsGone3 = [&] {
    for (const DatabaseObject& d : c->databases())
      if (d.name == "gone3") return true;
    return false;
  };
  ASSERT_TRUE(listsGone3());
  QueryTabPtr inGone = tab("SELECT 1", "gone3");
  run(inGone);
  ASSERT_FALSE(inGone->error()) << inGone->error()->toStdString();
  ASSERT_FALSE(server_.query("DROP DATABASE [gone3]").body.contains("error"));

  QueryTabPtr write = tab("INSERT INTO side VALUES (7)");
  run(write);
  ASSERT_FALSE(write->error()) << write->error()->toStdString();
  EXPECT_EQ(cell("SELECT COUNT(*) FROM side WHERE n = 7"), "1");
  ASSERT_TRUE(runUntil([&] { return !listsGone3(); }));
}

// Each way a connection is renewed (Cancel, a read time-out, the dropped
// database's refusal) is followed by a script over 1 MiB, the first request
// on the new connection, and then by SELECT 1: both answer.
TEST_F(QueryRunTest, AfterEachRenewalAScriptOverOneMebibyteRuns) {
  QStringList values;
  for (int i = 0; i < 2000; ++i) values << QStringLiteral("(%1)").arg(i);
  for (const char* table : {"left_side", "right_side"}) {
    ASSERT_FALSE(
        server_.query(QStringLiteral("CREATE TABLE %1 (n INT)").arg(table)).body.contains("error"));
    ASSERT_FALSE(server_
                     .query(QStringLiteral("INSERT INTO %1 VALUES ").arg(table) +
                            values.join(QLatin1Char(',')))
                     .body.contains("error"));
  }
  ASSERT_FALSE(server_.query("CREATE TABLE big (s VARCHAR(40))").body.contains("error"));
  QStringList rows;
  for (int i = 0; i < 45000; ++i)
    rows << QStringLiteral("('row %1 of the large script')").arg(i, 5, 10, QLatin1Char('0'));
  const QString script = QStringLiteral("INSERT INTO big VALUES ") + rows.join(QLatin1Char(','));
  ASSERT_GT(script.toUtf8().size(), 1 << 20);
  const QString slowSql =
      QStringLiteral("SELECT l.n, r.n FROM left_side l CROSS JOIN right_side r");
  ConnectionPtr c = connect();
  // Sanitizer builds take longer than the default read time-out over the
  // script.
  c->networkClient()->setTimeouts(longReads());

  const struct {
    const char* name;
    std::function<void()> renew;
  } renewals[] = {
      {"Cancel",
       [&] {
         QueryTabPtr slow = tab(slowSql);
         state_->executeQuery(slow);
         testing::runFor(std::chrono::milliseconds(200));
         state_->cancelQuery(slow);
       }},
      {"read time-out",
       [&] {
         WireTimeouts reads;
         reads.header = reads.body = std::chrono::milliseconds(300);
         c->networkClient()->setTimeouts(reads);
         QueryTabPtr slow = tab(slowSql);
         run(slow);
         ASSERT_TRUE(slow->error());
         EXPECT_TRUE(slow->error()->startsWith("Timed out waiting"))
             << slow->error()->toStdString();
         c->networkClient()->setTimeouts(longReads());
       }},
      {"dropped database",
       [&] {
         ASSERT_FALSE(server_.query("CREATE DATABASE [gone4]").body.contains("error"));
         QueryTabPtr inGone = tab("SELECT 1", "gone4");
         run(inGone);
         ASSERT_FALSE(inGone->error()) << inGone->error()->toStdString();
         ASSERT_FALSE(server_.query("DROP DATABASE [gone4]").body.contains("error"));
       }},
  };
  int scripts = 0;
  for (const auto& renewal : renewals) {
    SCOPED_TRACE(renewal.name);
    renewal.renew();
    QueryTabPtr large = tab(script);
    run(large, kLongWait);
    ASSERT_FALSE(large->error()) << large->error()->left(300).toStdString();
    ++scripts;
    EXPECT_EQ(cell("SELECT COUNT(*) FROM big"), QString::number(45000 * scripts));
    QueryTabPtr one = tab("SELECT 1");
    run(one);
    ASSERT_FALSE(one->error()) << one->error()->toStdString();
  }
}

// The server restarted under a connected profile: the next query answers on
// a new connection. Stopped, a query says at once that the server cannot be
// reached, and so does the profile until a reply comes again.
TEST_F(QueryRunTest, AServerRestartedUnderAConnectedProfileAnswersTheNextQuery) {
  ConnectionPtr c = connect();
  QueryTabPtr t = tab("SELECT 40 + 2");
  run(t);
  ASSERT_FALSE(t->error()) << t->error()->toStdString();

  ASSERT_TRUE(server_.restart().isEmpty());
  run(t);
  ASSERT_FALSE(t->error()) << t->error()->toStdString();
  EXPECT_EQ(t->results()[0].rows, QList<QStringList>{{"42"}});

  server_.stop();
  run(t);
  ASSERT_TRUE(t->error());
  const QString unreachable =
      QStringLiteral("The server at 127.0.0.1:%1 cannot be reached").arg(server_.wirePort());
  EXPECT_TRUE(t->error()->startsWith(unreachable)) << t->error()->toStdString();
  ASSERT_TRUE(c->unreachable());
  EXPECT_TRUE(c->unreachable()->startsWith(unreachable));
  EXPECT_TRUE(c->isConnected());

  ASSERT_TRUE(server_.restart().isEmpty());
  run(t);
  ASSERT_FALSE(t->error()) << t->error()->toStdString();
  EXPECT_FALSE(c->unreachable());
}

// Writers wait for running statements at most 10 s here, so a statement the
// server did not stop would make the write fail.
class ShortLockWaitTest : public QueryRunTest {
 protected:
  std::map<QString, QString> moreEnvironment() const override {
    return {{"MARLIXSQL_LOCK_TIMEOUT_MS", "10000"}};
  }
};

// A run past the read time-out closes its connection: the message says the
// server took longer than the time-out and that the query was stopped, the
// server stops the statement (its client has gone), and the next runs answer
// on a new connection, a write to the same table included.
TEST_F(ShortLockWaitTest, ARunPastTheReadTimeOutIsStoppedAndTheNextOneAnswers) {
  QStringList values;
  for (int i = 0; i < 2000; ++i) values << QStringLiteral("(%1)").arg(i);
  ASSERT_FALSE(server_.query("CREATE TABLE side (n INT)").body.contains("error"));
  ASSERT_FALSE(server_.query("INSERT INTO side VALUES " + values.join(QLatin1Char(',')))
                   .body.contains("error"));
  ConnectionPtr c = connect();
  WireTimeouts reads;
  reads.header = std::chrono::milliseconds(300);
  reads.body = std::chrono::milliseconds(300);
  c->networkClient()->setTimeouts(reads);

  // Billions of rows: far longer than any test waits.
  QueryTabPtr slow = tab("SELECT COUNT(*) FROM side a CROSS JOIN side b CROSS JOIN side c");
  run(slow);
  ASSERT_TRUE(slow->error());
  EXPECT_EQ(*slow->error(),
            QStringLiteral("Timed out waiting for server response from 127.0.0.1:%1: the server "
                           "took longer than 0.3 s to answer, so the query was stopped (its "
                           "connection was closed; the next request opens a new one)")
                .arg(server_.wirePort()));
  EXPECT_TRUE(state_->statusIsError());

  c->networkClient()->setTimeouts(WireTimeouts{});
  for (const char* sql : {"SELECT 40 + 2", "INSERT INTO side VALUES (-1)"}) {
    SCOPED_TRACE(sql);
    QueryTabPtr next = tab(sql);
    run(next);
    ASSERT_FALSE(next->error()) << next->error()->toStdString();
  }
  EXPECT_EQ(cell("SELECT COUNT(*) FROM side"), "2001");
}

// A peer that holds "SELECT hold" until released; the listings of a connect
// get empty answers.
class HeldPeerTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    peer_ = std::make_unique<ListingPeer>([this](const QString& sql) -> QJsonObject {
      if (sql == ".health") return ListingPeer::rows({{"ok"}});
      if (sql.endsWith("SELECT hold")) return ListingPeer::held();
      if (sql == ".admin.integrity") return ListingPeer::rows({{"integrity", integrity_}});
      return ListingPeer::rows({});
    });
    ASSERT_TRUE(peer_->listen());
    make();
    connection_ = ConnectionPtr::create(QUuid::createUuid(), "peer", "127.0.0.1", peer_->port() - 1,
                                        "sa", "pw", "adm", QString());
    state_->addConnection(connection_);
    bool done = false;
    connection_->connect([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(connection_->isConnected());
  }
  void TearDown() override {
    state_.reset();
    connection_.reset();
    peer_.reset();
    StateFixture::TearDown();
  }

  QJsonObject answer() { return ListingPeer::rows({{"late"}}); }

  std::unique_ptr<ListingPeer> peer_;
  ConnectionPtr connection_;
  QString integrity_ = "ok";
};

TEST_F(HeldPeerTest, CancelledRunsWriteNothingButTheStatus) {
  QueryTabPtr t = state_->activeTab();
  t->setSql("SELECT hold");
  state_->executeQuery(t);
  ASSERT_TRUE(runUntil([&] { return peer_->heldCount() == 1; }));
  state_->cancelQuery(t);
  EXPECT_EQ(state_->statusMessage(), "Cancelled");
  EXPECT_FALSE(t->isExecuting());
  EXPECT_FALSE(t->executionTask());
  state_->setStatusMessage("something else");
  peer_->release(answer());
  ASSERT_TRUE(runUntil([&] { return state_->statusMessage() == "Cancelled"; }));
  EXPECT_TRUE(t->results().isEmpty());
  EXPECT_FALSE(t->error());
  EXPECT_TRUE(state_->queryHistory().isEmpty());
  EXPECT_FALSE(settings()->contains(AppState::kSavedTabsKey));

  // A cancelled run whose reply lands during a newer run of the tab changes nothing.
  state_->executeQuery(t);
  ASSERT_TRUE(runUntil([&] { return peer_->heldCount() == 1; }));
  state_->cancelQuery(t);
  t->setSql("SELECT 2");
  state_->executeQuery(t);
  EXPECT_TRUE(t->isExecuting());
  peer_->release(answer());
  ASSERT_TRUE(runUntil([&] { return !t->isExecuting(); }));
  EXPECT_NE(state_->statusMessage(), "Cancelled");
  EXPECT_EQ(state_->queryHistory().size(), 1);
}

TEST_F(HeldPeerTest, AClosedTabStillReceivesItsRun) {
  state_->newTab();
  QueryTabPtr t = state_->activeTab();
  t->setSql("SELECT hold");
  state_->executeQuery(t);
  ASSERT_TRUE(runUntil([&] { return peer_->heldCount() == 1; }));
  state_->closeTab(t);
  EXPECT_EQ(state_->queryTabs().size(), 1);
  peer_->release(answer());
  ASSERT_TRUE(runUntil([&] { return !t->isExecuting(); }));
  EXPECT_EQ(t->results()[0].rows, QList<QStringList>{{"late"}});
  EXPECT_EQ(state_->queryHistory().size(), 1);
  EXPECT_TRUE(state_->statusMessage().startsWith("0 rows"));
}

TEST_F(HeldPeerTest, IntegrityPassesOnlyOnUpperCaseOK) {
  for (const QString& value : {QString("ok"), QString("OK")}) {
    integrity_ = value;
    state_->showIntegrityReport(connection_);
    EXPECT_EQ(state_->statusMessage(), "Checking database integrity...");
    ASSERT_TRUE(
        runUntil([&] { return state_->statusMessage() != "Checking database integrity..."; }));
    EXPECT_EQ(state_->statusMessage(),
              value == "OK" ? "Integrity check passed" : "Integrity issues found");
  }
  EXPECT_FALSE(RemoteReports::integrityPassed(WireResponse{}));
  EXPECT_FALSE(RemoteReports::integrityPassed(WireResponse{{}, {{"OK"}}, 0, {}}));
}

TEST_F(QueryRunTest, Reports) {
  ConnectionPtr c = connect();
  auto report = [&](std::function<void()> start) -> QueryTabPtr {
    settings()->remove(AppState::kSavedTabsKey);
    start();
    QueryTabPtr t = state_->activeTab();
    EXPECT_TRUE(runUntil([&] { return settings()->contains(AppState::kSavedTabsKey); }));
    return t;
  };

  QueryTabPtr logs = report([&] { state_->showRemoteLogs(c); });
  EXPECT_EQ(logs->title(), "Remote Logs");
  EXPECT_EQ(logs->sql(), ".admin.logs");
  EXPECT_EQ(state_->statusMessage(), "Remote logs loaded");
  EXPECT_FALSE(logs->error());
  EXPECT_EQ(logs->results().size(), 1);

  // Two security events, one of them with a distinctive word.
  ASSERT_FALSE(server_.query("CREATE LOGIN [needle_word] WITH PASSWORD = 'Secret#12345'")
                   .body.contains("error"));
  ASSERT_FALSE(
      server_.query("CREATE LOGIN [other] WITH PASSWORD = 'Secret#12345'").body.contains("error"));
  QueryTabPtr audit = report([&] { state_->showSecurityAudit(c, "  needle_word \n"); });
  EXPECT_EQ(audit->sql(), ".admin.security_audit needle_word");
  EXPECT_EQ(state_->statusMessage(), "Security audit loaded");
  ASSERT_EQ(audit->results().size(), 1);
  ASSERT_FALSE(audit->results()[0].rows.isEmpty());
  for (const QStringList& row : audit->results()[0].rows)
    EXPECT_TRUE(row.join(" ").contains("needle_word"));
  QueryTabPtr all = report([&] { state_->showSecurityAudit(c, " \t "); });
  EXPECT_EQ(all->sql(), ".admin.security_audit");
  EXPECT_GT(all->results()[0].rows.size(), audit->results()[0].rows.size());

  report([&] { state_->showIntegrityReport(c); });
  EXPECT_EQ(state_->statusMessage(), "Integrity check passed");
  EXPECT_TRUE(state_->queryHistory().isEmpty());

  ConnectionPtr noToken = connect(QString());
  QueryTabPtr refused = report([&] { state_->showRemoteLogs(noToken); });
  EXPECT_EQ(refused->error(), "No admin token configured");
  EXPECT_EQ(state_->statusMessage(), "Error");

  c->disconnect();
  QueryTabPtr gone = report([&] { state_->showRemoteLogs(c); });
  EXPECT_EQ(gone->error(), "Not connected to server");
  EXPECT_TRUE(gone->results().isEmpty());

  // Report tabs come back after a restart, without results.
  make();
  const QueryTabPtr last = state_->queryTabs().last();
  EXPECT_EQ(last->title(), "Remote Logs");
  EXPECT_TRUE(last->results().isEmpty());
}

TEST_F(QueryRunTest, RestartEndsTheServerAndDisconnects) {
  ConnectionPtr c = connect();
  ASSERT_FALSE(c->databases().isEmpty());
  state_->restartRemoteEngine(c);
  EXPECT_EQ(state_->statusMessage(), "Restarting remote engine...");
  ASSERT_TRUE(runUntil([&] { return state_->statusMessage() != "Restarting remote engine..."; }));
  EXPECT_EQ(state_->statusMessage(), "Remote engine restart requested");
  EXPECT_FALSE(c->isConnected());
  EXPECT_TRUE(c->databases().isEmpty());
  EXPECT_TRUE(c->logins().isEmpty());
  ASSERT_TRUE(runUntil([&] { return !server_.running(); }));
  EXPECT_EQ(server_.exitStatus(), 0);

  // Refused: the profile stays connected.
  testing::ServerOptions options;
  options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}, {"MARLIXSQL_ADMIN_TOKEN", "adm"}};
  ASSERT_TRUE(server_.start(options).isEmpty());
  ConnectionPtr d = connect(QString());
  state_->restartRemoteEngine(d);
  ASSERT_TRUE(runUntil([&] { return state_->statusMessage() != "Restarting remote engine..."; }));
  EXPECT_EQ(state_->statusMessage(), "Remote restart failed: No admin token configured");
  EXPECT_TRUE(d->isConnected());
  EXPECT_TRUE(server_.running());
}

}  // namespace
}  // namespace marlix::app
