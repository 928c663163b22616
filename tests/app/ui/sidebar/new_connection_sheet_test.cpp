// The new-connection sheet: what enables its buttons, the port rule with its
// range, the friendly errors, and the test and add against a real server on
// loopback ports.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>

#include "app/platform/file_secret_store.h"
#include "app/platform/keychain_store.h"
#include "app/platform/paths.h"
#include "app/ui/sidebar/new_connection_sheet.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/harness/server_fixture.h"
#include "tests/app/harness/write_fault.h"
#include "tests/app/state/state_fixture.h"

namespace marlix::app {
namespace {

using testing::runUntil;

const QString kRejected = QStringLiteral(
    "Username or password was rejected. Connect with an admin profile and use Logins > API Login "
    "or Reset Password.");
const QString kUnreachable = QStringLiteral(
    "Server is unreachable. Check the host, TDS port, LAN binding, and local service status.");

// The port field falls back to 1433 when it is empty or has no number ("abc"), and when the number
// does not fit in 64 bits (int64 max + 1). A number outside 1..65534, including int64 max itself,
// gives no port at all.
TEST(NewConnectionRules, PortRuleAndFriendlyErrors) {
  const struct {
    const char* text;
    std::optional<int> port;
  } ports[] = {{"", 1433},
               {"14 33", 1433},
               {"abc", 1433},
               {"+1500", 1500},
               {"1", 1},
               {"65534", 65534},
               {"0", std::nullopt},
               {"65535", std::nullopt},
               {"-5", std::nullopt},
               {"9223372036854775807", std::nullopt},
               {"9223372036854775808", 1433}};
  for (const auto& p : ports)
    EXPECT_EQ(NewConnectionSheet::portFor(QString::fromLatin1(p.text)), p.port) << p.text;

  const struct {
    const char* message;
    QString expected;
  } errors[] = {{"invalid MarlixSQL username or password", kRejected},
                {"LOGIN FAILED for user 'x'", kRejected},
                {"Connection refused", kUnreachable},
                {"Timed out connecting to 10.0.0.1:1434", kUnreachable},
                {"Timed out waiting for server response from h:1", kUnreachable},
                {"Could not connect", kUnreachable},
                {"MarlixSQL health check failed", QStringLiteral("MarlixSQL health check failed")}};
  // Login failures, matched regardless of case, become kRejected; refusals, timeouts and "Could
  // not connect" become kUnreachable. Any other message passes through unchanged.
  for (const auto& e : errors)
    EXPECT_EQ(NewConnectionSheet::friendlyConnectionError(QString::fromLatin1(e.message)),
              e.expected)
        << e.message;
}

class NewConnectionSheetTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    testing::ServerOptions options;
    // The tests below sign in with password "pw" and admin token "admin-secret" because the server
    // is started with exactly these.
    options.environment = {{"MARLIXSQL_TDS_PASSWORD", "pw"},
                           {"MARLIXSQL_ADMIN_TOKEN", "admin-secret"}};
    const QString failure = server_.start(options);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  }
  // The server is stopped and the state released before the base fixture's own teardown runs.
  void TearDown() override {
    server_.stop();
    state_.reset();
    StateFixture::TearDown();
  }
  std::unique_ptr<NewConnectionSheet> sheet(AppState& state) {
    auto s = std::make_unique<NewConnectionSheet>(state);
    // A 600 ms connect timeout keeps the closed-port case, which waits for the connection to fail,
    // short.
    WireTimeouts quick;
    quick.connect = std::chrono::milliseconds(600);
    s->setWireTimeouts(quick);
    return s;
  }
  // Runs the test with these fields and returns the result text.
  QString test(NewConnectionSheet& s, const QString& host, const QString& port,
               const QString& password, const QString& token = {}) {
    s.hostField()->setText(host);
    s.portField()->setText(port);
    s.passwordField()->setText(password);
    s.adminTokenField()->setText(token);
    // Test must be enabled before the click, busy and disabled while it runs, and done before the
    // result is read. An empty string stands for no result.
    EXPECT_TRUE(s.testButton()->isEnabled());
    s.testButton()->click();
    EXPECT_TRUE(s.isTestingConnection());
    EXPECT_FALSE(s.testButton()->isEnabled());
    EXPECT_TRUE(runUntil([&] { return !s.isTestingConnection(); }));
    return s.testResult().value_or(QString());
  }
  testing::ServerFixture server_;
};

