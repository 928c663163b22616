// The workspace in the window over a real state object: the toolbar's run
// and cancel, the shortcuts, the database picker, and a run through the
// real server and a held one through a loopback peer.
#include "app/ui/workspace/sql_workspace_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QShortcut>
#include <QTest>
#include <QToolButton>

#include "app/state/app_state.h"
#include "app/ui/elided_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/sidebar/history_row.h"
#include "app/ui/sidebar/object_explorer_view.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"
#include "app/ui/window/application.h"
#include "app/ui/window/main_window.h"
#include "app/ui/workspace/query_tab_bar.h"
#include "app/ui/workspace/query_tab_item.h"
#include "app/ui/workspace/results_grid.h"
#include "app/ui/workspace/results_grid_model.h"
#include "app/ui/workspace/results_view.h"
#include "app/ui/workspace/sql_editor_view.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/harness/write_fault.h"
#include "tests/app/net/listing_peer.h"
#include "tests/app/state/state_fixture.h"

namespace marlix::app {
namespace {

using testing::ListingPeer;
using testing::runUntil;

class WorkspaceTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    configureApplication(*qApp);
  }
  void TearDown() override {
    window_.reset();
    state_.reset();
    StateFixture::TearDown();
  }

  // The window over a fresh state, shown and active.
  void open() {
    make();
    window_ = std::make_unique<MainWindow>(*state_);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  ConnectionPtr connect(quint16 tdsPort, const QString& name = "srv") {
    return connectProfile(tdsPort, "sa", "pw", QString(), name);
  }

  SQLWorkspaceView* view() const { return window_->workspace(); }
  void pressCtrl(Qt::Key key) { QTest::keyClick(view()->editor(), key, Qt::ControlModifier); }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(WorkspaceTest, WithoutAnActiveTabTheHintShowsAndRunDoesNothing) {
  open();
  state_->setActiveTabID(std::nullopt);
  EXPECT_TRUE(view()->findChild<QLabel*>("NoTabHint")->isVisible());
  EXPECT_FALSE(view()->editor()->isVisible());
  EXPECT_EQ(view()->runButton()->text(), QStringLiteral("Execute"));
  EXPECT_EQ(view()->runButton()->toolTip(), QStringLiteral("Execute Query (Ctrl+R)"));
  view()->runButton()->click();
  pressCtrl(Qt::Key_R);
  EXPECT_EQ(state_->statusMessage(), QStringLiteral("Ready"));
  EXPECT_TRUE(state_->queryHistory().isEmpty());

  // Ctrl+T works from anywhere in the window, here the sidebar.
  const qsizetype tabs = state_->queryTabs().size();
  QTest::keyClick(window_->sidebar(), Qt::Key_T, Qt::ControlModifier);
  EXPECT_EQ(state_->queryTabs().size(), tabs + 1);
  EXPECT_TRUE(view()->editor()->isVisible());
}

TEST_F(WorkspaceTest, ARunThroughTheRealServerShowsTheGridAndTheCounts) {
  testing::ServerFixture server;
  testing::ServerOptions options;
  options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}};
  const QString failure = server.start(options);
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  open();
  connect(server.tdsPort());
  QueryTabPtr tab = state_->activeTab();
  // Typed into the editor, the SQL reaches the tab.
  QTest::keyClicks(view()->editor(), "SELECT 3 AS n UNION ALL SELECT 1 UNION ALL SELECT 2");
  EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 3 AS n UNION ALL SELECT 1 UNION ALL SELECT 2"));
  pressCtrl(Qt::Key_R);
  ASSERT_TRUE(runUntil([&] { return !tab->isExecuting() && !tab->results().isEmpty(); }));
  ASSERT_FALSE(tab->error()) << tab->error()->toStdString();
  ResultsView* results = view()->resultsView();
  EXPECT_EQ(results->content(), ResultsView::Content::Grid);
  EXPECT_EQ(results->grid()->model()->rowCount(), 3);
  const QRegularExpression status(QStringLiteral("^\\d+ rows \u00b7 \\d+ms$"));
  EXPECT_TRUE(status.match(view()->statusLabel()->text()).hasMatch())
      << view()->statusLabel()->text().toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ rows$"))
                  .match(results->rowsLabel()->text())
                  .hasMatch());

  // Sorted, then run again: the new result comes unsorted.
  results->grid()->model()->headerClicked(0);
  EXPECT_EQ(results->grid()->model()->cellText(0, 0), QStringLiteral("1"));
  view()->runButton()->click();
  ASSERT_TRUE(runUntil([&] { return !tab->isExecuting() && !tab->results().isEmpty(); }));
  EXPECT_FALSE(results->grid()->model()->sortColumn().has_value());
  EXPECT_EQ(results->grid()->model()->cellText(0, 0), QStringLiteral("3"));

  // A failing statement shows the error view.
  tab->setSql(QStringLiteral("SELEC 1"));
  view()->runButton()->click();
  ASSERT_TRUE(runUntil([&] { return !tab->isExecuting() && tab->error(); }));
  EXPECT_EQ(results->content(), ResultsView::Content::Error);
}

