// The sidebar's tree rows: the templates, the rows' menus and actions on the
// active tab, and a profile's row against a real server (connect on
// expand, the failure and the retry, deletion while connecting, a server
// gone while connected) and a scripted one (a listing that fails).
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/admin/remote_engine_status_row.h"
#include "app/ui/admin/restore_database_sheet.h"
#include "app/ui/disclosure.h"
#include "app/ui/elided_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/sidebar/column_row.h"
#include "app/ui/sidebar/connection_row.h"
#include "app/ui/sidebar/database_row.h"
#include "app/ui/sidebar/table_row.h"
#include "app/ui/sidebar/tds_server_badge.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/net/listing_peer.h"
#include "tests/app/state/state_fixture.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// Builds an INT column named as given. A true key marks it as the primary key, which is what later
// makes its ColumnRow show the "key.fill" mark.
ColumnObject column(const char* name, bool key = false) {
  ColumnObject c;
  c.name = QString::fromUtf8(name);
  c.dataType = QStringLiteral("INT");
  c.isPrimaryKey = key;
  return c;
}

// Flattens a menu into its entry texts in order, with each separator written as "-", so one list
// comparison checks both the entries and where the separators fall.
QStringList menuTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

// Returns the first action whose text matches exactly, or nullptr. Callers trigger the result
// without checking it, so the text must match a real menu entry character for character.
QAction* menuAction(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// The port is written after a middle dot, e.g. 1433 gives "TDS server · port 1433".
TEST(TDSServerBadge, NamesThePort) {
  EXPECT_EQ(TDSServerBadge::portText(1433), QStringLiteral("TDS server · port 1433"));
}

// The note gives way to the port, shortened with "…" and never cut
// mid-letter; narrower still, the port text is cut at its end, never at its
// start.
TEST(TDSServerBadge, TheNoteShortensWithAnEllipsisAtNarrowWidths) {
  // Each width gets a fresh badge. processEvents lets the fixed width and layout take effect
  // before the elided texts are read.
  for (int width : {120, 180, 200, 220, 300}) {
    // A five-digit port makes the port text as long as it can get, so it is the first thing to
    // need cutting at the narrow widths.
    TDSServerBadge badge(14330);
    badge.setFixedWidth(width);
    badge.show();
    QCoreApplication::processEvents();
    auto* note = badge.findChild<ElidedLabel*>("TDSNote");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->fullText(), "MS SQL compatible");
    const QString shown = note->shownText();
    // At each width the note is either whole, ends in the ellipsis, or is gone entirely at the
    // narrowest widths.
    EXPECT_TRUE(shown == note->fullText() || shown.endsWith(QStringLiteral("\u2026")) ||
                shown.isEmpty())
        << width << " " << shown.toStdString();
    auto* port = badge.findChild<ElidedLabel*>("TDSPort");
    ASSERT_TRUE(port);
    // If the port text is cut, chopped(1) drops the trailing ellipsis and what is left must be a
    // prefix of the full text. That proves the cut is at the end, e.g. "TDS server · po…" is
    // allowed, but "…port 14330" is not.
    EXPECT_TRUE(port->shownText() == port->fullText() ||
                (port->shownText().endsWith(QStringLiteral("\u2026")) &&
                 port->fullText().startsWith(port->shownText().chopped(1))))
        << width << " " << port->shownText().toStdString();
    // From 180 pixels up, only the note may give way and the port text must be whole.
    if (width >= 180) {
      EXPECT_EQ(port->shownText(), port->fullText()) << width;
    }
  }
}

// FakeDialogs records confirmation requests and lets the test answer them, instead of showing a
// modal dialog.
class RowsTest : public testing::StateFixture {
 protected:
  testing::FakeDialogs dialogs_;
};

