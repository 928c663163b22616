// The admin screens against a real MarlixSQL_Server on loopback ports, on
// the real application state: create by button and by Return (one statement
// each), drop confirmed and cancelled, the detail view's grids from the
// server's own status map, a refresh that ends although every read fails,
// and a restore through the sheet.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/engine_status_text.h"
#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/admin/remote_engine_status_row.h"
#include "app/ui/admin/restore_database_sheet.h"
#include "app/ui/elided_label.h"
#include "app/ui/icon_button.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/state/state_fixture.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// Fixture that starts a real server whose environment holds a TDS password and an admin token,
// builds the app state, and connects a profile that carries both values, so each test begins
// connected with admin rights.
class AdminServerTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    testing::ServerOptions options;
    options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}, {"MARLIXSQL_ADMIN_TOKEN", "admtok"}};
    // start returns an empty string on success and an error text otherwise, and the assertion
    // prints that text.
    const QString failure = server_.start(options);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    make();
    connection_ = connectProfile(server_.tdsPort(), "sa", "pw", "admtok");
    ASSERT_TRUE(connection_->isConnected())
        << connection_->connectionError().value_or("").toStdString();
  }
  // The state and the connection are released before the server stops, and the base fixture is
  // torn down last.
  void TearDown() override {
    state_.reset();
    connection_.reset();
    server_.stop();
    StateFixture::TearDown();
  }

  // Runs text straight against the server, not through the app. An "error" key in the reply fails
  // the test without stopping it, and a reply without "rows" gives an empty array.
  QJsonArray rows(const QString& text) {
    auto reply = server_.query(text);
    EXPECT_FALSE(reply.body.contains("error")) << reply.body["error"].toString().toStdString();
    return reply.body["rows"].toArray();
  }
  // Checks the server's own .databases listing rather than the app's cache, and matches the first
  // column exactly.
  bool listed(const QString& name) {
    for (const QJsonValue& row : rows(".databases"))
      if (row.toArray()[0].toString() == name) return true;
    return false;
  }
  // Waits until no tab runs and the status line has left `running`.
  bool settled(const QString& running) {
    return runUntil([&] {
      for (const QueryTabPtr& tab : state_->queryTabs())
        if (tab->isExecuting()) return false;
      return !state_->statusMessage().endsWith(QLatin1String("...")) &&
             state_->statusMessage() != running;
    });
  }

  // The real server on loopback ports; TearDown stops it.
  testing::ServerFixture server_;
  // The profile connected in SetUp with the TDS password and the admin token.
  ConnectionPtr connection_;
};

TEST_F(AdminServerTest, CreateByButtonAndByReturnRunsOneStatementEach) {
  // The tab count is taken first so that each create can be checked to add exactly one tab.
  const int before = static_cast<int>(state_->queryTabs().size());
  {
    CreateDatabaseSheet sheet(state_.get(), connection_);
    sheet.show();
    EXPECT_FALSE(sheet.createButton()->isEnabled());
    // The padded name comes out trimmed and bracketed in the SQL checked below.
    sheet.nameField()->setText(QStringLiteral(" sales "));
    ASSERT_TRUE(sheet.createButton()->isEnabled());
    sheet.createButton()->click();
    // The click closes the sheet at once, before the statement has finished.
    EXPECT_FALSE(sheet.isVisible());
  }
  // Waits for the new tab to finish and for a status message to appear.
  ASSERT_TRUE(settled(QString()));
  EXPECT_EQ(state_->queryTabs().size(), before + 1);
  // The new tab is the active one and holds exactly one statement.
  EXPECT_EQ(state_->activeTab()->sql(), "CREATE DATABASE [sales]");
  EXPECT_TRUE(listed("sales"));

  {
    // Return in the field with "Create" enabled: the field and the sheet
    // both see the key, and still one statement goes out.
    CreateDatabaseSheet sheet(state_.get(), connection_);
    sheet.show();
    sheet.nameField()->setText(QStringLiteral("hr"));
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
  }
  ASSERT_TRUE(settled(QString()));
  // The extra 200 ms gives a second statement, had the doubled Return sent one, time to add its
  // tab before the count below.
  testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(state_->queryTabs().size(), before + 2);
  EXPECT_TRUE(listed("hr"));

  {
    // Blank: "Create" stays disabled, Return in the field still submits and
    // the operation refuses the name in the status line.
    CreateDatabaseSheet sheet(state_.get(), connection_);
    sheet.show();
    sheet.nameField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(sheet.createButton()->isEnabled());
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
  }
  // The blank name adds no tab; the refusal shows only in the status line.
  EXPECT_EQ(state_->queryTabs().size(), before + 2);
  EXPECT_FALSE(state_->statusMessage().isEmpty());
}