TEST_F(WorkspaceTest, AHeldRunShowsCancelOnlyOnItsTab) {
  ListingPeer peer([](const QString& sql) -> QJsonObject {
    if (sql == ".health") return ListingPeer::rows({{"ok"}});
    if (sql.endsWith("SELECT hold")) return ListingPeer::held();
    return ListingPeer::rows({});
  });
  ASSERT_TRUE(peer.listen());
  open();
  connect(peer.port() - 1);
  QueryTabPtr running = state_->activeTab();
  running->setSql(QStringLiteral("SELECT hold"));
  view()->runButton()->click();
  ASSERT_TRUE(runUntil([&] { return peer.heldCount() == 1; }));
  EXPECT_TRUE(running->isExecuting());
  EXPECT_EQ(view()->runButton()->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(view()->runButton()->toolTip(), QStringLiteral("Cancel Query"));
  EXPECT_EQ(view()->runButton()->palette().color(QPalette::ButtonText), Theme::marlixRed());
  EXPECT_EQ(view()->resultsView()->content(), ResultsView::Content::Executing);
  // Ctrl+R is inert while Cancel shows.
  const qsizetype sent = peer.requests().size();
  pressCtrl(Qt::Key_R);
  testing::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(peer.requests().size(), sent);
  EXPECT_TRUE(running->isExecuting());

  // Another tab is idle and shows Execute; the running one keeps its spinner.
  pressCtrl(Qt::Key_T);
  QueryTabPtr idle = state_->activeTab();
  ASSERT_NE(idle, running);
  EXPECT_EQ(view()->runButton()->text(), QStringLiteral("Execute"));
  EXPECT_TRUE(view()->runShortcut()->isEnabled());
  QueryTabItem* runningItem = view()->tabBar()->item(running->id());
  EXPECT_TRUE(runningItem->spinner()->isVisible());
  EXPECT_FALSE(runningItem->isActive());

  // A rename open on the idle tab survives the other tab's end.
  QueryTabItem* idleItem = view()->tabBar()->item(idle->id());
  idleItem->beginRename();
  idleItem->renameField()->setText(QStringLiteral("half"));
  state_->setActiveTabID(running->id());
  EXPECT_EQ(view()->runButton()->text(), QStringLiteral("Cancel"));
  view()->runButton()->click();
  EXPECT_EQ(state_->statusMessage(), QStringLiteral("Cancelled"));
  EXPECT_FALSE(running->isExecuting());
  EXPECT_EQ(view()->runButton()->text(), QStringLiteral("Execute"));
  EXPECT_FALSE(runningItem->spinner()->isVisible());
  EXPECT_TRUE(idleItem->isRenaming());
  EXPECT_EQ(idleItem->renameField()->text(), QStringLiteral("half"));
  peer.release(ListingPeer::rows({{"late"}}));
}

TEST_F(WorkspaceTest, ThePickerListsTheFirstConnectedProfilesDatabases) {
  testing::ServerFixture server;
  testing::ServerOptions options;
  options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}};
  ASSERT_TRUE(server.start(options).isEmpty());
  ASSERT_FALSE(server.query("CREATE DATABASE [sales]").body.contains("error"));
  ListingPeer empty([](const QString& sql) -> QJsonObject {
    return sql == ".health" ? ListingPeer::rows({{"ok"}}) : ListingPeer::rows({});
  });
  ASSERT_TRUE(empty.listen());
  open();
  QComboBox* picker = view()->databasePicker();
  auto entries = [&] {
    QStringList out;
    for (int i = 0; i < picker->count(); ++i)
      out.append(picker->itemText(i) + u'=' + picker->itemData(i).toString());
    return out;
  };
  EXPECT_FALSE(view()->databasePickerAction()->isVisible());  // nothing connected

  auto listOf = [](const ConnectionPtr& c) {
    QStringList out{"Default="};
    for (const DatabaseObject& db : c->databases()) out.append(db.name + u'=' + db.name);
    return out;
  };
  // Only the first connected profile counts, whatever the others hold.
  ConnectionPtr first = connect(empty.port() - 1, "peer");
  ConnectionPtr second = connect(server.tdsPort(), "real");
  ASSERT_TRUE(view()->databasePickerAction()->isVisible());
  ASSERT_NE(listOf(first), listOf(second));
  EXPECT_EQ(entries(), listOf(first));
  first->disconnect();
  ASSERT_TRUE(view()->databasePickerAction()->isVisible());
  EXPECT_EQ(entries(), listOf(second));
  EXPECT_EQ(picker->currentIndex(), 0);

  // A user's choice stores and saves; "Default" stores the empty text.
  QueryTabPtr tab = state_->activeTab();
  settings()->remove(AppState::kSavedTabsKey);
  emit picker->activated(picker->findData(QStringLiteral("sales")));
  EXPECT_EQ(tab->selectedDatabase(), QStringLiteral("sales"));
  EXPECT_TRUE(settings()->contains(AppState::kSavedTabsKey));
  emit picker->activated(0);
  EXPECT_EQ(tab->selectedDatabase(), QString());

  // A database the list does not hold stays stored through refills.
  tab->setSelectedDatabase(QStringLiteral("ghost"));
  EXPECT_EQ(picker->currentIndex(), -1);
  state_->newTab();
  state_->setActiveTabID(tab->id());
  ASSERT_FALSE(server.query("CREATE DATABASE [later]").body.contains("error"));
  bool reloaded = false;
  second->connect([&] { reloaded = true; });
  ASSERT_TRUE(runUntil([&] { return reloaded; }));
  EXPECT_TRUE(entries().contains(QStringLiteral("later=later")));
  EXPECT_EQ(tab->selectedDatabase(), QStringLiteral("ghost"));
  EXPECT_EQ(picker->currentIndex(), -1);
}