// The fields start at localhost, 1433 and sa with no password, so both buttons start disabled. A
// password of only spaces is enough for Connect, but a host or username of only spaces is not.
TEST_F(NewConnectionSheetTest, ButtonsFollowTheFieldsAndThePortRange) {
  AppState& state = make();
  auto s = sheet(state);
  EXPECT_EQ(s->hostField()->text(), "localhost");
  EXPECT_EQ(s->portField()->text(), "1433");
  EXPECT_EQ(s->usernameField()->text(), "sa");
  EXPECT_FALSE(s->testButton()->isEnabled());
  EXPECT_FALSE(s->connectButton()->isEnabled());
  s->passwordField()->setText("  ");
  EXPECT_TRUE(s->connectButton()->isEnabled());
  s->hostField()->setText(" \t");
  EXPECT_FALSE(s->testButton()->isEnabled());
  EXPECT_FALSE(s->connectButton()->isEnabled());
  s->hostField()->setText("localhost");
  s->usernameField()->setText("  ");
  EXPECT_FALSE(s->connectButton()->isEnabled());
  s->usernameField()->setText("sa");
  QLabel* portError = s->findChild<QLabel*>("PortError");
  // Each of these ports is out of range and shows the range error; the next list holds only ports
  // that fall back or parse into range.
  for (const char* text : {"0", "65535", "9223372036854775807", "-1"}) {
    s->portField()->setText(text);
    EXPECT_FALSE(portError->isHidden()) << text;
    EXPECT_EQ(portError->text(), "Port must be between 1 and 65534");
    EXPECT_FALSE(s->testButton()->isEnabled()) << text;
    EXPECT_FALSE(s->connectButton()->isEnabled()) << text;
  }
  for (const char* text : {"", "14 33", "abc", "+1500", "65534"}) {
    s->portField()->setText(text);
    EXPECT_TRUE(portError->isHidden()) << text;
    EXPECT_TRUE(s->connectButton()->isEnabled()) << text;
  }
}

// A successful test names the wire port, not the TDS port that was typed. A wrong admin token
// fails in some other way than unreachable, and a port from ClosedPortPair fails as unreachable.
TEST_F(NewConnectionSheetTest, TestReportsTheWirePortOrTheFriendlyFailure) {
  AppState& state = make();
  auto s = sheet(state);
  const QString port = QString::number(server_.tdsPort());
  const QString wire = QString::number(server_.wirePort());
  // The trimmed host, the wire port; a good admin token passes too.
  EXPECT_EQ(test(*s, " 127.0.0.1 ", port, "pw"), "✓ Wire connection successful on port " + wire);
  EXPECT_EQ(test(*s, "127.0.0.1", port, "pw", "admin-secret"),
            "✓ Wire connection successful on port " + wire);
  EXPECT_EQ(test(*s, "127.0.0.1", port, "wrong"), "Connection failed: " + kRejected);
  const QString refused = test(*s, "127.0.0.1", port, "pw", "not-the-token");
  EXPECT_TRUE(refused.startsWith("Connection failed: ")) << refused.toStdString();
  EXPECT_NE(refused, "Connection failed: " + kUnreachable);
  const testing::ClosedPortPair closed;
  EXPECT_EQ(test(*s, "127.0.0.1", QString::number(closed.port()), "pw"),
            "Connection failed: " + kUnreachable);
  // Nothing was stored by testing.
  EXPECT_TRUE(state.connections().isEmpty());
}