TEST_F(AdminServerTest, DropOnlyWhenConfirmedAndTheGridsShowTheServersStatus) {
  // Created directly on the server, so the app learns of it only through refreshSchema below.
  ASSERT_FALSE(server_.query("CREATE DATABASE sales").body.contains("error"));
  bool refreshed = false;
  // refreshSchema reports completion through its callback; the flag lets runUntil wait for it.
  connection_->refreshSchema([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));
  // Records each confirmation so that the test can answer it.
  testing::FakeDialogs dialogs;
  RemoteEngineDetailView view(state_.get(), connection_, &dialogs);
  view.show();

  // Line by line, the server's own map.
  const EngineStatus& status = connection_->engineStatus();
  ASSERT_FALSE(status.isEmpty());
  // Each grid label is paired with the status-map key whose value it should show.
  const struct {
    const char* label;
    const char* key;
  } lines[] = {{"Status", "status"},
               {"Version", "engine_version"},
               {"Databases", "database_count"},
               {"Advertised", "advertised_host"},
               {"Bind", "bind_host"},
               {"TDS Port", "tds_port"},
               {"Wire Port", "wire_port"},
               {"Data Root", "database_root"},
               {"Active Data", "data_dir"},
               {"Logs", "log_dir"},
               {"Wire Auth", "wire_auth"},
               {"Admin Auth", "admin_auth"},
               {"TDS Auth", "tds_auth"}};
  for (const auto& l : lines) {
    const QString value = status.value(QString::fromLatin1(l.key));
    // Keys the server leaves empty are skipped, because the view shows its own fallback for those.
    if (!value.isEmpty()) {
      EXPECT_EQ(view.gridValue(QString::fromLatin1(l.label)), value) << l.label;
    }
  }
  // Host is not read from the map; it comes from the profile, which connected to the loopback
  // address.
  EXPECT_EQ(view.gridValue("Host"), "127.0.0.1");
  EXPECT_EQ(view.gridValue("TDS Port"), QString::number(server_.tdsPort()));

  // A default object keeps an empty name if sales is not in the app's list, which the ASSERT below
  // catches.
  DatabaseObject sales;
  for (const DatabaseObject& d : connection_->databases()) {
    if (d.name == "sales") sales = d;
  }
  ASSERT_EQ(sales.name, "sales");
  const int tabs = static_cast<int>(state_->queryTabs().size());
  view.askToDrop(sales);
  // Declining sends nothing: 200 ms later there is no new tab and the server still lists sales.
  dialogs.answer(false);
  testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(state_->queryTabs().size(), tabs);
  EXPECT_TRUE(listed("sales"));

  view.askToDrop(sales);
  // A confirmed drop runs through exactly one new tab, and the server no longer lists the
  // database.
  dialogs.answer(true);
  ASSERT_TRUE(settled(QString()));
  EXPECT_EQ(state_->queryTabs().size(), tabs + 1);
  EXPECT_FALSE(listed("sales"));
}

TEST_F(AdminServerTest, TheStatusRowShowsTheServersMap) {
  testing::FakeDialogs dialogs;
  // Built on the live connection without being shown.
  RemoteEngineStatusRow row(state_.get(), connection_, &dialogs);
  const EngineStatus& status = connection_->engineStatus();
  ASSERT_FALSE(status.isEmpty());
  // Returns "<hidden>" when the label is missing or its parent container is hidden, so lines that
  // hide themselves can be compared like values.
  const auto shown = [&](const char* label) {
    auto* value = row.findChild<ElidedLabel*>(QString::fromLatin1(label));
    return value && !value->parentWidget()->isHidden() ? value->fullText()
                                                       : QStringLiteral("<hidden>");
  };
  // statusValue gives the map's value, or the fallback when the key is missing or empty, so each
  // expectation matches a sparse map as well as a full one.
  const auto expect = [&](const char* key, const QString& fallback) {
    return statusValue(status, key, fallback);
  };
  EXPECT_EQ(shown("Host"), expect("advertised_host", "127.0.0.1"));
  EXPECT_EQ(shown("TDS"), expect("tds_port", QString::number(server_.tdsPort())));
  EXPECT_EQ(shown("Wire"), expect("wire_port", QString::number(server_.wirePort())));
  EXPECT_EQ(shown("Databases"),
            expect("database_count", QString::number(connection_->databases().size())));
  EXPECT_EQ(shown("Version"), expect("engine_version", "unknown"));
  // Data has no fallback: an empty database_root hides the line.
  EXPECT_EQ(shown("Data"),
            status.value("database_root").isEmpty() ? "<hidden>" : status.value("database_root"));
  // Uptime likewise hides when formattedUptime has nothing to show.
  EXPECT_EQ(shown("Uptime"), formattedUptime(status).value_or("<hidden>"));
  EXPECT_EQ(row.findChild<QLabel*>("EngineState")->text(), shownEngineState(status));
  EXPECT_FALSE(
      row.findChild<QWidget*>("EngineActions")->isHidden());  // the profile has the admin token

  // "Cancel" sends nothing and leaves the status line.
  const QString before = state_->statusMessage();
  // askToRestart only asks; exactly one confirmation is pending and is answered no.
  row.askToRestart();
  ASSERT_EQ(dialogs.pending(), 1);
  dialogs.answer(false);
  // The 300 ms give a restart, had one been sent, time to stop the server or drop the connection
  // before the checks below.
  testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(state_->statusMessage(), before);
  EXPECT_TRUE(server_.running());
  EXPECT_TRUE(connection_->isConnected());
}

