// The logins and permissions sections of the engine detail view: the
// summary's limits and colours, the row actions against the real server
// (names carrying "]"), the drop confirmation, the login refresh with its
// button, the empty state and the five sheets.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/ui/admin/login_row.h"
#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/icon_button.h"
#include "app/ui/theme.h"
#include "tests/app/harness/fake_platform.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/state/login_fixture.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// Returns the first push button with that exact text, or null. Text match is how the view's action
// buttons are found.
QPushButton* buttonNamed(const QWidget& view, const QString& text) {
  for (QPushButton* b : view.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Seven roles and nine permissions feed the summary. It keeps the first six roles, then the first
// eight permissions, in input order.
TEST(PermissionSummary, FirstSixRolesThenFirstEightPermissionsAndOnlyExactDenyIsRed) {
  QList<DatabaseRoleObject> roles;
  for (int i = 1; i <= 7; ++i)
    roles.append({QUuid::createUuid(), "sales", QString("r%1").arg(i), "db_owner"});
  QList<ObjectPermissionObject> permissions;
  // The ninth "DENY" is cut off. Of the eight shown, only the first is exactly "DENY"; lower-case,
  // mixed-case and padded variants all get the open-lock green line.
  const QStringList states = {"DENY",  "deny",   "Deny",  "GRANT", " DENY",
                              "DENY ", "REVOKE", "grant", "DENY"};
  for (int i = 0; i < states.size(); ++i)
    permissions.append({QUuid::createUuid(), "sales", QString("p%1").arg(i), QString("t%1").arg(i),
                        "SELECT", states[i]});

  // Role lines come first, then permission lines.
  const auto lines = RemoteEngineDetailView::permissionSummary(roles, permissions);
  ASSERT_EQ(lines.size(), 6 + 8);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i].symbol, "cylinder");
    EXPECT_EQ(lines[i].colour, Theme::marlixCyan());
    // Role lines read "role · database", with the role's name as the detail.
    EXPECT_EQ(lines[i].text, QString("r%1 \u00b7 sales").arg(i + 1));
    EXPECT_EQ(lines[i].detail, "db_owner");
  }
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(states[i].toStdString());
    const auto& line = lines[6 + i];
    const bool red = states[i] == "DENY";
    EXPECT_EQ(line.symbol, red ? "lock.slash" : "lock.open");
    EXPECT_EQ(line.colour, red ? Theme::marlixRed() : Theme::systemGreen());
    EXPECT_EQ(line.text, QString("p%1 \u00b7 t%1").arg(i));
    // The detail keeps the state text exactly as given, padding and case included, followed by the
    // permission.
    EXPECT_EQ(line.detail, states[i] + " SELECT");
  }
  // Empty inputs produce no lines at all.
  EXPECT_TRUE(RemoteEngineDetailView::permissionSummary({}, {}).isEmpty());
}

class LoginsPanelTest : public testing::LoginServerTest {
 protected:
  LoginRow* rowFor(const RemoteEngineDetailView& view, const QString& name) {
    for (LoginRow* row : view.loginRows())
      if (row->login().name == name) return row;
    return nullptr;
  }
  // The server's own listing of `name`: cells as texts, empty when absent.
  QStringList serverLogin(const QString& name) {
    for (const QStringList& row : serverRows(".logins"))
      if (row.value(0) == name) return row;
    return {};
  }
};