// Another session drops the database a tab ran in: from the window, a run
// in Default still answers, the tab in the dropped database says so in red,
// and the picker then lists only the databases there are (never a made-up
// one from a failed listing).
TEST_F(WorkspaceTest, ADatabaseDroppedUnderTheSessionLeavesThePickerWithRealDatabases) {
  testing::ServerFixture server;
  testing::ServerOptions options;
  options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}};
  ASSERT_TRUE(server.start(options).isEmpty());
  ASSERT_FALSE(server.query("CREATE DATABASE [gone1]").body.contains("error"));
  open();
  connect(server.tdsPort());
  QComboBox* picker = view()->databasePicker();
  auto entries = [&] {
    QStringList out;
    for (int i = 0; i < picker->count(); ++i) out.append(picker->itemText(i));
    return out;
  };
  ASSERT_EQ(entries(), (QStringList{"Default", "default", "gone1"}));
  QueryTabPtr tab = state_->activeTab();
  auto run = [&](const QString& database, const QString& sql) {
    emit picker->activated(database.isEmpty() ? 0 : picker->findData(database));
    tab->setSql(sql);
    tab->setResults({});
    view()->runButton()->click();
    return runUntil([&] { return !tab->isExecuting() && !tab->results().isEmpty(); });
  };
  ASSERT_TRUE(run("gone1", "SELECT 1"));
  ASSERT_FALSE(tab->error()) << tab->error()->toStdString();
  ASSERT_FALSE(server.query("DROP DATABASE [gone1]").body.contains("error"));

  ASSERT_TRUE(run("", "SELECT 40 + 2"));
  EXPECT_FALSE(tab->error()) << tab->error()->toStdString();
  EXPECT_EQ(view()->resultsView()->grid()->model()->cellText(0, 0), "42");

  ASSERT_TRUE(run("gone1", "SELECT 1"));
  EXPECT_TRUE(tab->error());
  EXPECT_EQ(view()->statusLabel()->text(),
            "The database \u201cgone1\u201d of this tab is gone; choose another database for the "
            "tab");
  EXPECT_EQ(view()->statusLabel()->palette().color(QPalette::WindowText), Theme::marlixRed());
  ASSERT_TRUE(runUntil([&] { return !entries().contains("gone1"); }));
  EXPECT_EQ(entries(), (QStringList{"Default", "default"}));
}

