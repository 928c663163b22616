// The login, role and permission operations: their input checks and
// statements, and their runs against the real server with and without an
// admin token: tab, status line, history and the reloaded lists.
#include "app/state/login_management.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/state/login_fixture.h"

#include <functional>

namespace marlix::app {
namespace {

using testing::runUntil;

using Operation = std::function<void(AppState&, const ConnectionPtr&)>;

// Each factory captures its arguments by value into an Operation, so the case tables below can
// hold a call and run it later against any state and connection; the arguments reach
// LoginManagement in the order given.
Operation dropLogin(const QString& login) {
  return [=](AppState& s, const ConnectionPtr& c) { LoginManagement::dropLogin(s, login, c); };
}
Operation setLoginRole(const QString& role, const QString& login) {
  return [=](AppState& s, const ConnectionPtr& c) {
    LoginManagement::setLoginRole(s, role, login, c);
  };
}
Operation setDatabaseRole(const QString& role, const QString& login, const QString& db) {
  return [=](AppState& s, const ConnectionPtr& c) {
    LoginManagement::setDatabaseRole(s, role, login, db, c);
  };
}
Operation setObjectPermission(const QString& state, const QString& permission, const QString& db,
                              const QString& object, const QString& login) {
  return [=](AppState& s, const ConnectionPtr& c) {
    LoginManagement::setObjectPermission(s, state, permission, db, object, login, c);
  };
}
Operation enableLogin(const QString& login) {
  return [=](AppState& s, const ConnectionPtr& c) { LoginManagement::enableLogin(s, login, c); };
}
Operation disableLogin(const QString& login) {
  return [=](AppState& s, const ConnectionPtr& c) { LoginManagement::disableLogin(s, login, c); };
}
Operation unlockLogin(const QString& login) {
  return [=](AppState& s, const ConnectionPtr& c) { LoginManagement::unlockLogin(s, login, c); };
}

class LoginManagementTest : public testing::LoginServerTest {
 protected:
  // Runs `op` and waits for its final status text (anything but the running one).
  void runAndWait(const Operation& op, const ConnectionPtr& c) {
    // The tab count before the call lets the next check require exactly one new tab for each
    // accepted operation.
    const qsizetype tabs = state_->queryTabs().size();
    op(*state_, c);
    ASSERT_EQ(state_->queryTabs().size(), tabs + 1);
    // Right after the call the status holds the running text, such as "Drop Login..."; waiting for
    // any other text covers success, refusal and failure alike.
    const QString running = state_->statusMessage();
    ASSERT_TRUE(running.endsWith("...")) << running.toStdString();
    // A fatal failure in this helper returns only from runAndWait, so the calling test keeps going
    // and its later checks fail too.
    ASSERT_TRUE(runUntil([&] { return state_->statusMessage() != running; }));
  }
};

TEST_F(LoginManagementTest, ChecksInputsThenOpensATabWithTheStatement) {
  // Never connected and holding no wire client, so every accepted input ends on the request-failed
  // path without reaching a server.
  auto offline =
      ConnectionPtr::create(QUuid::createUuid(), "off", "127.0.0.1", 1, "sa", "pw", "", "");
  struct Case {
    const char* label;
    Operation op;
    QString refusal;  // the status text of a refused input, or empty
    QString title;    // else the tab
    QString statement;
  };
  const QString invalidLogin = "Invalid login name";
  // Refused: empty, ".", "..", slash, backslash, semicolon and line feed; accepted as given: one
  // space, tab and carriage return. A "]" is doubled inside the brackets, so "a]b" becomes [a]]b].
  // Role, database role, state and permission match only their exact case; the object name is
  // trimmed, the login name is not, and the database is checked before the object.
  const Case cases[] = {
      {"empty", dropLogin(""), invalidLogin, {}, {}},
      {"one space", dropLogin(" "), {}, "Drop Login", "DROP LOGIN [ ]"},
      {".", dropLogin("."), invalidLogin, {}, {}},
      {"..", dropLogin(".."), invalidLogin, {}, {}},
      {"slash", dropLogin("a/b"), invalidLogin, {}, {}},
      {"backslash", dropLogin("a\\b"), invalidLogin, {}, {}},
      {"semicolon: the fixed text", dropLogin("a;b"), invalidLogin, {}, {}},
      {"tab", disableLogin("a\tb"), {}, "Disable Login", "ALTER LOGIN [a\tb] DISABLE"},
      {"carriage return", enableLogin("a\rb"), {}, "Enable Login", "ALTER LOGIN [a\rb] ENABLE"},
      {"line feed", unlockLogin("a\nb"), invalidLogin, {}, {}},
      {"bracket", dropLogin("a]b"), {}, "Drop Login", "DROP LOGIN [a]]b]"},
      {"role Developer", setLoginRole("Developer", "alice"), "Invalid login role", {}, {}},
      {"role developer",
       setLoginRole("developer", "a]b"),
       {},
       "Set Login Role",
       "ALTER LOGIN [a]]b] ROLE = 'developer'"},
      {"role of a bad name", setLoginRole("Developer", ""), invalidLogin, {}, {}},
      {"database role",
       setDatabaseRole("db_owner", "alice", "sales"),
       {},
       "Set Database Role",
       "ALTER DATABASE [sales] ROLE db_owner FOR LOGIN [alice]"},
      {"database name",
       setDatabaseRole("db_owner", "alice", "a;b"),
       "Invalid database name",
       {},
       {}},
      {"database role case",
       setDatabaseRole("DB_OWNER", "alice", "sales"),
       "Invalid database role",
       {},
       {}},
      {"object trimmed",
       setObjectPermission("GRANT", "SELECT", "sales", "  orders\n", "alice"),
       {},
       "Set Object Permission",
       "ALTER DATABASE [sales] GRANT SELECT ON [orders] TO [alice]"},
      {"login not trimmed",
       setObjectPermission("GRANT", "SELECT", "sales", "orders", "  orders\n"),
       invalidLogin,
       {},
       {}},
      {"database before object",
       setObjectPermission("GRANT", "SELECT", "", "", "alice"),
       "Invalid database name",
       {},
       {}},
      {"blank object",
       setObjectPermission("GRANT", "SELECT", "sales", " \t", "alice"),
       "Invalid object name",
       {},
       {}},
      {"state",
       setObjectPermission("grant", "SELECT", "sales", "orders", "alice"),
       "Invalid permission state",
       {},
       {}},
      {"permission",
       setObjectPermission("DENY", "select", "sales", "orders", "alice"),
       "Invalid object permission",
       {},
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // Reset for each case, so a refusal is read from this case's own status text and not from the
    // previous case's.
    state_->setStatusMessage("Ready");
    const qsizetype tabs = state_->queryTabs().size();
    const qsizetype history = state_->queryHistory().size();
    k.op(*state_, offline);
    if (!k.refusal.isEmpty()) {
      EXPECT_EQ(state_->statusMessage(), k.refusal);
      EXPECT_EQ(state_->queryTabs().size(), tabs);
      // Lets queued events run, so a history entry added later by a refused input would still be
      // caught.
      testing::runFor(std::chrono::milliseconds(20));
      EXPECT_EQ(state_->queryHistory().size(), history);
      continue;
    }
    // An accepted input opens the tab, makes it active, leaves its database unset and shows the
    // title followed by "...".
    ASSERT_EQ(state_->queryTabs().size(), tabs + 1);
    QueryTabPtr tab = state_->queryTabs().last();
    EXPECT_EQ(state_->activeTabID(), tab->id());
    EXPECT_EQ(tab->title(), k.title);
    EXPECT_EQ(tab->sql(), k.statement);
    EXPECT_EQ(tab->selectedDatabase(), "");
    EXPECT_EQ(state_->statusMessage(), k.title + "...");
    // No wire client: the request-failed path with the engine's error.
    const QString failed = k.title + " failed: " + EngineClient::EngineError::notLinked().text();
    ASSERT_TRUE(runUntil([&] { return state_->statusMessage() == failed; }));
    EXPECT_EQ(tab->error(), EngineClient::EngineError::notLinked().text());
    EXPECT_TRUE(tab->results().isEmpty());
    // History is newest first: first() is the entry this case added, marked as an error with no
    // rows.
    ASSERT_EQ(state_->queryHistory().size(), history + 1);
    EXPECT_EQ(state_->queryHistory().first().sql, k.statement);
    EXPECT_TRUE(state_->queryHistory().first().isError);
    EXPECT_EQ(state_->queryHistory().first().rowCount, 0);
  }
}

TEST_F(LoginManagementTest, EveryOperationWithAndWithoutAnAdminToken) {
  serverRun("CREATE DATABASE [sales]");
  serverRun("USE [sales]; CREATE TABLE orders (id INT)");
  // Two rounds: first with the admin token, then with an empty token, so the client holds none.
  // The database and table are made once, while the login is made at the start of each round
  // because each round ends by dropping it.
  for (const QString& token : {kAdminToken, QString()}) {
    SCOPED_TRACE(token.isEmpty() ? "without a token" : "with a token");
    serverRun("CREATE LOGIN [alice] WITH PASSWORD = 'Alice-Pass-2026!'");
    ConnectionPtr c = connect(token);
    struct Step {
      Operation op;
      QString statement;
      QString success;
    };
    const Step steps[] = {
        {setLoginRole("read_only", "alice"), "ALTER LOGIN [alice] ROLE = 'read_only'",
         "Updated role for alice"},
        {disableLogin("alice"), "ALTER LOGIN [alice] DISABLE", "Disabled login alice"},
        {enableLogin("alice"), "ALTER LOGIN [alice] ENABLE", "Enabled login alice"},
        {unlockLogin("alice"), "ALTER LOGIN [alice] UNLOCK", "Unlocked login alice"},
        {setDatabaseRole("db_datawriter", "alice", "sales"),
         "ALTER DATABASE [sales] ROLE db_datawriter FOR LOGIN [alice]",
         "Updated database role for alice"},
        {setObjectPermission("GRANT", "SELECT", "sales", "orders", "alice"),
         "ALTER DATABASE [sales] GRANT SELECT ON [orders] TO [alice]",
         "Updated SELECT permission for alice"},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.statement.toStdString());
      // Counted before the step because both rounds send the same statement texts and audit.log
      // keeps the first round's lines.
      const int sentBefore = auditLines().filter(s.statement).size();
      runAndWait(s.op, c);
      QueryTabPtr tab = state_->queryTabs().last();
      // On a mismatch the tab's error text is printed to show why.
      EXPECT_EQ(state_->statusMessage(), s.success) << tab->error().value_or("").toStdString();
      EXPECT_FALSE(tab->error());
      EXPECT_EQ(tab->results().size(), 1);
      const HistoryEntry& h = state_->queryHistory().first();
      EXPECT_EQ(h.sql, s.statement);
      EXPECT_FALSE(h.isError);
      EXPECT_EQ(h.rowCount, 1);  // fixed, whatever the reply counted
      EXPECT_EQ(h.timestamp, clock_.now());
      // Sent once: without a token the client refuses before sending.
      EXPECT_EQ(auditLines().filter(s.statement).size(), sentBefore + 1);
    }
    // The lists were reloaded.
    bool found = false;
    // Assigned, not accumulated: the last listed entry with this name decides, and it must carry
    // the read_only role and be enabled, since DISABLE was followed by ENABLE.
    for (const ServerLoginObject& l : c->logins())
      if (l.name == "alice") found = l.role == "read_only" && !l.isDisabled;
    EXPECT_TRUE(found);
    bool role = false;
    // Accumulated over every entry: any one entry matching the database, login and role passes.
    for (const DatabaseRoleObject& r : c->databaseRoles())
      role = role || (r.database == "sales" && r.loginName == "alice" && r.role == "db_datawriter");
    EXPECT_TRUE(role);
    bool permission = false;
    for (const ObjectPermissionObject& p : c->objectPermissions())
      permission = permission || (p.loginName == "alice" && p.objectName == "orders" &&
                                  p.permission == "SELECT" && p.state == "GRANT");
    EXPECT_TRUE(permission);

    runAndWait(dropLogin("alice"), c);
    EXPECT_EQ(state_->statusMessage(), "Dropped login alice");
    for (const ServerLoginObject& l : c->logins()) EXPECT_NE(l.name, "alice");
    // Her role and permission went with her: the reloaded lists hold none,
    // and the next alice (the next round) starts without them.
    for (const DatabaseRoleObject& r : c->databaseRoles()) EXPECT_NE(r.loginName, "alice");
    for (const ObjectPermissionObject& p : c->objectPermissions()) EXPECT_NE(p.loginName, "alice");
  }
}

TEST_F(LoginManagementTest, ServerRefusalsAndLostConnections) {
  ConnectionPtr c = connect();
  struct Case {
    Operation op;
    QString error;
  };
  const Case cases[] = {
      {dropLogin("sa"), "the sa login cannot be dropped"},
      {disableLogin("sa"), "the sa login cannot be disabled"},
  };
  for (const Case& k : cases) {
    // Removed before each case, so the contains() check below sees only the write made when this
    // case's tab opened.
    settings()->remove(AppState::kSavedTabsKey);
    runAndWait(k.op, c);
    QueryTabPtr tab = state_->queryTabs().last();
    // A server refusal still leaves one result set in the tab, with the refusal's text in its
    // error and an error entry with no rows in history.
    EXPECT_EQ(state_->statusMessage(), "Error");
    EXPECT_TRUE(tab->error().value_or("").contains(k.error))
        << tab->error().value_or("").toStdString();
    EXPECT_EQ(tab->results().size(), 1);
    EXPECT_TRUE(state_->queryHistory().first().isError);
    EXPECT_EQ(state_->queryHistory().first().rowCount, 0);
    // Saved when the tab opened, not again after the refusal.
    EXPECT_TRUE(settings()->contains(AppState::kSavedTabsKey));
  }
  bool saPresent = false;
  // Read straight from the server: the refused drop left the sa login in place.
  for (const QStringList& row : serverRows(".logins"))
    saPresent = saPresent || row.value(0) == "sa";
  EXPECT_TRUE(saPresent);

  // A client that lost its connection.
  c->networkClient()->disconnect();
  // The login named here is never created; the failure comes from the disconnected client, so it
  // arrives on the request-failed path like the offline case.
  runAndWait(unlockLogin("bob"), c);
  EXPECT_EQ(state_->statusMessage(), "Unlock Login failed: Not connected to server");
  EXPECT_EQ(state_->queryTabs().last()->error(), "Not connected to server");
  EXPECT_TRUE(state_->queryTabs().last()->results().isEmpty());
}

TEST_F(LoginManagementTest, HistoryKeepsTheNewestHundred) {
  ConnectionPtr c = connect();
  serverRun("CREATE LOGIN [carol] WITH PASSWORD = 'Carol-Pass-2026!'");
  // Fills history to kHistoryLimit, which is asserted below as 100; newest entries go first, so
  // "SELECT 0" ends up last.
  for (int i = 0; i < AppState::kHistoryLimit; ++i)
    state_->recordHistory(
        {QUuid::createUuid(), QString("SELECT %1").arg(i), clock_.now(), 0, 0, false});
  ASSERT_EQ(state_->queryHistory().size(), 100);
  ASSERT_EQ(state_->queryHistory().last().sql, "SELECT 0");
  runAndWait(disableLogin("carol"), c);  // success
  runAndWait(dropLogin("sa"), c);        // refusal
  // A success and a refusal add one entry each: 102 entries trimmed to 100 drop "SELECT 0" and
  // "SELECT 1", which leaves "SELECT 2" last.
  ASSERT_EQ(state_->queryHistory().size(), 100);
  EXPECT_EQ(state_->queryHistory()[0].sql, "DROP LOGIN [sa]");
  EXPECT_EQ(state_->queryHistory()[1].sql, "ALTER LOGIN [carol] DISABLE");
  EXPECT_EQ(state_->queryHistory().last().sql, "SELECT 2");
}

// Names the server could split or cut reach exactly that login and object.
TEST_F(LoginManagementTest, RolesAndPermissionsReachExactlyTheNamedLogin) {
  serverRun("CREATE DATABASE [sales]");
  // "or]ders" is written [or]]ders]. The table "or" and, below, the logins "a" and "b" exist so
  // that a name cut at a bracket or split at a space would land on a real object or login.
  serverRun("USE [sales]; CREATE TABLE [or]]ders] (id INT); CREATE TABLE [or] (id INT)");
  for (const char* name : {"a]b", "a b", "a", "b"}) {
    QString escaped = QString::fromUtf8(name);
    // Bracket escaping for the setup statements: "a]b" becomes a]]b inside the brackets.
    escaped.replace("]", "]]");
    serverRun("CREATE LOGIN [" + escaped + "] WITH PASSWORD = 'Some-Pass-2026!'");
  }
  ConnectionPtr c = connect();
  for (const QString& login : {QStringLiteral("a]b"), QStringLiteral("a b")}) {
    SCOPED_TRACE(login.toStdString());
    runAndWait(setDatabaseRole("db_datawriter", login, "sales"), c);
    EXPECT_EQ(state_->statusMessage(), "Updated database role for " + login)
        << state_->queryTabs().last()->error().value_or("").toStdString();
    runAndWait(setObjectPermission("DENY", "UPDATE", "sales", "or]ders", login), c);
    EXPECT_EQ(state_->statusMessage(), "Updated UPDATE permission for " + login)
        << state_->queryTabs().last()->error().value_or("").toStdString();
  }
  QStringList roles, permissions;
  for (const QStringList& row : serverRows(".database_roles"))
    roles.append(row.mid(0, 3).join('|'));
  for (const QStringList& row : serverRows(".object_permissions"))
    permissions.append(row.mid(0, 5).join('|'));
  // Sorted so the order in which the server lists its rows does not matter.
  roles.sort();
  permissions.sort();
  // Only the two named logins appear, each with the full object name, and nothing reached "a", "b"
  // or "or".
  EXPECT_EQ(roles, (QStringList{"sales|a b|db_datawriter", "sales|a]b|db_datawriter"}));
  EXPECT_EQ(permissions,
            (QStringList{"sales|a b|or]ders|UPDATE|DENY", "sales|a]b|or]ders|UPDATE|DENY"}));
}

}  // namespace
}  // namespace marlix::app