TEST_F(LoginsPanelTest, SevenRolesAndNinePermissionsShowSixAndEight) {
  serverRun("CREATE DATABASE [sales]");
  // Nine tables t1 to t9 give nine permissions below, one more than the summary shows.
  for (int i = 1; i <= 9; ++i) serverRun(QString("USE [sales]; CREATE TABLE t%1 (id INT)").arg(i));
  for (int i = 1; i <= 7; ++i) {
    // Seven logins, each a db_datareader member in sales, give seven role memberships, one more
    // than the summary shows.
    serverRun(QString("CREATE LOGIN [l%1] WITH PASSWORD = 'Panel-Pass-2026!'").arg(i));
    serverRun(QString("ALTER DATABASE [sales] ROLE db_datareader FOR LOGIN [l%1]").arg(i));
  }
  // Odd i grants and even i denies, so t1 is GRANT, t2 DENY, and so on through t9 GRANT.
  for (int i = 1; i <= 9; ++i)
    serverRun(QString("ALTER DATABASE [sales] %1 SELECT ON [t%2] TO [l1]")
                  .arg(i % 2 ? "GRANT" : "DENY")
                  .arg(i));
  ConnectionPtr c = connect();
  ASSERT_EQ(c->databaseRoles().size(), 7);
  ASSERT_EQ(c->objectPermissions().size(), 9);
  testing::FakeDialogs dialogs;
  RemoteEngineDetailView view(state_.get(), c, &dialogs);
  QStringList symbols;
  // Each summary icon is a label carrying its symbol name in a "symbol" property.
  for (QLabel* icon : view.findChildren<QLabel*>("SummarySymbol"))
    symbols.append(icon->property("symbol").toString());
  EXPECT_EQ(symbols.count("cylinder"), 6);
  EXPECT_EQ(symbols.count("lock.open") + symbols.count("lock.slash"), 8);
  EXPECT_FALSE(view.findChild<QLabel*>("NoPermissions"));
  // Eight logins: the seven created here plus one the server listed already.
  EXPECT_EQ(view.findChild<QLabel*>("LoginCount")->text(), "8 server logins");
  EXPECT_EQ(view.loginRows().size(), 8);
}