TEST_F(RowsTest, TableRowWritesTemplatesIntoTheActiveTabOnlyAndShowsTheEyeOnHover) {
  AppState& state = make();
  TableObject table;
  table.name = QStringLiteral("orders");
  table.columns = {column("id", true), column("total")};
  TableRow row(state, QStringLiteral("sales"), table);
  // Its name is in view, whole at the width it asks for.
  row.resize(row.sizeHint());
  row.show();
  // Waiting for visibility lets the layout settle before the elided title is read.
  ASSERT_TRUE(testing::runUntil([&] { return row.isVisible(); }));
  auto* name = row.findChild<ElidedLabel*>("Title");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->shownText(), QStringLiteral("orders"));
  // The menu is parented to the row, so it lives as long as the row and its actions can be
  // triggered afterwards.
  QMenu* menu = row.makeMenu(&row);
  EXPECT_EQ(menuTexts(menu),
            (QStringList{"Browse Top 1000 Rows", "Script SELECT", "Script INSERT"}));

  // With no active tab, a script action must leave every existing tab's SQL exactly as the
  // snapshot taken just below recorded it.
  state.setActiveTabID(std::nullopt);
  const QList<QueryTabPtr> before = state.queryTabs();
  QList<QString> sqlBefore;
  for (const auto& t : before) sqlBefore << t->sql();
  menuAction(menu, "Script SELECT")->trigger();
  for (int i = 0; i < before.size(); ++i) EXPECT_EQ(before[i]->sql(), sqlBefore[i]);

  // Makes sure at least one tab exists so it can be made active.
  if (state.queryTabs().isEmpty()) state.newTab();
  QueryTabPtr tab = state.queryTabs().first();
  state.setActiveTabID(tab->id());
  // The tab's database is deliberately different from the row's database. The expected script
  // carries its own "USE [sales];" and the tab keeps "other", so the template only writes text and
  // neither switches the tab's database nor runs the query.
  tab->setSelectedDatabase(QStringLiteral("other"));
  menuAction(menu, "Script INSERT")->trigger();
  // Columns appear in declaration order, and there is one NULL placeholder for each column.
  EXPECT_EQ(tab->sql(), "USE [sales];\nINSERT INTO [orders] (id, total)\nVALUES (NULL, NULL)");
  EXPECT_EQ(tab->selectedDatabase(), "other");
  EXPECT_FALSE(tab->isExecuting());

  // The eye only while the pointer is over the label.
  row.show();
  // Enter and Leave are sent to the disclosure's label, not the row, because the browse button
  // follows hovering over the label.
  QWidget* label = row.disclosure()->label();
  EXPECT_FALSE(row.browseButton()->isVisible());
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(label, &enter);
  EXPECT_TRUE(row.browseButton()->isVisible());
  EXPECT_EQ(row.browseButton()->toolTip(), "Browse top 1000 rows");
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(label, &leave);
  EXPECT_FALSE(row.browseButton()->isVisible());

  // The columns are built on opening: a cyan key for the primary key.
  row.disclosure()->setOpen(true);
  const auto columns = row.disclosure()->content()->findChildren<ColumnRow*>();
  ASSERT_EQ(columns.size(), 2);
  EXPECT_EQ(columns[0]->findChild<QLabel*>("ColumnMark")->property("symbol").toString(),
            "key.fill");
  EXPECT_EQ(columns[1]->findChild<QLabel*>("ColumnMark")->property("symbol").toString(),
            "circle.fill");
}

