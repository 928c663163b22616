// The login editor and the service-login sheet: when they may submit, what
// they show, Return, and their runs against the real server; a window closed
// under a running submit.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/state/login_management.h"
#include "app/ui/admin/activation_api_login_sheet.h"
#include "app/ui/admin/login_editor_sheet.h"
#include "app/ui/admin/login_row.h"
#include "app/ui/admin/result_banner.h"
#include "app/ui/admin/segmented_picker.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"
#include "tests/app/state/login_fixture.h"

namespace marlix::app {
namespace {

using testing::runUntil;

const QString kPassword = QStringLiteral("Sheet-Pass-2026!");

// Each row is checked on its own, so the table order does not matter. In all but the blank-name
// and mixed-case rows, the twelve-character "abcDEF123!xy" is the base that one change breaks or
// keeps.
TEST(PasswordSheetRule, CanSubmitInOrder) {
  struct Case {
    QString name, password, confirm;
    bool can;
  };
  // The rows give name, password, confirmation and the expected answer. The
  // é-plus-combining-accent row is twelve UTF-16 units but eleven visible characters, and it must
  // fail. So the length the rule counts is not the raw unit count the twelve-character row passes
  // with.
  const Case cases[] = {
      {"alice", "abcDEF123!xy", "abcDEF123!xy", true},
      {"alice", "abcDEF123!xy", "abcDEF123!xz", false},  // one character of the confirmation
      {"   ", "abcDEF123!xy", "abcDEF123!xy", false},
      {" \n", "abcDEF123!xy", "abcDEF123!xy", false},
      {" alice ", "abcDEF123!xy", "abcDEF123!xy", true},
      {"a;b", "abcDEF123!xy", "abcDEF123!xy",
       true},  // the name's characters are the operation's to judge
      {"alice", "abcDEF123+xy", "abcDEF123+xy", true},  // symbols count, as the server's rule does
      {"alice", "abcDEF1234xy", "abcDEF1234xy", false},
      {"alice", "abcDEF123!x", "abcDEF123!x", false},
      {"alice", "abcdef123!xy", "abcdef123!xy", false},
      {"alice", QString::fromUtf8("abcDEF12!x\u00e9\u0301"),
       QString::fromUtf8("abcDEF12!x\u00e9\u0301"), false},
      {"alice", QString(), QString(), false},
  };
  // The rows carry no label, so a failure prints the name and password to identify which row
  // broke.
  for (const Case& k : cases)
    EXPECT_EQ(PasswordSheet::canSubmit(k.name, k.password, k.confirm), k.can)
        << k.name.toStdString() << " " << k.password.toStdString();
}

// The fixture inherits the live server, the state, connect() and the server and audit helpers from
// LoginServerTest. It adds keyboard entry and an outside sign-in check.
class LoginSheetTest : public testing::LoginServerTest {
 protected:
  // Key clicks go through the sheet's own text handling as a user's typing would, so canSubmit is
  // re-evaluated after each field.
  void type(PasswordSheet& sheet, const QString& name, const QString& password,
            const QString& confirm) {
    // In reset mode the name is fixed and the field disabled. Skipping it keeps the name the sheet
    // filled in, and callers pass an empty name there.
    if (sheet.nameField()->isEnabled()) {
      sheet.nameField()->clear();
      QTest::keyClicks(sheet.nameField(), name);
    }
    // Each field is cleared first, so a second call replaces the earlier text instead of appending
    // to it.
    sheet.passwordField()->clear();
    QTest::keyClicks(sheet.passwordField(), password);
    sheet.confirmField()->clear();
    QTest::keyClicks(sheet.confirmField(), confirm);
  }
  // Signs in with the standard library's sockets as a client of our own.
  bool pythonSignsIn(const QString& name, const QString& password) {
    // The script frames each message as a four-byte big-endian length followed by JSON and sends a
    // `.health` request with the credentials. It exits 0 only if the first cell of the first row
    // is 'ok'. A reply without rows, a refused sign-in, a closed socket or a timeout all end in a
    // nonzero exit.
    const auto run = testing::runPython(QStringLiteral(R"PY(
import json, socket, struct, sys
port, name, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.create_connection(('127.0.0.1', port), timeout=20)
body = json.dumps({'sql': '.health', 'username': name, 'password': password}).encode()
s.sendall(struct.pack('>I', len(body)) + body)
def read(n):
    data = b''
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk: raise SystemExit('closed')
        data += chunk
    return data
reply = json.loads(read(struct.unpack('>I', read(4))[0]))
sys.exit(0 if reply.get('rows', [[None]])[0][0] == 'ok' else 1)
)PY"),
                                        {QString::number(server_.wirePort()), name, password});
    // True only when the script exited 0, that is, when the server accepted exactly these
    // credentials.
    return run.ok();
  }
  // Counts statements the server audited for a login by the bracketed name as it appears in the
  // log. The tests compare counts before and after an action.
  QStringList statementsFor(const QString& name) {
    return auditLines().filter("LOGIN [" + name + "]");
  }
};

TEST_F(LoginSheetTest, CreateModeOnTheRealServer) {
  ConnectionPtr c = connect();
  QWidget window;
  // The sheet is parented to a window so that it can be window modal to it.
  LoginEditorSheet sheet(LoginEditorSheet::Mode::create(), *state_, c, &window);
  sheet.show();
  EXPECT_EQ(sheet.width(), 440);
  EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet.primaryButton()->text(), "Create");
  EXPECT_EQ(sheet.findChild<QLabel*>("SheetTitle")->text(), "Create Login");
  EXPECT_EQ(sheet.findChild<QLabel*>("SheetSubtitle")->text(), c->displayName());
  ASSERT_TRUE(sheet.rolePicker());
  EXPECT_EQ(sheet.role(), "developer");
  EXPECT_EQ(sheet.passwordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(sheet.confirmField()->echoMode(), QLineEdit::Password);
  // With all fields empty, canSubmit is false, so the button starts disabled.
  EXPECT_FALSE(sheet.primaryButton()->isEnabled());

  // A name the operation refuses: the red banner, the sheet stays open.
  type(sheet, "a;b", kPassword, kPassword);
  // "a;b" passes canSubmit (the rule table accepts it), so the button enables and the refusal must
  // come from the server-side operation.
  ASSERT_TRUE(sheet.primaryButton()->isEnabled());
  // Return in the confirmation field submits the same way the button does.
  QTest::keyClick(sheet.confirmField(), Qt::Key_Return);
  // The wait is for both the message and the end of the submit, so the banner checks see the final
  // state.
  ASSERT_TRUE(runUntil([&] { return sheet.resultMessage().has_value() && !sheet.isSubmitting(); }));
  EXPECT_EQ(sheet.resultMessage(), "Login name contains unsupported characters");
  EXPECT_EQ(sheet.banner()->symbol(), "xmark.circle.fill");
  EXPECT_EQ(sheet.banner()->textLabel()->palette().color(QPalette::WindowText), Theme::marlixRed());
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(sheet.passwordField()->text(), kPassword);  // the fields as they were

  // A good one, read_only, submitted with Return.
  type(sheet, "  carol ", kPassword, kPassword);
  // Segment 2 of the role picker is read_only, as the next check confirms.
  qobject_cast<QPushButton*>(sheet.rolePicker()->segment(2))->click();
  EXPECT_EQ(sheet.role(), "read_only");
  QTest::keyClick(sheet.passwordField(), Qt::Key_Return);
  // These checks run right after Return with no event loop turn, so the submit sets its busy state
  // synchronously. Cancel is locked and the spinner shows, while the name field stays enabled.
  EXPECT_TRUE(sheet.isSubmitting());
  EXPECT_FALSE(sheet.primaryButton()->isEnabled());
  EXPECT_FALSE(sheet.cancelButton()->isEnabled());
  EXPECT_TRUE(sheet.nameField()->isEnabled());
  EXPECT_TRUE(sheet.spinner()->isVisible());
  ASSERT_TRUE(runUntil([&] { return !sheet.isSubmitting(); }));
  EXPECT_EQ(sheet.resultMessage(), "Verified login carol");
  // On success the sheet accepts and hides itself, and the state's status line reports both
  // creation and verification.
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(state_->statusMessage(), "Created and verified login carol");
  bool listed = false;
  // In the server's `.logins` listing, column 0 is the login name and column 1 its role.
  for (const QStringList& row : serverRows(".logins"))
    listed = listed || (row.value(0) == "carol" && row.value(1) == "read_only");
  EXPECT_TRUE(listed);
  // A fresh connection signs in with exactly the typed password, and one extra character is
  // refused.
  EXPECT_TRUE(pythonSignsIn("carol", kPassword));
  EXPECT_FALSE(pythonSignsIn("carol", kPassword + "x"));
}

// A screen reader's toggle checks the segment without a click: the login
// created has the role the sheet shows.
TEST_F(LoginSheetTest, TheRoleToggledByAssistiveTechnologyIsTheRoleCreated) {
  ConnectionPtr c = connect();
  LoginEditorSheet sheet(LoginEditorSheet::Mode::create(), *state_, c);
  sheet.show();
  ASSERT_TRUE(sheet.rolePicker());
  QWidget* readOnly = sheet.rolePicker()->segment(2);
  QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(readOnly);
  ASSERT_TRUE(segment && segment->actionInterface());
  // The segment is toggled through the accessibility action interface instead of a mouse click.
  segment->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(segment->state().checked);
  EXPECT_EQ(sheet.role(), "read_only");

  type(sheet, "erin", kPassword, kPassword);
  sheet.primaryButton()->click();
  ASSERT_TRUE(runUntil([&] { return !sheet.isSubmitting(); }));
  EXPECT_EQ(sheet.resultMessage(), "Verified login erin");
  QString role;
  for (const QStringList& row : serverRows(".logins"))
    if (row.value(0) == "erin") role = row.value(1);
  EXPECT_EQ(role, "read_only");
}

TEST_F(LoginSheetTest, ResetModeAndReturnOnlyWhileEnabled) {
  // The login is made directly on the server, and its ServerLoginObject comes from the
  // connection's own listing.
  serverRun("CREATE LOGIN [dave] WITH PASSWORD = 'Dave-Old-Pass-2026!'");
  ConnectionPtr c = connect();
  // It is default-constructed and filled only if the listing has "dave", which the next assertion
  // checks.
  ServerLoginObject dave;
  for (const ServerLoginObject& l : c->logins())
    if (l.name == "dave") dave = l;
  ASSERT_EQ(dave.name, "dave");
  LoginEditorSheet sheet(LoginEditorSheet::Mode::resetPassword(dave), *state_, c);
  // The name field is empty after construction and filled on show, so the test must not read it
  // before show().
  EXPECT_EQ(sheet.nameField()->text(), "");  // filled when shown
  sheet.show();
  EXPECT_EQ(sheet.nameField()->text(), "dave");
  EXPECT_FALSE(sheet.nameField()->isEnabled());
  EXPECT_EQ(sheet.rolePicker(), nullptr);
  EXPECT_EQ(sheet.primaryButton()->text(), "Reset");
  EXPECT_EQ(sheet.findChild<QLabel*>("SheetTitle")->text(), "Reset Password");
  // Cancel is not auto-default, so Return pressed in a field does not land on Cancel.
  EXPECT_FALSE(sheet.cancelButton()->autoDefault());

  // This baseline lets the test prove that a disabled Return sends nothing.
  const qsizetype sent = statementsFor("dave").size();
  // The confirmation is only the first eleven characters of the password, so the fields differ and
  // canSubmit is false. The empty name is ignored because the field is disabled.
  type(sheet, {}, kPassword, kPassword.left(11));
  EXPECT_FALSE(sheet.primaryButton()->isEnabled());
  QTest::keyClick(sheet.confirmField(), Qt::Key_Return);  // nothing
  // The 50 ms lets any stray submit reach the server before the audit count is compared.
  testing::runFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(sheet.isSubmitting());
  EXPECT_EQ(statementsFor("dave").size(), sent);
  EXPECT_TRUE(sheet.isVisible());

  // The password is 16 characters, so right(5) appends "2026!" to "Sheet-Pass-", making the
  // confirmation equal the password.
  QTest::keyClicks(sheet.confirmField(), kPassword.right(kPassword.size() - 11));
  ASSERT_TRUE(sheet.primaryButton()->isEnabled());
  QTest::keyClick(sheet.confirmField(), Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return !sheet.isSubmitting(); }));
  EXPECT_EQ(sheet.resultMessage(), "Verified login dave");
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  // The reset took effect: the new password signs in.
  EXPECT_TRUE(pythonSignsIn("dave", kPassword));
}