// A history entry recalled from the sidebar brings back the user's own text
// and the database it ran in: the picker follows the entry, and run again
// from a tab that was elsewhere it counts the rows of the entry's database.
// An entry whose database is gone leaves the picker as it was and says so;
// one whose text chose its own database leaves the picker alone. The row's
// tooltip shows the user's text and that database, never the USE line.
TEST_F(WorkspaceTest, ARecalledHistoryEntryRunsInTheDatabaseItRanIn) {
  testing::ServerFixture server;
  testing::ServerOptions options;
  options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}};
  ASSERT_TRUE(server.start(options).isEmpty());
  for (const char* sql :
       {"CREATE TABLE t (n INT)", "INSERT INTO t VALUES (1), (2), (3)", "CREATE DATABASE [small]",
        "USE [small]; CREATE TABLE t (n INT)", "USE [small]; INSERT INTO t VALUES (7)",
        "CREATE DATABASE [doomed]", "USE [doomed]; CREATE TABLE t (n INT)",
        "USE [doomed]; INSERT INTO t VALUES (1), (2)"})
    ASSERT_FALSE(server.query(sql).body.contains("error")) << sql;
  open();
  ConnectionPtr connection = connect(server.tdsPort());
  QueryTabPtr tab = state_->activeTab();
  QComboBox* picker = view()->databasePicker();
  ObjectExplorerView* sidebar = window_->sidebar();
  const QString count = QStringLiteral("SELECT COUNT(*) AS n FROM t");
  const QString ownUse = QStringLiteral("USE [small]; SELECT COUNT(*) AS n FROM t");
  auto pick = [&](const QString& database) {
    emit picker->activated(database.isEmpty() ? 0 : picker->findData(database));
    ASSERT_EQ(tab->selectedDatabase(), database);
  };
  auto run = [&]() -> QString {
    tab->setResults({});
    view()->runButton()->click();
    if (!runUntil([&] { return !tab->isExecuting() && !tab->results().isEmpty(); })) return "-";
    if (tab->error()) return *tab->error();
    return view()->resultsView()->grid()->model()->cellText(0, 0);
  };

  // The runs in turn: one whose text chose "small" itself, then in "small",
  // in "doomed" (dropped afterwards) and in Default.
  const struct {
    QString database, sql, rows;
  } runs[] = {{"", ownUse, "1"}, {"small", count, "1"}, {"doomed", count, "2"}, {"", count, "3"}};
  for (const auto& r : runs) {
    pick(r.database);
    tab->setSql(r.sql);
    ASSERT_EQ(run(), r.rows) << r.sql.toStdString();
  }
  ASSERT_FALSE(server.query("DROP DATABASE [doomed]").body.contains("error"));
  bool refreshed = false;
  connection->refreshSchema([&] { refreshed = true; });
  ASSERT_TRUE(runUntil([&] { return refreshed; }));
  ASSERT_EQ(picker->findData(QStringLiteral("doomed")), -1);
  ASSERT_TRUE(runUntil([&] { return sidebar->findChildren<HistoryRow*>().size() == 4; }));

  const struct {
    QString tooltip;  // of the row chosen
    QString before;   // the tab's database when it is chosen
    QString after;    // the picker's after it
    QString sql;      // in the editor
    QString status;   // after choosing it; empty: as it was
    QString rows;     // of the run that follows
  } cases[] = {
      {count + "\n\nDatabase: doomed", "small", "small", count,
       "The database \u201cdoomed\u201d that query ran in is gone; the tab stays in "
       "\u201csmall\u201d",
       "1"},
      {count + "\n\nDatabase: Default", "small", "", count, "", "3"},
      {count + "\n\nDatabase: small", "", "small", count, "", "1"},
      {ownUse, "default", "default", ownUse, "", "1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tooltip.toStdString());
    state_->newTab();
    tab = state_->activeTab();
    tab->setSelectedDatabase(k.before);
    state_->setStatusMessage(QStringLiteral("Ready"));
    HistoryRow* row = nullptr;
    for (HistoryRow* r : sidebar->findChildren<HistoryRow*>())
      if (r->toolTip() == k.tooltip) row = r;
    ASSERT_NE(row, nullptr);
    row->click();
    EXPECT_EQ(view()->editor()->toPlainText(), k.sql);
    EXPECT_EQ(tab->sql(), k.sql);
    EXPECT_EQ(tab->selectedDatabase(), k.after);
    EXPECT_EQ(picker->currentData().toString(), k.after);
    EXPECT_EQ(state_->statusMessage(), k.status.isEmpty() ? QStringLiteral("Ready") : k.status);
    EXPECT_EQ(run(), k.rows);
  }
}