TEST_F(RowsTest, DatabaseRowMenuUsesTheDatabaseAndDropsOnlyAfterConfirmation) {
  AppState& state = make();
  DatabaseObject db{QUuid::createUuid(), QStringLiteral("sales"), {}};
  // With no connection the row can only offer to set the database on the active tab.
  DatabaseRow alone(state, db, nullptr, dialogs_);
  EXPECT_EQ(menuTexts(alone.makeMenu(&alone)), QStringList{"Use in Active Query Tab"});

  if (state.queryTabs().isEmpty()) state.newTab();
  QueryTabPtr tab = state.queryTabs().first();
  state.setActiveTabID(tab->id());
  // A fresh menu is built for each trigger. Using the database sets the active tab's selected
  // database to the row's name.
  menuAction(alone.makeMenu(&alone), "Use in Active Query Tab")->trigger();
  EXPECT_EQ(tab->selectedDatabase(), "sales");

  // A profile that is not connected: the drop is asked, and Cancel does nothing.
  auto connection =
      ConnectionPtr::create(QUuid::createUuid(), "p", "127.0.0.1", 1433, "sa", "pw", "", "");
  // With a profile, the backup, restore and drop entries are added, and a separator sets Drop
  // apart.
  DatabaseRow row(state, db, connection, dialogs_);
  QMenu* menu = row.makeMenu(&row);
  EXPECT_EQ(menuTexts(menu), (QStringList{"Use in Active Query Tab", "Back Up Database...",
                                          "Restore SQL Backup...", "-", "Drop Database..."}));
  // The restore sheet opens as a child of the row, prefilled with the database name and with
  // replace checked. Rejecting it closes it without restoring.
  menuAction(menu, "Restore SQL Backup...")->trigger();
  auto* restore = row.findChild<RestoreDatabaseSheet*>();
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(restore->nameField()->text(), "sales");
  EXPECT_TRUE(restore->replaceBox()->isChecked());
  restore->reject();
  // Drop only records a confirmation request. Nothing is dropped until the request is answered.
  menuAction(menu, "Drop Database...")->trigger();
  ASSERT_EQ(dialogs_.confirmations().size(), 1);
  EXPECT_EQ(dialogs_.confirmations()[0].title, "Drop Database?");
  EXPECT_EQ(dialogs_.confirmations()[0].message,
            "This permanently deletes sales and its tables. This cannot be undone.");
  EXPECT_EQ(dialogs_.confirmations()[0].action, "Drop Database");
  // The status message is captured before answering. Cancel (false) must leave it unchanged,
  // showing that no drop started.
  const QString status = state.statusMessage();
  EXPECT_TRUE(dialogs_.answer(false));
  EXPECT_EQ(state.statusMessage(), status);
}

class ConnectionRowTest : public RowsTest {
 protected:
  // Starts a real server with its TDS password set to "pw", matching the password every profile
  // here uses. A non-empty failure string aborts the test.
  void SetUp() override {
    RowsTest::SetUp();
    testing::ServerOptions options;
    options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"}};
    const QString failure = server_.start(options);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  }
  // The app state and its connections are released before the server stops, and the base teardown
  // runs last.
  void TearDown() override {
    state_.reset();
    server_.stop();
    RowsTest::TearDown();
  }
  // The profile has an empty name. A 600 ms connect timeout makes a dead port fail quickly, while
  // replies get 3000 ms.
  ConnectionPtr profile(quint16 port) {
    auto c = ConnectionPtr::create(QUuid::createUuid(), "", "127.0.0.1", port, "sa", "pw", "", "");
    WireTimeouts quick;
    quick.connect = std::chrono::milliseconds(600);
    quick.header = quick.body = quick.send = std::chrono::milliseconds(3000);
    c->setWireTimeouts(quick);
    return c;
  }
  testing::ServerFixture server_;
};