TEST_F(AdminServerTest, RefreshEndsWhenEveryReadFails) {
  testing::FakeDialogs dialogs;
  RemoteEngineDetailView view(state_.get(), connection_, &dialogs);
  view.show();
  // The server stops after the view is shown, so every read made by the refresh fails.
  server_.stop();
  // The header's icon button is found by its tool tip and the footer's button by its text; both
  // must exist.
  IconButton* header = nullptr;
  for (IconButton* b : view.findChildren<IconButton*>())
    if (b->toolTip() == "Refresh remote schema") header = b;
  QPushButton* refresh = nullptr;
  for (QPushButton* b : view.findChildren<QPushButton*>())
    if (b->text() == "Refresh") refresh = b;
  ASSERT_TRUE(header && refresh);
  // While the refresh runs, both buttons are disabled. They come back only when the refresh ends,
  // which the wait below requires even though every read fails.
  view.refreshEngine();
  EXPECT_TRUE(view.isRefreshingEngine());
  EXPECT_FALSE(header->isEnabled());
  EXPECT_FALSE(refresh->isEnabled());
  ASSERT_TRUE(runUntil([&] { return !view.isRefreshingEngine(); }));
  EXPECT_TRUE(header->isEnabled());
  EXPECT_TRUE(refresh->isEnabled());
}

TEST_F(AdminServerTest, RestoreThroughTheSheetGivesTheSameRows) {
  // 'a''b' uses SQL's doubled quote, so the stored name holds a quote that the backup and the
  // restore must carry through for the row comparison to pass.
  for (const char* sql :
       {"CREATE DATABASE src", "USE src; CREATE TABLE t (id INT PRIMARY KEY, name NVARCHAR(20))",
        "USE src; INSERT INTO t VALUES (1, 'a''b'), (2, NULL)"}) {
    auto reply = server_.query(QString::fromLatin1(sql));
    ASSERT_FALSE(reply.body.contains("error"))
        << sql << ": " << reply.body["error"].toString().toStdString();
  }
  bool refreshed = false;
  connection_->refreshSchema([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));

  // dir_ comes from the state fixture.
  const QString path = dir_.filePath(QStringLiteral("src.sql"));
  // The backup asks for its save path through fileDialogs_; the test waits for that request,
  // answers with path, and then waits for the backup to settle.
  state_->backupDatabaseSQL(QStringLiteral("src"), connection_);
  ASSERT_TRUE(runUntil([&] { return fileDialogs_.pending() == 1; }));
  fileDialogs_.answer(path);
  ASSERT_TRUE(settled(QString()));
  // On failure, the status line is printed to show what the app reported.
  ASSERT_TRUE(QFile::exists(path)) << state_->statusMessage().toStdString();

  RestoreDatabaseSheet sheet(state_.get(), &fileDialogs_, nullptr, connection_,
                             QStringLiteral("src"));
  sheet.show();
  // Restore stays disabled until a file is chosen, and Return in the name field without a file
  // leaves the sheet open.
  EXPECT_FALSE(sheet.restoreButton()->isEnabled());
  QTest::keyClick(sheet.nameField(), Qt::Key_Return);  // no file: nothing happens
  EXPECT_TRUE(sheet.isVisible());
  sheet.chooseBackupFile();
  ASSERT_EQ(fileDialogs_.pending(), 1);
  // The file request carries its own title, checked here.
  EXPECT_EQ(fileDialogs_.requests().last().request.title, "Choose MarlixSQL SQL Backup");
  fileDialogs_.answer(path);
  EXPECT_EQ(sheet.selectedFile(), path);
  sheet.chooseBackupFile();
  // nullopt stands for a cancelled file dialog; the earlier path remains selected.
  fileDialogs_.answer(std::nullopt);  // cancelled: the choice stands
  EXPECT_EQ(sheet.selectedFile(), path);
  sheet.nameField()->setText(QStringLiteral("copy"));
  ASSERT_TRUE(sheet.restoreButton()->isEnabled());
  sheet.restoreButton()->click();
  EXPECT_FALSE(sheet.isVisible());
  ASSERT_TRUE(settled(QString()));
  // The JSON arrays must match in values and order; the size check rules out both sides being
  // empty.
  EXPECT_EQ(rows("USE copy; SELECT id, name FROM t ORDER BY id"),
            rows("USE src; SELECT id, name FROM t ORDER BY id"));
  EXPECT_EQ(rows("USE copy; SELECT id, name FROM t ORDER BY id").size(), 2);
}