TEST_F(LoginSheetTest, ServiceSheetRepairsTheListedLoginTwice) {
  // The login exists already, in mixed case and disabled, so the sheet must repair it rather than
  // create it.
  serverRun("CREATE LOGIN [Tessaly_Api] WITH PASSWORD = 'Tessaly-Old-2026!'");
  serverRun("ALTER LOGIN [Tessaly_Api] DISABLE");
  ConnectionPtr c = connect();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // A new sheet is built for each attempt, so the second run starts from a freshly shown sheet.
    ActivationAPILoginSheet sheet(*state_, c);
    sheet.show();
    // The sheet proposes the lower-case name even though the server lists "Tessaly_Api".
    EXPECT_EQ(sheet.nameField()->text(), "tessaly_api");
    EXPECT_EQ(sheet.passwordField()->text(), "");
    EXPECT_FALSE(sheet.primaryButton()->isEnabled());
    EXPECT_EQ(sheet.primaryButton()->text(), "Provision && Verify");
    EXPECT_EQ(sheet.findChild<QLabel*>("SheetTitle")->text(), "Activation API Login");
    // The padded name is trimmed: the success message shows "tessaly_api".
    type(sheet, "  tessaly_api  ", kPassword, kPassword);
    sheet.primaryButton()->click();
    ASSERT_TRUE(runUntil([&] { return !sheet.isSubmitting(); }));
    EXPECT_EQ(sheet.resultMessage(), "Verified login tessaly_api");
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
  }
  // Neither attempt sent a CREATE, so the existing login was altered both times.
  EXPECT_EQ(statementsFor("tessaly_api").filter("CREATE").size(), 0);
  // The second attempt's password was used recently: that refused ALTER is
  // logged with its quoted texts masked, the login's name among them.
  EXPECT_EQ(statementsFor("tessaly_api").filter("WITH PASSWORD").size(), 1);
  // The status line reports provisioning.
  EXPECT_EQ(state_->statusMessage(), "Provisioned and verified login tessaly_api");
  // In `.logins`, column 2 is the disabled flag: the panel tests see "YES" after a disable. So
  // "NO" with security_admin means the login was enabled and given that role.
  bool repaired = false;
  for (const QStringList& row : serverRows(".logins"))
    repaired = repaired || (row.value(0) == "Tessaly_Api" && row.value(1) == "security_admin" &&
                            row.value(2) == "NO");
  EXPECT_TRUE(repaired);
  EXPECT_TRUE(pythonSignsIn("tessaly_api", kPassword));
}