TEST_F(ConnectionRowTest, ExpandingConnectsAndListsBadgeAndDatabases) {
  AppState& state = make();
  ConnectionPtr c = profile(server_.tdsPort());
  state.addConnection(c);
  ConnectionRow row(state, c, dialogs_);
  // With no profile name, the title falls back to host:port.
  EXPECT_EQ(row.findChild<QLabel*>("ConnectionTitle")->text(),
            QStringLiteral("127.0.0.1:%1").arg(server_.tdsPort()));
  // Refresh stays hidden until the row is connected.
  EXPECT_TRUE(row.refreshButton()->isHidden());
  // Expanding starts the connection at once, so isConnecting is already true on the next line,
  // before any event runs.
  row.setExpanded(true);
  EXPECT_TRUE(row.isConnecting());
  EXPECT_NE(row.contents()->findChild<QLabel*>("ConnectingText"), nullptr);
  ASSERT_TRUE(runUntil([&] { return !row.isConnecting(); }));
  ASSERT_TRUE(c->isConnected()) << c->connectionError().value_or("").toStdString();
  // This wait is not asserted; the ASSERT_NE after it is what fails if the badge never appears.
  runUntil([&] { return row.contents()->findChild<TDSServerBadge*>() != nullptr; });
  TDSServerBadge* badge = row.contents()->findChild<TDSServerBadge*>();
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->findChild<QLabel*>("TDSPort")->text(),
            TDSServerBadge::portText(server_.tdsPort()));
  EXPECT_FALSE(row.refreshButton()->isHidden());
  EXPECT_NE(row.contents()->findChild<QLabel*>("NoTablesHint"), nullptr);
  EXPECT_FALSE(row.contents()->findChildren<DatabaseRow*>().isEmpty());
  EXPECT_NE(row.contents()->findChild<RemoteEngineStatusRow*>(), nullptr);
  // The create sheet opens as a child of the row and is rejected so nothing is created.
  row.createDatabase();
  auto* create = row.findChild<CreateDatabaseSheet*>();
  ASSERT_NE(create, nullptr);
  create->reject();

  // A table anywhere hides the hint (after a refresh); collapsing keeps the connection.
  ASSERT_TRUE(server_.query("CREATE TABLE t (id INT PRIMARY KEY)").ok());
  row.refresh();
  EXPECT_TRUE(row.isRefreshing());
  ASSERT_TRUE(runUntil([&] { return !row.isRefreshing(); }));
  runUntil([&] { return row.contents()->findChild<QLabel*>("NoTablesHint") == nullptr; });
  EXPECT_EQ(row.contents()->findChild<QLabel*>("NoTablesHint"), nullptr);
  // Collapsing keeps the connection open, and expanding again does not start a new connection
  // attempt.
  row.setExpanded(false);
  EXPECT_TRUE(c->isConnected());
  row.setExpanded(true);
  EXPECT_FALSE(row.isConnecting());

  QMenu* menu = row.makeMenu(&row);
  EXPECT_EQ(menuTexts(menu),
            (QStringList{"Disconnect", "Create Database", "-", "Delete Connection"}));
  // Disconnect closes the connection and collapses the row. The rebuilt menu then offers "Connect"
  // and no create entry.
  menuAction(menu, "Disconnect")->trigger();
  EXPECT_FALSE(c->isConnected());
  EXPECT_FALSE(row.isExpanded());
  EXPECT_EQ(menuTexts(row.makeMenu(&row)), (QStringList{"Connect", "-", "Delete Connection"}));
}

TEST_F(ConnectionRowTest, AStoppedServerShowsTheErrorAndASecondExpansionRetries) {
  AppState& state = make();
  // The profile points at the port this gives, where the connection attempt is expected to fail
  // within the quick timeouts.
  const testing::ClosedPortPair closed;
  const quint16 port = closed.port();
  ConnectionPtr c = profile(port);
  state.addConnection(c);
  ConnectionRow row(state, c, dialogs_);
  row.setExpanded(true);
  EXPECT_NE(row.contents()->findChild<QLabel*>("ConnectingText"), nullptr);
  ASSERT_TRUE(runUntil([&] { return !row.isConnecting(); }));
  EXPECT_FALSE(c->isConnected());
  // The error label is only built after the attempt ends, so it is waited for, then checked for
  // non-empty text.
  runUntil([&] { return row.contents()->findChild<QLabel*>("ConnectionErrorText") != nullptr; });
  ASSERT_NE(row.contents()->findChild<QLabel*>("ConnectionErrorText"), nullptr);
  EXPECT_FALSE(row.contents()->findChild<QLabel*>("ConnectionErrorText")->text().isEmpty());

  // "Connect" while open and disconnected changes nothing; collapse and open retries.
  menuAction(row.makeMenu(&row), "Connect")->trigger();
  EXPECT_FALSE(row.isConnecting());
  row.setExpanded(false);
  row.setExpanded(true);
  EXPECT_TRUE(row.isConnecting());
  ASSERT_TRUE(runUntil([&] { return !row.isConnecting(); }));
}