// A failure is shown in the error colour, a success in the usual one: the
// tabs' save after a run on a full disk, and an export that cannot be
// written; the next run on a disk with room reads as done again.
TEST_F(WorkspaceTest, FailedSavesShowInTheStatusLineInTheErrorColour) {
  testing::ServerFixture server;
  testing::ServerOptions options;
  options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}};
  ASSERT_TRUE(server.start(options).isEmpty());
  open();
  connect(server.tdsPort());
  QueryTabPtr tab = state_->activeTab();
  QLabel* status = view()->statusLabel();
  const auto colour = [&] { return status->palette().color(QPalette::WindowText); };
  tab->setSql(QStringLiteral("SELECT 1 AS n"));
  {
    testing::WriteFault full(dir_.path(), ENOSPC);
    view()->runButton()->click();
    ASSERT_TRUE(runUntil([&] { return !tab->isExecuting() && !tab->results().isEmpty(); }));
  }
  EXPECT_EQ(status->text(), QStringLiteral("Could not save the tabs: the disk is full"));
  EXPECT_EQ(colour(), Theme::marlixRed());

  const QString exported = dir_.filePath(QStringLiteral("out/results.csv"));
  ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("out"))));
  {
    testing::WriteFault full(dir_.filePath(QStringLiteral("out")), ENOSPC);
    view()->resultsView()->exportActiveResult(ExportFormat::CSV);
    ASSERT_EQ(fileDialogs_.pending(), 1);
    fileDialogs_.answer(exported);
  }
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("Export failed: ")))
      << status->text().toStdString();
  EXPECT_EQ(colour(), Theme::marlixRed());

  view()->runButton()->click();
  ASSERT_TRUE(runUntil([&] { return !tab->isExecuting() && !tab->results().isEmpty(); }));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ rows \u00b7 \\d+ms$"))
                  .match(status->text())
                  .hasMatch())
      << status->text().toStdString();
  EXPECT_EQ(colour(), Theme::marlixCyan());
}

TEST_F(WorkspaceTest, TheStripFollowsTheTabs) {
  open();
  QueryTabBar* bar = view()->tabBar();
  state_->newTab();
  state_->newTab();
  ASSERT_EQ(bar->items().size(), 3);
  const QList<QueryTabPtr> tabs = state_->queryTabs();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bar->items()[i]->title(), tabs[i]->title());
  EXPECT_TRUE(bar->items()[2]->isActive());
  QTest::mouseClick(bar->items()[0]->titleLabel(), Qt::LeftButton);
  EXPECT_EQ(state_->activeTabID(), tabs[0]->id());

  // Renames: trimmed, blank keeps the title; both save. Escape saves nothing.
  struct Case {
    QString typed;
    int key;
    QString title;
    bool saved;
  };
  const Case cases[] = {
      {"  Sales  ", Qt::Key_Return, "Sales", true},
      {"   ", Qt::Key_Return, "Sales", true},
      {"Other", Qt::Key_Escape, "Sales", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    settings()->remove(AppState::kSavedTabsKey);
    QueryTabItem* item = bar->item(tabs[1]->id());
    QTest::mouseDClick(item->titleLabel(), Qt::LeftButton);
    ASSERT_TRUE(item->isRenaming());
    item->renameField()->setText(c.typed);
    QTest::keyClick(item->renameField(), static_cast<Qt::Key>(c.key));
    EXPECT_EQ(tabs[1]->title(), c.title);
    EXPECT_EQ(item->titleLabel()->text(), c.title);
    EXPECT_EQ(settings()->contains(AppState::kSavedTabsKey), c.saved);
  }

  // A running inactive tab shows the spinner; the cross closes its tab.
  tabs[2]->setIsExecuting(true);
  EXPECT_TRUE(bar->item(tabs[2]->id())->spinner()->isVisible());
  QueryTabItem* second = bar->item(tabs[1]->id());
  second->closeButton()->click();
  ASSERT_EQ(state_->queryTabs().size(), 2);
  ASSERT_TRUE(runUntil([&] { return bar->items().size() == 2; }));
  EXPECT_EQ(bar->item(tabs[1]->id()), nullptr);
}

}  // namespace
}  // namespace marlix::app
