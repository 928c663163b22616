// Creating, provisioning and resetting logins with their verification, on
// the real server: the statements it received (audit.log), the status line,
// the errors, the lists, and that no password is ever logged.
#include "app/state/login_provisioning.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/state/login_fixture.h"

#include <QFile>

namespace marlix::app {
namespace {

using testing::runUntil;

// Accepted by the password rules; kOtherPassword adds an apostrophe and a bracket to exercise
// quoting.
const QString kPassword = QStringLiteral("Strong-Pass-2026!");
const QString kOtherPassword = QStringLiteral("Other'Pass]2026x");

using Outcome = Result<void, ProvisioningFailure>;

// Each helper calls one LoginProvisioning entry point with a null caller object and waits for its
// Done callback.
class LoginProvisioningTest : public testing::LoginServerTest {
 protected:
  using Start = std::function<void(LoginProvisioning::Done)>;

  // Runs an operation to its end; the outcome.
  std::optional<Outcome> await(const Start& start) {
    std::optional<Outcome> outcome;
    // The callback writes into the local optional by reference, and runUntil spins until it is
    // set.
    start([&](Outcome o) { outcome = std::move(o); });
    // EXPECT, so a timeout returns an empty optional, which text() shows as "(no outcome)".
    EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
    return outcome;
  }
  std::optional<Outcome> create(const QString& name, const QString& password, const QString& role,
                                const ConnectionPtr& c) {
    return await([&](LoginProvisioning::Done done) {
      LoginProvisioning::createAndVerifyLogin(*state_, name, password, role, c, nullptr,
                                              std::move(done));
    });
  }
  std::optional<Outcome> provision(const QString& name, const QString& password,
                                   const ConnectionPtr& c,
                                   const QString& role = QStringLiteral("security_admin")) {
    return await([&](LoginProvisioning::Done done) {
      LoginProvisioning::provisionAndVerifyLogin(*state_, name, password, role, c, nullptr,
                                                 std::move(done));
    });
  }
  std::optional<Outcome> reset(const QString& name, const QString& password,
                               const ConnectionPtr& c) {
    return await([&](LoginProvisioning::Done done) {
      LoginProvisioning::resetPasswordAndVerify(*state_, name, password, c, nullptr,
                                                std::move(done));
    });
  }
  std::optional<Outcome> verify(const QString& name, const QString& password,
                                const ConnectionPtr& c) {
    return await([&](LoginProvisioning::Done done) {
      LoginProvisioning::verifyLogin(*state_, name, password, c, nullptr, std::move(done));
    });
  }