// Connected, then the server stops: a refresh says in red that the server
// cannot be reached and why the listing failed, the engine card says
// UNREACHABLE, and the tree keeps what it had. Back up, the first reply to a
// query clears both, as a refresh does.
TEST_F(ConnectionRowTest, AConnectedRowSaysInRedThatTheServerCannotBeReached) {
  AppState& state = make();
  // The database is created before connecting so the first listing already contains "kept".
  ASSERT_TRUE(server_.query("CREATE DATABASE kept").ok());
  ConnectionPtr c = profile(server_.tdsPort());
  state.addConnection(c);
  ConnectionRow row(state, c, dialogs_);
  row.setExpanded(true);
  ASSERT_TRUE(runUntil([&] { return !row.isConnecting(); }));
  ASSERT_TRUE(c->isConnected()) << c->connectionError().value_or("").toStdString();
  // Reads names from the connection's model rather than from the widgets, so the check covers what
  // the tree is built from.
  const auto databaseNames = [&] {
    QStringList out;
    for (const DatabaseObject& d : c->databases()) out << d.name;
    return out;
  };
  const QStringList before = databaseNames();
  ASSERT_TRUE(before.contains("kept"));
  // Returns the text of the first label with that name that is visible within the row, skipping
  // hidden labels left behind by rebuilds. It returns an empty string when there is none.
  const auto text = [&](const char* name) -> QString {
    for (QLabel* label : row.contents()->findChildren<QLabel*>(name))
      if (label->isVisibleTo(&row)) return label->text();
    return QString();
  };
  // Same visible-only lookup for the engine card's state label.
  const auto engineState = [&] {
    for (auto* card : row.contents()->findChildren<RemoteEngineStatusRow*>())
      if (card->isVisibleTo(&row)) return card->findChild<QLabel*>("EngineState")->text();
    return QString();
  };
  EXPECT_EQ(engineState(), "OK");

  server_.stop();
  row.refresh();
  ASSERT_TRUE(runUntil([&] { return !row.isRefreshing(); }));
  ASSERT_TRUE(runUntil([&] { return !text("ServerUnreachableText").isEmpty(); }));
  // The expected message names the server's wire port, not the TDS port the profile dialed.
  EXPECT_TRUE(text("ServerUnreachableText")
                  .startsWith(QStringLiteral("The server at 127.0.0.1:%1 cannot be reached")
                                  .arg(server_.wirePort())))
      << text("ServerUnreachableText").toStdString();
  EXPECT_EQ(engineState(), "UNREACHABLE");
  // A failed refresh neither disconnects the profile nor changes the listed databases.
  EXPECT_TRUE(c->isConnected());
  EXPECT_EQ(databaseNames(), before);

  // The failed listing is kept as the connection's error.
  ASSERT_TRUE(c->connectionError());
  EXPECT_EQ(*c->connectionError(), text("ServerUnreachableText"));

  // restart returns an empty string on success.
  ASSERT_TRUE(server_.restart().isEmpty());
  std::optional<Result<WireResponse, NetError>> reply;
  // The reply is stored in an optional by the callback, with the row as context, and the loop
  // waits until it is filled.
  c->networkClient()->execute("SELECT 1 AS one", &row,
                              [&](Result<WireResponse, NetError> r) { reply = std::move(r); });
  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
  ASSERT_TRUE(*reply) << reply->error().text().toStdString();
  // One successful query reply, with no refresh, is enough to bring the card back to "OK" and
  // clear both red texts and the connection error.
  ASSERT_TRUE(runUntil([&] { return engineState() == "OK"; }));
  EXPECT_TRUE(text("ServerUnreachableText").isEmpty());
  EXPECT_TRUE(text("ConnectionErrorText").isEmpty()) << text("ConnectionErrorText").toStdString();
  EXPECT_FALSE(c->connectionError());

  // A refresh afterwards keeps everything clear and lists the same databases as before.
  row.refresh();
  ASSERT_TRUE(runUntil([&] { return !row.isRefreshing(); }));
  EXPECT_TRUE(text("ServerUnreachableText").isEmpty());
  EXPECT_TRUE(text("ConnectionErrorText").isEmpty());
  EXPECT_FALSE(c->connectionError());
  EXPECT_EQ(databaseNames(), before);
}