// A name containing "]" must be quoted with the bracket doubled in each statement, while messages
// show the name unchanged.
TEST_F(LoginsPanelTest, RowActionsSendTheBracketDoubledAndReportTheNameAsTyped) {
  const QString name = "a]b";
  serverRun("CREATE LOGIN [a]]b] WITH PASSWORD = 'Bracket-Pass-2026!'");
  // Five wrong passwords lock it, so the row offers its unlock button.
  for (int i = 0; i < 5; ++i)
    server_.request(QJsonObject{{"sql", ".health"}, {"username", name}, {"password", "wrong"}});
  // A non-empty column 8 shows the server marked the login locked. After unlock, column 7 must
  // read "0".
  ASSERT_FALSE(serverLogin(name).value(8).isEmpty());
  ConnectionPtr c = connect();
  testing::FakeDialogs dialogs;
  RemoteEngineDetailView view(state_.get(), c, &dialogs);

  // A step holds the row action, the statement and title of the query tab it opens, the status on
  // success, and a check on the server's listing.
  struct Step {
    const char* label;
    std::function<void(LoginRow&)> act;
    QString statement, title, success;
    std::function<bool()> serverShows;  // the server's listing after the step
  };
  // The order matters. Unlock needs the lock made above, the toggle button disables and then
  // enables, and drop runs last because the row disappears with it.
  const Step steps[] = {
      {"unlock", [](LoginRow& r) { r.unlockButton()->click(); }, "ALTER LOGIN [a]]b] UNLOCK",
       "Unlock Login", "Unlocked login a]b", [&] { return serverLogin(name).value(7) == "0"; }},
      {"disable", [](LoginRow& r) { r.toggleButton()->click(); }, "ALTER LOGIN [a]]b] DISABLE",
       "Disable Login", "Disabled login a]b", [&] { return serverLogin(name).value(2) == "YES"; }},
      {"enable", [](LoginRow& r) { r.toggleButton()->click(); }, "ALTER LOGIN [a]]b] ENABLE",
       "Enable Login", "Enabled login a]b", [&] { return serverLogin(name).value(2) == "NO"; }},
      {"drop",
       [&](LoginRow& r) {
         // Drop asks first. Exactly one confirmation must be pending, and answering yes lets the
         // statement run.
         r.dropButton()->click();
         ASSERT_EQ(dialogs.pending(), 1);
         EXPECT_EQ(dialogs.confirmations().last().title, "Drop login a]b?");
         EXPECT_EQ(dialogs.confirmations().last().message, "");
         EXPECT_EQ(dialogs.confirmations().last().action, "Drop Login");
         dialogs.answer(true);
       },
       "DROP LOGIN [a]]b]", "Drop Login", "Dropped login a]b",
       [&] { return serverLogin(name).isEmpty(); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    // The row is looked up anew each step because every successful action reloads and rebuilds the
    // rows, so an earlier pointer would be gone.
    LoginRow* row = rowFor(view, name);
    ASSERT_TRUE(row);
    // Each action opens exactly one query tab carrying its statement.
    const qsizetype tabs = state_->queryTabs().size();
    bool reloaded = false;
    // Connected per step and disconnected after it, so reloaded reflects only this step's reload.
    QMetaObject::Connection watch =
        QObject::connect(c.data(), &Connection::loginsChanged, [&] { reloaded = true; });
    step.act(*row);
    ASSERT_EQ(state_->queryTabs().size(), tabs + 1);
    EXPECT_EQ(state_->queryTabs().last()->sql(), step.statement);
    EXPECT_EQ(state_->queryTabs().last()->title(), step.title);
    ASSERT_TRUE(runUntil([&] { return state_->statusMessage() == step.success; }))
        << state_->statusMessage().toStdString();
    EXPECT_TRUE(step.serverShows());
    // The success reloads the lists and the rows with them.
    ASSERT_TRUE(runUntil([&] { return reloaded; }));
    QObject::disconnect(watch);
    // After each step, including the confirmed drop, no login is left pending a drop.
    EXPECT_FALSE(view.loginPendingDrop());
  }
  // Once the drop's reload has run, no row remains for the name.
  EXPECT_FALSE(rowFor(view, name));
}

TEST_F(LoginsPanelTest, AnsweringTheDropWithoutTheActionClearsThePendingLogin) {
  serverRun("CREATE LOGIN [kept] WITH PASSWORD = 'Kept-Pass-2026!'");
  ConnectionPtr c = connect();
  testing::FakeDialogs dialogs;
  RemoteEngineDetailView view(state_.get(), c, &dialogs);
  const qsizetype tabs = state_->queryTabs().size();
  LoginRow* row = rowFor(view, "kept");
  ASSERT_TRUE(row);
  row->dropButton()->click();
  ASSERT_TRUE(view.loginPendingDrop());
  EXPECT_EQ(view.loginPendingDrop()->name, "kept");
  dialogs.answer(false);  // Cancel or any other dismissal
  // The pending login clears synchronously on the answer, before any event loop turn.
  EXPECT_FALSE(view.loginPendingDrop());
  testing::runFor(std::chrono::milliseconds(100));
  // After 100 ms no query tab opened, and the server still lists the login.
  EXPECT_EQ(state_->queryTabs().size(), tabs);
  EXPECT_FALSE(serverLogin("kept").isEmpty());
}

TEST_F(LoginsPanelTest, RefreshButtonWaitsEvenWhenEveryListingFailsAndTheEmptyStateProvisions) {
  ConnectionPtr c = connect();
  testing::FakeDialogs dialogs;
  RemoteEngineDetailView view(state_.get(), c, &dialogs);
  IconButton* refresh = nullptr;
  // The refresh button is found by its tooltip.
  for (IconButton* b : view.findChildren<IconButton*>())
    if (b->toolTip() == "Refresh logins") refresh = b;
  ASSERT_TRUE(refresh);
  EXPECT_FALSE(view.loginRows().isEmpty());

  // The first pass runs with the server up and the second with it stopped. In both, the button
  // stays disabled until the refresh ends, even when every listing fails.
  for (bool serverUp : {true, false}) {
    SCOPED_TRACE(serverUp);
    // The server stops before the click, so every listing of the second refresh fails.
    if (!serverUp) server_.stop();
    refresh->click();
    EXPECT_TRUE(view.isRefreshingLogins());
    EXPECT_FALSE(refresh->isEnabled());
    ASSERT_TRUE(runUntil([&] { return !view.isRefreshingLogins(); }));
    EXPECT_TRUE(refresh->isEnabled());
  }
  // Every listing failed: empty lists, shown as the empty states.
  testing::runFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(view.loginRows().isEmpty());
  EXPECT_EQ(view.findChild<QLabel*>("LoginCount")->text(), "0 server logins");
  ASSERT_TRUE(view.findChild<QLabel*>("NoLogins"));
  EXPECT_EQ(view.findChild<QLabel*>("NoLogins")->text(), "No logins returned by the server");
  EXPECT_TRUE(view.findChild<QLabel*>("NoPermissions"));
  // The empty state offers a provisioning button that opens the service-login sheet.
  QPushButton* provision = buttonNamed(view, "Provision Activation API Login");
  ASSERT_TRUE(provision);
  provision->click();
  ASSERT_TRUE(view.activationAPILoginSheet());
  // "API Login" opens the same sheet, and not a second one while it shows.
  ActivationAPILoginSheet* first = view.activationAPILoginSheet();
  // "API Login" while the sheet shows hands back the same instance rather than opening a second
  // one.
  buttonNamed(view, "API Login")->click();
  EXPECT_EQ(view.activationAPILoginSheet(), first);
  c->disconnect();
}

TEST_F(LoginsPanelTest, EachSheetOpensWindowModalOnceAndClosingFreesIt) {
  serverRun("CREATE LOGIN [erin] WITH PASSWORD = 'Erin-Pass-2026!'");
  ConnectionPtr c = connect();
  testing::FakeDialogs dialogs;
  RemoteEngineDetailView view(state_.get(), c, &dialogs);
  // The view is shown so that its sheets can become visible.
  view.show();
  struct Case {
    const char* label;
    std::function<void()> open;
    std::function<QDialog*()> sheet;
  };
  // Each case pairs the action that opens a sheet with the view's getter for it.
  const Case cases[] = {
      {"create login", [&] { buttonNamed(view, "Create Login")->click(); },
       [&] { return view.createLoginSheet(); }},
      {"reset password", [&] { rowFor(view, "erin")->resetButton()->click(); },
       [&] { return view.passwordSheet(); }},
      {"service login", [&] { buttonNamed(view, "API Login")->click(); },
       [&] { return view.activationAPILoginSheet(); }},
      {"database role", [&] { buttonNamed(view, "Database Role")->click(); },
       [&] { return view.databaseRoleSheet(); }},
      {"object permission", [&] { buttonNamed(view, "Object Permission")->click(); },
       [&] { return view.objectPermissionSheet(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    k.open();
    QDialog* sheet = k.sheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // A second open while the sheet shows returns the same sheet.
    k.open();
    EXPECT_EQ(k.sheet(), sheet);
    // Rejecting clears the getter, and the next open builds a new sheet rather than reusing the
    // closed one.
    sheet->reject();
    EXPECT_FALSE(k.sheet());
    k.open();
    ASSERT_TRUE(k.sheet());
    EXPECT_NE(k.sheet(), sheet);
    k.sheet()->reject();
  }
  // The lambda runs at once: it opens the reset sheet for erin and returns it.
  const auto* reset = [&] {
    rowFor(view, "erin")->resetButton()->click();
    return view.passwordSheet();
  }();
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->mode().kind(), LoginEditorSheet::Mode::Kind::resetPassword);
  EXPECT_EQ(reset->mode().login().name, "erin");
  // The reset sheet is not reported as the create sheet. The create sheet was rejected above, so
  // its getter stays null.
  EXPECT_EQ(view.createLoginSheet(), nullptr);
}

}  // namespace
}  // namespace marlix::app
