// The flow's first steps: first-run setup of the local server, a new
// connection, and the local profile's tree with a database made in it.
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "app/launchctl/job_folder.h"
#include "app/platform/paths.h"
#include "app/services/server_manager.h"
#include "app/ui/elided_label.h"
#include "app/ui/window/main_window.h"
#include "tests/app/acceptance/acceptance_test.h"
#include "tests/app/harness/process_probe.h"
#include "tests/app/harness/server_fixture.h"

namespace marlix::app::acceptance {

namespace {

// The password typed into the setup sheet and kept in facts_.password; oracleQuery's success
// depends on facts_.password, as the wrong-password check at the end of step01 shows.
const QString kPassword = QStringLiteral("Accept#Flow-2026");
// Typed as the new profile's name in step02 and matched exactly against the sidebar's
// ConnectionTitle labels afterwards.
const QString kProfileName = QStringLiteral("Acceptance Server");

}  // namespace

// Drives the first-run sheet through an invalid port and the LAN toggle before a valid setup, then
// checks the written launch agent, the running server process and that the server admits only the
// typed password. It records tdsPort, password and adminToken in facts_ for the later steps.
void AcceptanceTest::step01_firstRunSetup() {
  ACCEPT_FIND(sheet, QDialog, QStringLiteral("FirstRunSetupView"));
  ACCEPT_FIND(port, QLineEdit, QStringLiteral("TDS Port"));
  ACCEPT_FIND(setUp, QPushButton, QStringLiteral("SetUpButton"));
  // Shown only when the port is wrong.
  auto* problem = sheet->findChild<QLabel*>(QStringLiteral("PortProblem"));
  // findChild returns null when no child has that name, so the step stops here before any
  // dereference.
  QVERIFY(problem);
  // The proposed configuration must already be valid: Set Up becomes enabled and the port message
  // stays hidden.
  ACCEPT_WAIT(QStringLiteral("Set Up enabled with the proposed configuration"), setUp->isEnabled());
  QVERIFY(!problem->isVisible());

  // Port 0 keeps Set Up disabled and says why.
  typeInto(port, QStringLiteral("0"));
  // With the wire port at tdsPort + 1, 65534 is the highest TDS port whose pair still fits under
  // 65535; 0 is below the range.
  ACCEPT_WAIT(QStringLiteral("the port's message"), problem->isVisible());
  QCOMPARE(problem->text(), QStringLiteral("Port must be between 1 and 65534"));
  QVERIFY2(!setUp->isEnabled(), "Set Up is enabled on port 0");
  // Return is the keyboard route to Set Up, so it must be inert while the button is disabled.
  key(port, Qt::Key_Return);  // Return does nothing while Set Up is disabled
  // Lets pending events run, so a close that Return might trigger would already have happened
  // before the visibility check.
  settle();
  QVERIFY2(sheet->isVisible(), "Return closed the sheet on port 0");

  // LAN connections on show the warning about the JSON protocol; off hides it.
  ACCEPT_FIND(lan, QCheckBox, QStringLiteral("Allow LAN Connections"));
  QWidget* warning = sheet->findChild<QWidget*>(QStringLiteral("LanWarning"));
  QVERIFY(warning);
  QVERIFY(!warning->isVisible());
  // Two clicks restore the box to unchecked, so setup proceeds with LAN off, as the final
  // isChecked check confirms.
  click(lan);
  ACCEPT_WAIT(QStringLiteral("the LAN warning"), warning->isVisible());
  QVERIFY(findText(QStringLiteral("The JSON protocol has no TLS"), sheet));
  click(lan);
  ACCEPT_WAIT(QStringLiteral("the LAN warning hidden"), !warning->isVisible());
  QVERIFY(!lan->isChecked());

  // A free port and a typed password.
  facts_.tdsPort = testing::freePortPair();
  // A result of 0 counts as failure; the later steps use both tdsPort and tdsPort + 1.
  QVERIFY2(facts_.tdsPort != 0, "no free loopback port pair");
  typeInto(port, QString::number(facts_.tdsPort));
  ACCEPT_FIND(password, QLineEdit, QStringLiteral("Password"));
  typeInto(password, kPassword);
  // Kept only after typing, so oracle queries authenticate with exactly the text the server was
  // given.
  facts_.password = kPassword;
  ACCEPT_FIND(adminToken, QLineEdit, QStringLiteral("Admin Token"));
  // The admin token is not typed; the field's prefilled text is read and kept.
  facts_.adminToken = adminToken->text();
  // Both conditions are needed because the port message shown for 0 must also have gone away.
  ACCEPT_WAIT(QStringLiteral("Set Up enabled"), setUp->isEnabled() && !problem->isVisible());
  keepPicture(QStringLiteral("01-first-run-setup"));
  // The sheet closes once the service's start is settled, and may be deleted by then.
  const QPointer<QDialog> settling(sheet);
  // The QPointer turns null if the dialog is deleted, so the wait below passes on hidden or gone
  // without touching a dangling pointer.
  click(setUp);
  ACCEPT_WAIT(QStringLiteral("the setup sheet closed"), !settling || !settling->isVisible());

  // The launcher stand-in wrote the agent and runs the bundled server.
  const QString agent = ServerManager::bundledPlistURL();
  QVERIFY2(QFileInfo::exists(agent), qPrintable(QStringLiteral("no launch agent at ") + agent));
  // Masking with the group and other read bits and expecting an empty set means only the owner may
  // read the agent file.
  QCOMPARE(QFileInfo(agent).permissions() & (QFile::ReadGroup | QFile::ReadOther),
           QFile::Permissions());
  ACCEPT_FIND(status, QLabel, QStringLiteral("ServiceStatus"));
  ACCEPT_WAIT_SHOWING(QStringLiteral("\"MarlixSQL user service running\" in the service row"),
                      status->text() == QStringLiteral("MarlixSQL user service running"),
                      status->text());
  // Setup also creates a profile titled "Local MarlixSQL", which step03 expands.
  ACCEPT_WAIT(QStringLiteral("the profile \"Local MarlixSQL\""),
              labelWithText(QStringLiteral("ConnectionTitle"), QStringLiteral("Local MarlixSQL")) !=
                  nullptr);
  // Looks up the launcher's job by the bundled label: its loaded plist and the server pid it
  // recorded.
  const JobFolder job(ServerManager::bundledPlistLabel);
  QVERIFY2(QFileInfo::exists(job.plistPath()), "the launcher holds no loaded job");
  // The && short-circuit keeps the optional pid from being dereferenced before it is set.
  ACCEPT_WAIT(QStringLiteral("the server's recorded process"),
              job.serverPid() && testing::processAlive(*job.serverPid()));
  // The server the app carries beside itself, not another one.
  const QString program =
      QFileInfo(QStringLiteral("/proc/%1/exe").arg(*job.serverPid())).canonicalFilePath();
  // /proc/<pid>/exe names the running binary; comparing canonical paths, which resolve symlinks,
  // proves it is the server beside the application's executable.
  QCOMPARE(program,
           QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/MarlixSQL_Server"))
               .canonicalFilePath());

  // The server the launcher started answers on port + 1 to the typed password.
  OracleReply reply;
  // reply is reassigned on each poll, so the wait ends on the first successful query once the
  // started server is ready.
  ACCEPT_WAIT(QStringLiteral("the server answering the oracle (%1)").arg(reply.error()),
              (reply = oracleQuery(QStringLiteral("SELECT 1 AS one"))).ok());
  // Cells come back as strings, so the integer 1 compares as "1".
  QCOMPARE(reply.rows(), QJsonArray({QJsonArray({QStringLiteral("1")})}));
  // Swapping facts_.password makes the next oracle query use a wrong password; it is put back
  // right after the check.
  facts_.password = QStringLiteral("not the password");
  QVERIFY2(!oracleQuery(QStringLiteral("SELECT 1")).ok(), "the server admits a wrong password");
  facts_.password = kPassword;
}

// Adds a profile for the step01 server through the New Connection sheet, checks the Test button's
// rejected and successful results, then confirms the saved profile appears collapsed in the
// sidebar.
void AcceptanceTest::step02_newConnection() {
  ACCEPT_FIND(add, QWidget, QStringLiteral("New Connection"));
  click(add);
  ACCEPT_FIND(sheet, QDialog, QStringLiteral("NewConnectionSheet"));
  ACCEPT_FIND(name, QLineEdit, QStringLiteral("Name"));
  ACCEPT_FIND(host, QLineEdit, QStringLiteral("Host"));
  ACCEPT_FIND(port, QLineEdit, QStringLiteral("Port"));
  ACCEPT_FIND(user, QLineEdit, QStringLiteral("Username"));
  ACCEPT_FIND(password, QLineEdit, QStringLiteral("Password"));
  // Searched within the sheet only, so same-named buttons elsewhere in the window are not picked
  // up.
  auto* test = findWidget<QPushButton>(QStringLiteral("Test"), sheet);
  auto* connect = findWidget<QPushButton>(QStringLiteral("Connect"), sheet);
  QVERIFY(test && connect);
  typeInto(name, kProfileName);
  typeInto(host, QStringLiteral("127.0.0.1"));
  typeInto(port, QString::number(facts_.tdsPort));
  typeInto(user, facts_.user);

  // A wrong password: the rejected hint.
  typeInto(password, QStringLiteral("wrong-password"));
  // Waits for Test to be enabled after typing, then clicks it.
  ACCEPT_WAIT(QStringLiteral("Test enabled"), test->isEnabled());
  click(test);
  ACCEPT_FIND(result, QLabel, QStringLiteral("TestResultText"));
  // contains rather than equality, since the hint may carry more text around that phrase.
  ACCEPT_WAIT_SHOWING(QStringLiteral("the rejected hint"),
                      result->text().contains(QStringLiteral("Username or password was rejected")),
                      result->text());

  // The right one: success on the JSON port.
  typeInto(password, facts_.password);
  ACCEPT_WAIT(QStringLiteral("Test enabled"), test->isEnabled());
  click(test);
  const QString success =
      QStringLiteral("✓ Wire connection successful on port %1").arg(facts_.tdsPort + 1);
  ACCEPT_WAIT_SHOWING(QStringLiteral("\"%1\"").arg(success), result->text() == success,
                      result->text());
  keepPicture(QStringLiteral("02-new-connection"));

  const QPointer<QDialog> connecting(sheet);
  click(connect);
  ACCEPT_WAIT(QStringLiteral("the sheet closed"), !connecting || !connecting->isVisible());
  QLabel* title = nullptr;
  // title is assigned inside the condition, so it holds the found label once the wait passes.
  ACCEPT_WAIT(QStringLiteral("the new profile in the sidebar"),
              (title = labelWithText(QStringLiteral("ConnectionTitle"), kProfileName)) != nullptr);
  // Collapsed: no contents shown, nothing connected yet.
  QWidget* row = ancestorNamed(title, QStringLiteral("ConnectionRow"));
  QVERIFY(row);
  // A collapsed row has no ConnectionContents child; finding one means the profile opened
  // expanded.
  QVERIFY2(!findWidget<QWidget>(QStringLiteral("ConnectionContents"), row),
           "the new profile opened expanded");
}

// Expands the "Local MarlixSQL" profile and checks its port badge and engine status row, creates
// the database "shop" through the sheet and on the server, then runs DDL in the editor and checks
// the tables and columns in the tree against the server's rows.
void AcceptanceTest::step03_expandLocalProfile() {
  QLabel* title =
      labelWithText(QStringLiteral("ConnectionTitle"), QStringLiteral("Local MarlixSQL"));
  QVERIFY(title);
  // Held as a QPointer because a run with DDL reloads the tree, and row is later used as the
  // search scope.
  QPointer<QWidget> row = ancestorNamed(title, QStringLiteral("ConnectionRow"));
  QVERIFY(row);
  click(title);
  ACCEPT_FIND(badge, QLabel, QStringLiteral("TDSPort"));
  // The badge shows the TDS port itself: 50000 reads "TDS server · port 50000".
  QCOMPARE(badge->text(), QStringLiteral("TDS server · port %1").arg(facts_.tdsPort));
  ACCEPT_FIND(engine, QWidget, QStringLiteral("RemoteEngineStatusRow"));
  // The status row reads the engine's own ports.
  auto* tds = findWidget<ElidedLabel>(QStringLiteral("TDS"), engine);
  auto* wire = findWidget<ElidedLabel>(QStringLiteral("Wire"), engine);
  QVERIFY(tds && wire);
  // Compares fullText rather than the label's shown text, and expects the wire port at tdsPort +
  // 1.
  ACCEPT_WAIT_SHOWING(QStringLiteral("the engine's ports in the status row"),
                      tds->fullText() == QString::number(facts_.tdsPort) &&
                          wire->fullText() == QString::number(facts_.tdsPort + 1),
                      tds->fullText() + QStringLiteral(" / ") + wire->fullText());
  // The server starts with a database named "default", listed in the expanded profile.
  ACCEPT_WAIT(QStringLiteral("the database \"default\""),
              databaseTitle(row, QStringLiteral("default")) != nullptr);

  // A database through the sheet.
  facts_.database = QStringLiteral("shop");
  ACCEPT_FIND(create, QPushButton, QStringLiteral("CreateDatabaseButton"));
  click(create);
  ACCEPT_FIND(sheet, QDialog, QStringLiteral("CreateDatabaseSheet"));
  ACCEPT_FIND(name, QLineEdit, QStringLiteral("Database name"));
  typeInto(name, facts_.database);
  auto* createButton = findWidget<QPushButton>(QStringLiteral("Create"), sheet);
  QVERIFY(createButton);
  // The Create button must be enabled right after the name is typed, without a wait.
  QVERIFY(createButton->isEnabled());
  const QPointer<QDialog> creating(sheet);
  click(createButton);
  ACCEPT_WAIT(QStringLiteral("the sheet closed"), !creating || !creating->isVisible());
  ACCEPT_WAIT(QStringLiteral("the database \"%1\" in the tree").arg(facts_.database),
              databaseTitle(row, facts_.database) != nullptr);
  // The listing's rows are serialized to JSON and searched for the name as a substring.
  OracleReply listed = oracleQuery(QStringLiteral(".databases"));
  QVERIFY2(listed.ok(), qPrintable(listed.error()));
  QVERIFY2(QJsonDocument(listed.rows()).toJson().contains(facts_.database.toUtf8()),
           "the server does not list the new database");

  // Tables with rows, run with Ctrl+R in the new database; one table's name has a blank.
  if (!runInEditor(QStringLiteral(
                       "CREATE TABLE items (id INT PRIMARY KEY, name NVARCHAR(40), price FLOAT);\n"
                       "INSERT INTO items VALUES (1, 'apple', 1.25), (2, 'pear', 0.5), "
                       "(3, 'fig', 3.75), (4, 'kiwi', 0.5);\n"
                       "CREATE TABLE [order lines] (line INT, item INT, qty INT);\n"
                       "INSERT INTO [order lines] VALUES (1, 1, 3), (2, 3, 1);"),
                   facts_.database))
    return;

  // The run reloads the tree (it holds DDL): both tables, and the
  // blank-named one shows its columns.
  ACCEPT_WAIT(QStringLiteral("the tree to show tables"),
              !findWidget<QLabel>(QStringLiteral("NoTablesHint"), row) &&
                  databaseTitle(row, facts_.database));
  // Clicking the database title expands it to list its tables.
  click(databaseTitle(row, facts_.database));
  QPointer<QWidget> databaseRow =
      ancestorNamed(databaseTitle(row, facts_.database), QStringLiteral("DatabaseRow"));
  QLabel* table = nullptr;
  // databaseRow is checked on each poll, since a reloaded tree may have deleted it.
  ACCEPT_WAIT(
      QStringLiteral("the table \"order lines\""),
      databaseRow && (table = labelWithText(QStringLiteral("Title"), QStringLiteral("order lines"),
                                            databaseRow)) != nullptr);
  // The other table, whose name has no blank, must be listed too.
  QVERIFY(labelWithText(QStringLiteral("Title"), QStringLiteral("items"), databaseRow));
  click(table);
  QPointer<QWidget> tableRow = ancestorNamed(table, QStringLiteral("TableRow"));
  QStringList columns;
  // Waits for exactly three visible column names under the expanded table.
  ACCEPT_WAIT(
      QStringLiteral("the columns of \"order lines\""),
      tableRow && (columns = visibleTexts(QStringLiteral("ColumnName"), tableRow)).size() == 3);
  // Columns appear in the order of the CREATE TABLE statement.
  QCOMPARE(columns,
           QStringList({QStringLiteral("line"), QStringLiteral("item"), QStringLiteral("qty")}));
  // The server holds the rows the tree's tables were made with.
  const OracleReply lines = oracleQuery(
      QStringLiteral("SELECT line, item, qty FROM [order lines] ORDER BY line"), facts_.database);
  QVERIFY2(lines.ok(), qPrintable(lines.error()));
  // INT cells come back as strings, so the rows 1,1,3 and 2,3,1 compare as text.
  QCOMPARE(
      lines.rows(),
      QJsonArray({QJsonArray({QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("3")}),
                  QJsonArray({QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("1")})}));
  keepPicture(QStringLiteral("03-connected-tree"));
}

}  // namespace marlix::app::acceptance