// A listing that fails while connected (not for want of a server) is drawn
// in red; the tree keeps what it had, and a listing that reads clears it.
TEST_F(RowsTest, AFailedListingIsDrawnWhileConnected) {
  // The handler captures this flag by reference, so the test can switch the tables listing between
  // failing and succeeding before each refresh.
  bool failTables = false;
  // The scripted peer answers ".health" with ok, ".databases" with "shop", and ".tables" with
  // "orders" or an error. Any other request gets no rows.
  testing::ListingPeer peer([&](const QString& sql) -> QJsonObject {
    if (sql == ".health") return testing::ListingPeer::rows({{"ok"}});
    if (sql == ".databases") return testing::ListingPeer::rows({{"shop"}});
    if (sql.startsWith(".tables") && failTables)
      return testing::ListingPeer::error("the catalog could not be read");
    if (sql.startsWith(".tables")) return testing::ListingPeer::rows({{"orders"}});
    return testing::ListingPeer::rows({});
  });
  ASSERT_TRUE(peer.listen());
  AppState& state = make();
  // The profile is given the port one below the peer's listening port, and the row is still
  // expected to connect to the peer.
  auto c = ConnectionPtr::create(QUuid::createUuid(), "", "127.0.0.1", peer.port() - 1, "sa", "pw",
                                 "", "");
  state.addConnection(c);
  ConnectionRow row(state, c, dialogs_);
  row.setExpanded(true);
  ASSERT_TRUE(runUntil([&] { return !row.isConnecting(); }));
  ASSERT_TRUE(c->isConnected());
  const auto errorText = [&] {
    // Rows replaced by a rebuild are hidden at once and deleted later.
    for (QLabel* label : row.contents()->findChildren<QLabel*>("ConnectionErrorText"))
      if (label->isVisibleTo(&row)) return label->text();
    return QString();
  };
  EXPECT_TRUE(errorText().isEmpty());
  // From the next refresh, the tables listing returns an error while the other requests still
  // succeed.
  failTables = true;
  row.refresh();
  ASSERT_TRUE(runUntil([&] { return !row.isRefreshing(); }));
  ASSERT_TRUE(runUntil([&] { return !errorText().isEmpty(); }));
  EXPECT_EQ(errorText(), "the catalog could not be read");
  // After the failure the model still holds "shop" with its one table, and the database rows stay
  // in place.
  ASSERT_EQ(c->databases().size(), 1);
  EXPECT_EQ(c->databases()[0].tables.size(), 1) << "the tree keeps what it had";
  EXPECT_FALSE(row.contents()->findChildren<DatabaseRow*>().isEmpty());
  // The server answered that listing: a reply to a query says nothing of it.
  bool replied = false;
  // Unlike an unreachable server, this error came from an answering server, so a good query reply
  // must leave the red text in place.
  c->networkClient()->execute("SELECT 1", &row, [&](auto) { replied = true; });
  ASSERT_TRUE(runUntil([&] { return replied; }));
  EXPECT_EQ(errorText(), "the catalog could not be read");
  // With listings succeeding again, a refresh is what clears the error.
  failTables = false;
  row.refresh();
  ASSERT_TRUE(runUntil([&] { return !row.isRefreshing(); }));
  ASSERT_TRUE(runUntil([&] { return errorText().isEmpty(); }));
}

TEST_F(ConnectionRowTest, DeletingTheProfileWhileItConnectsTouchesNothingLater) {
  AppState& state = make();
  ConnectionPtr c = profile(server_.tdsPort());
  state.addConnection(c);
  // The row is allocated on the heap so deleteLater can destroy it. The QPointer turns null once
  // that happens.
  auto* row = new ConnectionRow(state, c, dialogs_);
  QPointer<ConnectionRow> guard(row);
  row->setExpanded(true);
  ASSERT_TRUE(row->isConnecting());
  QMenu* menu = row->makeMenu(row);
  // Deleting the profile while it connects removes it from the state right away.
  menuAction(menu, "Delete Connection")->trigger();
  EXPECT_TRUE(state.connections().isEmpty());
  row->deleteLater();
  // Drops the test's own reference to the connection while the connection attempt may still be in
  // flight.
  c.reset();
  // Spinning the event loop for 300 ms lets the deferred delete run and any pending connect
  // callback arrive. The test passes only if nothing touches the deleted row and the guard is
  // null.
  testing::runFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(guard.isNull());
}

}  // namespace
}  // namespace marlix::app