TEST_F(LoginSheetTest, ClosingTheWindowUnderARunningSubmit) {
  ConnectionPtr c = connect();
  auto window = std::make_unique<QWidget>();
  // The sheet is allocated raw and owned by its parent window, so resetting the window destroys
  // it.
  auto* sheet = new ActivationAPILoginSheet(*state_, c, window.get());
  sheet->show();
  type(*sheet, "svc", kPassword, kPassword);
  // submit() starts the operation directly, without the button, so the submit is still running
  // when the window goes.
  sheet->submit();
  ASSERT_TRUE(sheet->isSubmitting());
  window.reset();  // the sheet goes with it
  c->disconnect();
  // The 300 ms gives the pending operation time to finish and deliver its result after the sheet
  // is destroyed.
  testing::runFor(std::chrono::milliseconds(300));
  // Nothing was written to a sheet that is gone; the status line is the state's.
  EXPECT_FALSE(state_->statusMessage().startsWith("Provisioned"))
      << state_->statusMessage().toStdString();
}

TEST_F(LoginSheetTest, ReloadingTheRowsSendsNothingAndAPickSendsOne) {
  serverRun("CREATE LOGIN [erin] WITH PASSWORD = 'Erin-Pass-2026!'");
  serverRun("CREATE LOGIN [frank] WITH PASSWORD = 'Frank-Pass-2026!'");
  ConnectionPtr c = connect();
  QWidget list;
  QList<LoginRow*> rows;
  // Rebuild deletes the old rows and makes one per listed login. Each row's role change sends
  // setLoginRole for that row's login name.
  auto rebuild = [&] {
    qDeleteAll(rows);
    rows.clear();
    for (const ServerLoginObject& l : c->logins()) {
      LoginRow::Actions actions;
      const QString name = l.name;
      // The name is captured by value because the loop's login reference dies after each
      // iteration. The state and connection are taken by reference from the test.
      actions.onRoleChange = [&, name](const QString& role) {
        LoginManagement::setLoginRole(*state_, role, name, c);
      };
      rows.append(new LoginRow(l, actions, systemClock(), &list));
    }
  };
  // Each loginsChanged rebuilds the rows, with the list widget as context, so the connection ends
  // when the list does.
  QObject::connect(c.data(), &Connection::loginsChanged, &list, rebuild);
  rebuild();
  // Baseline count of role statements in the audit log.
  const int before = auditLines().filter("ROLE =").size();
  bool reloaded = false;
  // A reload rebuilds every row. Building a row with its current role must not fire onRoleChange,
  // so the count stays at the baseline.
  c->refreshLogins([&] { reloaded = true; });
  ASSERT_TRUE(runUntil([&] { return reloaded; }));
  // The extra 100 ms lets any role change from the rebuild reach the server before the count is
  // compared.
  testing::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(auditLines().filter("ROLE =").size(), before);

  LoginRow* erin = nullptr;
  for (LoginRow* r : rows)
    if (r->login().name == "erin") erin = r;
  ASSERT_TRUE(erin);
  // Emitting activated is what a user's pick does. Unlike programmatic index changes, it must send
  // exactly one statement.
  emit erin->rolePicker()->activated(2);
  ASSERT_TRUE(runUntil([&] { return state_->statusMessage() == "Updated role for erin"; }));
  // The extra wait would let a second, duplicate statement show up in the count.
  testing::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(auditLines().filter("ROLE =").size(), before + 1);
}

}  // namespace
}  // namespace marlix::app