  // The login statements the server received for `name`.
  QStringList statementsFor(const QString& name) {
    // Filtered by the unescaped name. section('\t', 2) keeps the third tab-separated field onward,
    // so "a\tb\tCREATE ..." becomes "CREATE ...".
    QStringList lines = auditLines().filter("LOGIN [" + name + "]");
    for (QString& line : lines) line = line.section('\t', 2);
    return lines;
  }
  const ServerLoginObject* listed(const ConnectionPtr& c, const QString& name) {
    // Searches the connection's logins as last loaded, comparing with exact case; null when the
    // name is absent.
    for (const ServerLoginObject& l : c->logins())
      if (l.name == name) return &l;
    return nullptr;
  }
  static QString text(const std::optional<Outcome>& o) {
    // "(no outcome)" marks a wait that timed out, successes read "ok" and failures their error
    // text, so one string comparison covers all three.
    if (!o) return "(no outcome)";
    return *o ? QString("ok") : o->error().text();
  }
};

TEST_F(LoginProvisioningTest, CreateSendsTheRoleOnlyWhenItIsNotTheDefault) {
  ConnectionPtr c = connect();
  // developer needs no ROLE statement: the audit shows only the CREATE, with the password masked
  // as '***'.
  EXPECT_EQ(text(create("dev1", kPassword, "developer", c)), "ok");
  EXPECT_EQ(statementsFor("dev1"), QStringList{"CREATE LOGIN [dev1] WITH PASSWORD = '***'"});
  EXPECT_EQ(state_->statusMessage(), "Created and verified login dev1");
  ASSERT_TRUE(listed(c, "dev1"));
  EXPECT_EQ(listed(c, "dev1")->role, "developer");

  // Trimmed; an apostrophe and a bracket in the password travel quoted.
  EXPECT_EQ(text(create("  reader \n", kOtherPassword, "read_only", c)), "ok");
  // read_only is not the default, so an ALTER ROLE follows the CREATE.
  EXPECT_EQ(statementsFor("reader"), (QStringList{"CREATE LOGIN [reader] WITH PASSWORD = '***'",
                                                  "ALTER LOGIN [reader] ROLE = 'read_only'"}));
  EXPECT_EQ(state_->statusMessage(), "Created and verified login reader");
  ASSERT_TRUE(listed(c, "reader"));
  EXPECT_EQ(listed(c, "reader")->role, "read_only");

  // Again: the server's refusal, the running text stays.
  const auto again = create("reader", kOtherPassword, "read_only", c);
  ASSERT_TRUE(again && !*again);
  ASSERT_TRUE(again->error().provisioningError());
  EXPECT_EQ(again->error().provisioningError()->kind(), LoginProvisioningError::Kind::server);
  EXPECT_EQ(again->error().text(), "login 'reader' already exists");
  // A refusal leaves the status on the running text; only success replaces it.
  EXPECT_EQ(state_->statusMessage(), "Creating login reader...");
}

TEST_F(LoginProvisioningTest, ChecksBeforeAnythingIsSent) {
  ConnectionPtr c = connect();
  auto offline =
      ConnectionPtr::create(QUuid::createUuid(), "off", "127.0.0.1", 1, "sa", "pw", "", "");
  struct Case {
    const char* label;
    std::function<std::optional<Outcome>()> run;
    LoginProvisioningError expected;
    QString status;  // the status line afterwards
  };
  // A name that is blank after trimming counts as missing. Role checks come before the connection
  // check, so the offline connection still reports invalidRole. Validation failures put their text
  // on the status line, while role and connection failures leave "Ready".
  const Case cases[] = {
      {"name", [&] { return create(" ", kPassword, "developer", c); },
       LoginProvisioningError::validation("Login name is required"), "Login name is required"},
      {"reset is not trimmed", [&] { return reset(" a;b", kPassword, c); },
       LoginProvisioningError::validation("Login name contains unsupported characters"),
       "Login name contains unsupported characters"},
      {"eleven characters", [&] { return provision("svc", "Abcdef-1234", c); },
       LoginProvisioningError::validation("Password must be at least 12 characters"),
       "Password must be at least 12 characters"},
      {"symbol", [&] { return create("svc", "Abcdef912345", "developer", c); },
       LoginProvisioningError::validation("Password must contain a symbol"),
       "Password must contain a symbol"},
      {"role case", [&] { return create("svc", kPassword, "Security_Admin", offline); },
       LoginProvisioningError::invalidRole(), "Ready"},
      {"role before connection", [&] { return provision("svc", kPassword, offline, "admin"); },
       LoginProvisioningError::invalidRole(), "Ready"},
      {"no client", [&] { return reset("svc", kPassword, offline); },
       LoginProvisioningError::remoteConnectionRequired(), "Ready"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // Reset for each case, so a case that leaves the status alone shows "Ready".
    state_->setStatusMessage("Ready");
    const auto outcome = k.run();
    ASSERT_TRUE(outcome && !*outcome);
    ASSERT_TRUE(outcome->error().provisioningError());
    EXPECT_EQ(*outcome->error().provisioningError(), k.expected);
    EXPECT_EQ(state_->statusMessage(), k.status);
  }
  EXPECT_EQ(LoginProvisioningError::invalidRole().text(), "Choose a valid server role.");
  EXPECT_EQ(LoginProvisioningError::remoteConnectionRequired().text(),
            "Connect to the remote engine before managing logins.");

  // A TDS port that leaves no wire port is refused before sending.
  c->setPort(65535);
  const auto outcome = create("svc", kPassword, "developer", c);
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(), "Invalid server port 65535");
  // Nothing naming svc reaches audit.log: the port check comes before any statement is sent.
  EXPECT_TRUE(statementsFor("svc").isEmpty());
}

TEST_F(LoginProvisioningTest, ProvisionRepairsAListedLoginAndCreatesAnUnlistedOne) {
  serverRun("CREATE LOGIN [Tessaly_API] WITH PASSWORD = 'Tessaly-Old-2026!'");
  serverRun("ALTER LOGIN [Tessaly_API] DISABLE");
  serverRun("ALTER LOGIN [Tessaly_API] ROLE = 'read_only'");
  ConnectionPtr c = connect();
  ASSERT_TRUE(listed(c, "Tessaly_API"));

  // The listed login was created in mixed case. The trimmed lower-case name still takes the ALTER
  // path, and the statements carry the name as given.
  EXPECT_EQ(text(provision("  tessaly_api  ", kPassword, c)), "ok");
  EXPECT_EQ(statementsFor("tessaly_api"),
            (QStringList{"ALTER LOGIN [tessaly_api] WITH PASSWORD = '***'",
                         "ALTER LOGIN [tessaly_api] ENABLE", "ALTER LOGIN [tessaly_api] UNLOCK",
                         "ALTER LOGIN [tessaly_api] ROLE = 'security_admin'"}));
  EXPECT_EQ(state_->statusMessage(), "Provisioned and verified login tessaly_api");
  // Found under the created spelling: the server applied the lower-case statements to that login,
  // which is now enabled with the new role.
  const ServerLoginObject* l = listed(c, "Tessaly_API");
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->isDisabled);
  EXPECT_EQ(l->role, "security_admin");