// A restore whose drop option would drop tables the target holds asks
// first, naming the database and the count; Cancel sends nothing and keeps
// the sheet. A target without tables, or the option off, asks nothing.
TEST_F(AdminServerTest, ARestoreThatWouldDropTablesAsksFirst) {
  // full has two tables with a row in a, bare has none, and one has a single table; these set the
  // count and the singular or plural wording in the confirmation.
  for (const char* sql :
       {"CREATE DATABASE full", "USE full; CREATE TABLE a (id INT)",
        "USE full; CREATE TABLE b (id INT)", "USE full; INSERT INTO a VALUES (1)",
        "CREATE DATABASE bare", "CREATE DATABASE one", "USE one; CREATE TABLE a (id INT)"})
    ASSERT_FALSE(server_.query(QString::fromLatin1(sql)).body.contains("error")) << sql;
  bool refreshed = false;
  connection_->refreshSchema([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));
  // A minimal backup file is written directly, because only the confirmation before the restore,
  // and the drop after it, are checked.
  const QString path = dir_.filePath(QStringLiteral("hello.sql"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("SELECT 1 AS hello;\n");
  file.close();

  // An empty title means no confirmation is expected; drops and action then keep their empty
  // defaults.
  struct Case {
    const char* target;
    bool dropOption;
    const char* title;  // of the confirmation; empty: none asked
    const char* drops = "";
    const char* action = "";
  };
  // " full " checks that the target is trimmed for the table count and in the message, "one"
  // checks the singular wording, and new_one names a database that does not exist and, like bare,
  // asks nothing.
  const Case cases[] = {
      {"full", true, "Drop 2 tables in full?", "drops its 2 tables with every row in them",
       "Drop Tables and Restore"},
      {" full ", true, "Drop 2 tables in full?", "drops its 2 tables with every row in them",
       "Drop Tables and Restore"},
      {"one", true, "Drop 1 table in one?", "drops its 1 table with every row in it",
       "Drop Table and Restore"},
      {"full", false, ""},
      {"bare", true, ""},
      {"new_one", true, ""},
  };
  // Each case gets fresh confirmation dialogs and a fresh sheet; fileDialogs_ is shared across the
  // cases.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.target) + (k.dropOption ? " with" : " without") + " the drop");
    testing::FakeDialogs dialogs;
    RestoreDatabaseSheet sheet(state_.get(), &fileDialogs_, &dialogs, connection_,
                               QString::fromLatin1(k.target));
    sheet.show();
    sheet.chooseBackupFile();
    fileDialogs_.answer(path);
    sheet.replaceBox()->setChecked(k.dropOption);
    const qsizetype tabs = state_->queryTabs().size();
    sheet.restoreButton()->click();
    // Tests for an empty title by its first character.
    if (*k.title == 0) {
      EXPECT_TRUE(dialogs.confirmations().isEmpty());
      EXPECT_FALSE(sheet.isVisible());
      // Cases without a confirmation do run the restore, so the loop waits for it before the next
      // case.
      ASSERT_TRUE(settled(QString()));
      continue;
    }
    ASSERT_EQ(dialogs.pending(), 1);
    const Confirmation asked = dialogs.confirmations().first();
    EXPECT_EQ(asked.title, QString::fromLatin1(k.title));
    EXPECT_TRUE(asked.message.startsWith(
        QStringLiteral("Restoring into %1 ").arg(QString::fromLatin1(k.target).trimmed())))
        << asked.message.toStdString();
    EXPECT_TRUE(asked.message.contains(QLatin1String(k.drops))) << asked.message.toStdString();
    EXPECT_EQ(asked.action, QLatin1String(k.action));
    // Cancel: nothing sent, the sheet stays for another choice.
    dialogs.answer(false);
    testing::runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(state_->queryTabs().size(), tabs);
    // full's row in table a survives every cancelled case, and also the case where the drop option
    // is off.
    EXPECT_EQ(rows("USE full; SELECT id FROM a").size(), 1);
  }
  // Confirmed, the restore runs and drops them.
  testing::FakeDialogs dialogs;
  RestoreDatabaseSheet sheet(state_.get(), &fileDialogs_, &dialogs, connection_,
                             QStringLiteral("full"));
  sheet.show();
  sheet.chooseBackupFile();
  fileDialogs_.answer(path);
  sheet.restoreButton()->click();
  // The answer must report success, and the sheet closes only after this confirmation.
  ASSERT_TRUE(dialogs.answer(true));
  EXPECT_FALSE(sheet.isVisible());
  ASSERT_TRUE(settled(QString()));
  // Each table must now be gone, so a query on it returns an error.
  for (const char* table : {"a", "b"})
    EXPECT_TRUE(
        server_.query(QStringLiteral("USE full; SELECT * FROM ") + table).body.contains("error"))
        << table << " was not dropped";
}

// Returns the first push button whose text matches exactly, or nullptr; callers dereference the
// result directly.
QPushButton* buttonNamed(const QWidget& view, const QString& text) {
  for (QPushButton* b : view.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

TEST_F(AdminServerTest, SecurityAuditTakesTheFilterAsTyped) {
  // Some audit lines: a login made and dropped, and failed sign-ins.
  for (const char* sql : {"CREATE LOGIN nobody WITH PASSWORD = 'Xq7!vLp#29zK'",
                          "CREATE LOGIN other WITH PASSWORD = 'Xq7!vLp#29zK'"}) {
    auto reply = server_.query(QString::fromLatin1(sql));
    ASSERT_FALSE(reply.body.contains("error"))
        << sql << ": " << reply.body["error"].toString().toStdString();
  }
  // A sign-in with a wrong password for nobody, sent directly to the server, adds a failed sign-in
  // line.
  server_.request({{"sql", "SELECT 1"}, {"username", "nobody"}, {"password", "wrong"}});
  testing::FakeDialogs dialogs;
  RemoteEngineDetailView view(state_.get(), connection_, &dialogs);
  view.show();
  // Types the filter, clicks Security Audit, waits, and returns the rows of the active tab's last
  // result, or no rows.
  const auto audit = [&](const QString& filter) {
    view.auditFilterField()->setText(filter);
    buttonNamed(view, "Security Audit")->click();
    EXPECT_TRUE(settled(QString()));
    const QueryTabPtr tab = state_->activeTab();
    return tab && !tab->results().isEmpty() ? tab->results().last().rows : ResultRows();
  };
  const ResultRows all = audit(QString());
  // The filter is typed in upper case, and every matching row contains nobody in any case. Fewer
  // rows than the unfiltered audit show that the filter was applied.
  const ResultRows filtered = audit(QStringLiteral("NOBODY"));
  ASSERT_FALSE(filtered.isEmpty());
  EXPECT_LT(filtered.size(), all.size());
  for (const QStringList& row : filtered)
    EXPECT_TRUE(row.join('\t').contains("nobody", Qt::CaseInsensitive));
}

TEST_F(AdminServerTest, ARestartThatWorkedClosesTheDetailView) {
  testing::FakeDialogs dialogs;
  // Allocated on the heap with WA_DeleteOnClose so that closing deletes it; the QPointer turns
  // null if that happens.
  auto* view = new RemoteEngineDetailView(state_.get(), connection_, &dialogs);
  view->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<RemoteEngineDetailView> guard(view);
  view->open();
  buttonNamed(*view, "Restart")->click();
  ASSERT_EQ(dialogs.pending(), 1);
  dialogs.answer(true);
  ASSERT_TRUE(runUntil([&] { return !server_.running(); }));
  ASSERT_TRUE(runUntil([&] { return !connection_->isConnected(); }));
  // Either deletion or hiding counts as closing.
  ASSERT_TRUE(runUntil([&] { return guard.isNull() || !guard->isVisible(); }));
  // Deleting a null pointer does nothing, so this frees the view only if it still exists.
  delete guard.data();
}

}  // namespace
}  // namespace marlix::app