// Cancel stops the test at once and rejects the dialog with no result. The 200 ms run after the
// sheet is destroyed lets a late reply arrive with no sheet left to receive it.
TEST_F(NewConnectionSheetTest, CancelDuringATestDropsItAndAddStoresTheTrimmedProfile) {
  AppState& state = make();
  const int before = static_cast<int>(state.connections().size());
  {
    auto s = sheet(state);
    s->hostField()->setText("127.0.0.1");
    s->portField()->setText(QString::number(server_.tdsPort()));
    s->passwordField()->setText("pw");
    s->testButton()->click();
    ASSERT_TRUE(s->isTestingConnection());
    s->cancelButton()->click();
    EXPECT_FALSE(s->isTestingConnection());
    EXPECT_EQ(s->result(), QDialog::Rejected);
    EXPECT_FALSE(s->testResult());
    s.reset();
    testing::runFor(std::chrono::milliseconds(200));
  }
  auto s = sheet(state);
  s->hostField()->setText("  127.0.0.1 ");
  s->portField()->setText("abc");
  s->passwordField()->setText("pw");
  s->adminTokenField()->setText("tok");
  s->databaseField()->setText("sales");
  s->connectButton()->click();
  EXPECT_EQ(s->result(), QDialog::Accepted);
  ASSERT_EQ(state.connections().size(), before + 1);
  const ConnectionPtr c = state.connections().last();
  EXPECT_EQ(c->name(), "127.0.0.1:abc");
  EXPECT_EQ(c->host(), "127.0.0.1");
  EXPECT_EQ(c->port(), 1433);
  EXPECT_EQ(c->username(), "sa");
  EXPECT_EQ(c->password(), "pw");
  EXPECT_EQ(c->adminToken(), "tok");
  EXPECT_EQ(c->defaultDatabase(), "sales");
  EXPECT_FALSE(c->isConnected());
  EXPECT_FALSE(c->id().isNull());
}

// On a full disk (the secrets file's folder or the home folder) Connect
// adds nothing: the sheet stays with what was typed and says in words why
// the profile could not be saved, and after a restart only the profiles
// that were saved come back.
TEST_F(NewConnectionSheetTest, AProfileThatCouldNotBeSavedStaysInTheSheetAndSaysWhy) {
  const struct {
    const char* name;
    const char* folder;  // under the fixture's folder
    int code;
    const char* words;
  } cases[] = {
      {"the secrets' disk is full", "secrets", ENOSPC, "the disk is full"},
      {"the profiles' disk is full", "home", ENOSPC, "the disk is full"},
      {"the profiles' folder is read-only", "home", EROFS, "the disk is read-only"},
  };
  // Each case starts from an empty folder and a fresh state reading secrets from files, so that
  // WriteFault on the named folder can make the save fail.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    wipe();
    AppState& state = make();
    KeychainStore::setStore(std::make_shared<FileSecretStore>(Paths::secretsFolder()));
    // With one profile already saved, a count of 1 after the failed Connect shows that nothing was
    // added.
    ASSERT_TRUE(state.addConnection(ConnectionPtr::create(QUuid::createUuid(), "Saved", "127.0.0.1",
                                                          server_.tdsPort(), "sa", "pw", "", "")));
    auto s = sheet(state);
    s->show();
    s->nameField()->setText("Lost");
    s->hostField()->setText("127.0.0.1");
    s->portField()->setText(QString::number(server_.tdsPort()));
    s->passwordField()->setText("pw-lost");
    {
      testing::WriteFault full(dir_.filePath(QString::fromLatin1(k.folder)), k.code);
      s->connectButton()->click();
    }
    const QString told = QStringLiteral("Could not save the connection: ") + k.words;
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->testResult(), told);
    EXPECT_EQ(s->nameField()->text(), "Lost");
    EXPECT_EQ(state.statusMessage(), told);
    EXPECT_TRUE(state.statusIsError());
    ASSERT_EQ(state.connections().size(), 1);
    EXPECT_FALSE(state.statusMessage().contains("status"));

    // Saved, the second try adds it; a restart shows exactly what was saved.
    s->connectButton()->click();
    EXPECT_EQ(s->result(), QDialog::Accepted);
    // A second make() stands in for a restart; the file secret store is set again so the saved
    // passwords can be read back.
    AppState& again = make();
    KeychainStore::setStore(std::make_shared<FileSecretStore>(Paths::secretsFolder()));
    QStringList names;
    for (const ConnectionPtr& c : again.connections()) names << c->name();
    EXPECT_EQ(names, (QStringList{"Saved", "Lost"}));
  }
}

}  // namespace
}  // namespace marlix::app