  // The same password again: the server's "used recently" is tolerated. The
  // refused ALTER is logged with every quoted text masked, its login's name
  // too, so only the three that ran name the login.
  EXPECT_EQ(text(provision("tessaly_api", kPassword, c)), "ok");
  // 7 is the first run's 4 plus 3 from this run; the refused password ALTER is masked down to its
  // name, so it doesn't match.
  EXPECT_EQ(statementsFor("tessaly_api").size(), 7);
  // ... but not by a reset.
  state_->setStatusMessage("Ready");
  // Reset does not tolerate reuse, and the refusal leaves the running text on the status line.
  const auto reused = reset("tessaly_api", kPassword, c);
  ASSERT_TRUE(reused && !*reused);
  EXPECT_TRUE(reused->error().text().contains("password was used recently", Qt::CaseInsensitive));
  EXPECT_EQ(state_->statusMessage(), "Resetting password for tessaly_api...");

  // Unlisted: CREATE, and every role statement, developer too.
  EXPECT_EQ(text(provision("svc", kPassword, c, "developer")), "ok");
  // Provisioning sends ENABLE, UNLOCK and ROLE even for developer, unlike create.
  EXPECT_EQ(statementsFor("svc"),
            (QStringList{"CREATE LOGIN [svc] WITH PASSWORD = '***'", "ALTER LOGIN [svc] ENABLE",
                         "ALTER LOGIN [svc] UNLOCK", "ALTER LOGIN [svc] ROLE = 'developer'"}));
  // On the server but not in the list as last loaded: CREATE fails.
  serverRun("CREATE LOGIN [hidden] WITH PASSWORD = 'Hidden-Pass-2026!'");
  // The list on c was loaded before "hidden" existed, so provisioning picks CREATE and gets the
  // server's duplicate refusal.
  const auto hidden = provision("hidden", kPassword, c);
  ASSERT_TRUE(hidden && !*hidden);
  EXPECT_EQ(hidden->error().text(), "login 'hidden' already exists");

  // Reset: a new password and UNLOCK only.
  EXPECT_EQ(text(reset("svc", kOtherPassword, c)), "ok");
  // mid(4) skips the four provisioning lines; reset adds only the password ALTER and UNLOCK, with
  // no ENABLE or ROLE.
  EXPECT_EQ(statementsFor("svc").mid(4),
            (QStringList{"ALTER LOGIN [svc] WITH PASSWORD = '***'", "ALTER LOGIN [svc] UNLOCK"}));
  EXPECT_EQ(state_->statusMessage(), "Reset and verified login svc");
}

TEST_F(LoginProvisioningTest, FailedVerificationKeepsTheLoginAndTheOldLists) {
  ConnectionPtr c = connect();
  EXPECT_EQ(text(create("alice", kPassword, "developer", c)), "ok");

  // The server refuses the login: the reset is saved, the verification fails.
  serverRun("ALTER LOGIN [alice] DISABLE");
  // Disabled on the server behind the list's back: the new password is saved, then the verifying
  // sign-in is refused.
  const auto disabled = reset("alice", kOtherPassword, c);
  ASSERT_TRUE(disabled && !*disabled);
  EXPECT_EQ(
      disabled->error().text(),
      "Login was saved, but verification failed for alice: invalid MarlixSQL username or password");
  EXPECT_EQ(state_->statusMessage(), "Resetting password for alice...");
  ASSERT_TRUE(listed(c, "alice"));
  // A failure leaves the lists as last loaded, so the login still reads as enabled.
  EXPECT_FALSE(listed(c, "alice")->isDisabled);  // not reloaded
  // Re-enabled so the lockout steps below sign in against an enabled login.
  serverRun("ALTER LOGIN [alice] ENABLE");

  // A wrong password, five times: the server locks the login.
  for (int i = 0; i < 5; ++i) {
    // Each wrong sign-in gets the same saved-but-unverified text.
    const auto wrong = verify("alice", kPassword, c);
    ASSERT_TRUE(wrong && !*wrong);
    EXPECT_EQ(wrong->error().text(),
              "Login was saved, but verification failed for alice: invalid MarlixSQL username or "
              "password");
  }
  bool locked = false;
  for (const QStringList& row : serverRows(".logins"))
    if (row.value(0) == "alice") locked = row.value(8).toLongLong() > 0;
  EXPECT_TRUE(locked);
  // After the lockout the right password fails too.
  EXPECT_FALSE(*verify("alice", kOtherPassword, c));  // locked now, whatever the password

  // A port nothing listens on: the client's own error, unchanged.
  c->setWireTimeouts({std::chrono::milliseconds(500), std::chrono::milliseconds(500),
                      std::chrono::milliseconds(500), std::chrono::milliseconds(500),
                      std::chrono::milliseconds(50)});
  const testing::ClosedPortPair closed;
  c->setPort(closed.port());
  const auto unreachable = verify("alice", kOtherPassword, c);
  ASSERT_TRUE(unreachable && !*unreachable);
  // A network failure surfaces as netError rather than as a provisioning error.
  EXPECT_TRUE(unreachable->error().netError()) << unreachable->error().text().toStdString();
}

TEST_F(LoginProvisioningTest, NoPasswordIsEverLoggedOrShown) {
  ConnectionPtr c = connect("");  // without the admin token too
  QStringList statuses;
  // Records every status text the operations show, since the final one alone would hide the
  // earlier texts.
  QObject::connect(state_.get(), &AppState::statusMessageChanged,
                   [&] { statuses.append(state_->statusMessage()); });
  EXPECT_EQ(text(create("alice", kPassword, "read_only", c)), "ok");
  EXPECT_EQ(text(provision("svc", kOtherPassword, c)), "ok");
  EXPECT_EQ(text(reset("svc", kPassword, c)), "ok");
  // Verification with the superseded password fails, and its messages go into the search too.
  EXPECT_FALSE(*verify("svc", kOtherPassword, c));
  EXPECT_TRUE(state_->queryTabs().size() <= 1);  // no tab of its own
  EXPECT_TRUE(state_->queryHistory().isEmpty());
  // The audit logs, the status texts and the server's standard output and error are searched
  // together.
  const QString all = (auditLines() + securityAuditLines() + statuses).join('\n') +
                      server_.stderrText() + server_.stdoutText();
  // Guards against a vacuous pass: the audit log must hold lines for the search to mean anything.
  EXPECT_FALSE(auditLines().isEmpty());
  // The doubled-apostrophe form is how kOtherPassword would appear quoted inside a statement.
  for (const QString& secret : {kPassword, kOtherPassword, QString("Other''Pass]2026x")}) {
    EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
  }
}

TEST_F(LoginProvisioningTest, TheCallerThatIsGoneHearsNothing) {
  ConnectionPtr c = connect();
  auto caller = std::make_unique<QObject>();
  bool called = false;
  // A non-null caller: destroying it before the end keeps Done from being called.
  LoginProvisioning::createAndVerifyLogin(*state_, "gone", kPassword, "developer", c, caller.get(),
                                          [&](Outcome) { called = true; });
  caller.reset();
  // The operation still runs to its end.
  ASSERT_TRUE(
      runUntil([&] { return state_->statusMessage() == "Created and verified login gone"; }));
  // Gives any late callback time to arrive before checking that it never ran.
  testing::runFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace marlix::app
