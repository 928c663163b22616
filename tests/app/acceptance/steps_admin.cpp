// The flow's administration steps: backup and restore, logins, the engine's
// detail view, restart and stop.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QWindow>

#include "app/launchctl/job_folder.h"
#include "app/platform/paths.h"
#include "app/services/server_manager.h"
#include "app/ui/elided_label.h"
#include "tests/app/acceptance/acceptance_test.h"
#include "tests/app/harness/process_probe.h"
#include "tests/app/harness/python_runner.h"

namespace marlix::app::acceptance {

namespace {

// kOddTable holds a ']' so that its quoted form needs the doubling that bracketed() does.
const QString kLocalProfile = QStringLiteral("Local MarlixSQL");
const QString kRestored = QStringLiteral("shop_restored");
const QString kOddTable = QStringLiteral("odd]name");
const QString kLogin = QStringLiteral("flow_reader");
const QString kLoginPassword = QStringLiteral("Reader#Flow-2026");

// What a label shows in full, an eliding one included.
QString fullText(const QLabel* label) {
  // An ElidedLabel's text() can be shortened to fit, so fullText() is read instead wherever the
  // texts must match exactly.
  if (const auto* elided = qobject_cast<const ElidedLabel*>(label)) return elided->fullText();
  return label->text();
}

// Both the widget and its window must be visible, so a widget inside a hidden dialog or a closed
// popup never matches.
bool onScreen(const QWidget* w) { return w->isVisible() && w->window()->isVisible(); }

// A sheet that closed: hidden, or already deleted after closing.
bool closed(const QPointer<QWidget>& sheet) { return !sheet || !sheet->isVisible(); }

// The visible label under `root` with that object name and full text.
QLabel* labelIn(QWidget* root, const QString& objectName, const QString& text) {
  // A null root gives null, so lookups can be chained without checking each step.
  if (!root) return nullptr;
  // findChildren searches the whole subtree, and the first visible match in child order wins.
  for (QLabel* label : root->findChildren<QLabel*>(objectName))
    if (onScreen(label) && fullText(label) == text) return label;
  return nullptr;
}

// The visible widget under `root` whose object or accessible name is `name`.
template <class T>
T* namedIn(QWidget* root, const QString& name) {
  if (!root) return nullptr;
  // Either name matches, so fields found by their accessible name work the same as widgets found
  // by object name.
  for (T* w : root->findChildren<T*>())
    if ((w->objectName() == name || w->accessibleName() == name) && onScreen(w)) return w;
  return nullptr;
}

// The visible button under `root` whose text is exactly `text`.
template <class T = QAbstractButton>
T* buttonIn(QWidget* root, const QString& text) {
  if (!root) return nullptr;
  // The text must match exactly, case and trailing dots included, e.g. "Choose..." but not
  // "Choose".
  for (T* b : root->findChildren<T*>())
    if (onScreen(b) && b->text() == text) return b;
  return nullptr;
}

QWidget* enclosing(QWidget* w, const QString& objectName) {
  // Starts at w itself and climbs through its parents; null when no ancestor has that object name.
  for (; w; w = w->parentWidget())
    if (w->objectName() == objectName) return w;
  return nullptr;
}

// The sidebar row of the local profile.
QWidget* localProfileRow() {
  // Searches every visible top-level window for the title label that shows the local profile's
  // name in full, then climbs to the row that holds it.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (QLabel* title = labelIn(top, QStringLiteral("ConnectionTitle"), kLocalProfile))
      return enclosing(title, QStringLiteral("ConnectionRow"));
  }
  return nullptr;
}

// A shown top-level widget of that type: popup menus, message boxes, panels.
template <class T>
T* shownTopLevel() {
  // The first visible top-level of that type in Qt's list wins, so two visible popups of one type
  // could not be told apart.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(top); t && t->isVisible()) return t;
  return nullptr;
}

// A right click as the window system delivers it, so the widget gets its
// context menu event as from a mouse.
void rightClick(QWidget* widget) {
  // The click goes to the QWindow, not the widget, at a point a quarter across and 8 pixels down:
  // on a 200-pixel-wide widget that is (50, 8), mapped into the window's coordinates.
  QWindow* window = widget->window()->windowHandle();
  const QPoint at = window->mapFromGlobal(widget->mapToGlobal(QPoint(widget->width() / 4, 8)));
  QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, at);
}

QAction* menuAction(QMenu* menu, const QString& text) {
  // The action's text must match exactly; null when it is absent, which each caller verifies.
  for (QAction* action : menu->actions())
    if (action->text() == text) return action;
  return nullptr;
}

// Every row of a results table as its cells' display texts.
QString bracketed(QString name) {
  // Each ']' is doubled before wrapping: "odd]name" becomes "[odd]]name]". name is taken by value,
  // so replace() changes only the copy.
  return QLatin1Char('[') + name.replace(QStringLiteral("]"), QStringLiteral("]]")) +
         QLatin1Char(']');
}

// One request of the oracle with the admin token as well (the `.admin.`
// commands need it); the server's reply, or why there is none.
OracleReply adminOracle(const FlowFacts& facts, const QString& sql,
                        const QString& database = QString()) {
  // The script's text is read from the file the macro names and handed to runPython, rather than
  // run by its path.
  QFile file(QStringLiteral(MARLIX_ACCEPTANCE_ORACLE));
  if (!file.open(QIODevice::ReadOnly))
    return OracleReply{{}, QStringLiteral("oracle.py not found")};
  // The oracle talks to the wire port, one above the TDS port: with tdsPort 5000 it connects to
  // 5001. An empty database name is sent as "default".
  const testing::PythonRun run = testing::runPython(
      QString::fromUtf8(file.readAll()),
      {QStringLiteral("--port"), QString::number(facts.tdsPort + 1), QStringLiteral("--user"),
       facts.user, QStringLiteral("--password"), facts.password, QStringLiteral("--admin-token"),
       facts.adminToken, QStringLiteral("--database"),
       database.isEmpty() ? QStringLiteral("default") : database, QStringLiteral("--"), sql});
  OracleReply reply;
  // Standard output is parsed as one JSON object; output that is not one gives an empty object.
  reply.body = QJsonDocument::fromJson(run.out.trimmed()).object();
  // A connection_error in the reply wins; otherwise an empty body is a failure that carries the
  // script's standard error.
  if (reply.body.contains(QStringLiteral("connection_error")))
    reply.failure = reply.body.value(QStringLiteral("connection_error")).toString();
  else if (reply.body.isEmpty())
    reply.failure = QStringLiteral("no reply: ") + QString::fromUtf8(run.err);
  return reply;
}

// The rows of `.admin.status` as name -> value.
QMap<QString, QString> statusValues(const OracleReply& reply) {
  QMap<QString, QString> values;
  // Rows with fewer than two cells are dropped; a name that repeats keeps its last value, since
  // insert overwrites.
  for (const QStringList& row : textRows(reply.rows()))
    if (row.size() >= 2) values.insert(row.at(0), row.at(1));
  return values;
}

}  // namespace

// Each step needs the local server and database that the first steps made.
#define ACCEPT_NEEDS_LOCAL_SERVER()                                        \
  do {                                                                     \
    if (facts_.tdsPort == 0 || facts_.database.isEmpty())                  \
      QSKIP("needs the local server and the database of the first steps"); \
  } while (false)

// Returns null once either wait gives up, and every caller then ends its step at once.
QDialog* AcceptanceTest::openEngineDetail() {
  QToolButton* details = nullptr;
  // details is set inside the predicate, so the button found on the successful poll is the one
  // clicked.
  if (!waitFor(QStringLiteral("the local profile's engine row with its Details button"), [&] {
        QWidget* profile = localProfileRow();
        return profile && (details = buttonIn<QToolButton>(
                               namedIn<QWidget>(profile, QStringLiteral("RemoteEngineStatusRow")),
                               QStringLiteral("Details"))) != nullptr;
      }))
    return nullptr;
  click(details);
  QDialog* detail = nullptr;
  if (!waitFor(QStringLiteral("the engine's detail view"), [&] {
        // The dialog is looked up by its object name, not under the profile's row.
        return (detail = findWidget<QDialog>(QStringLiteral("RemoteEngineDetailView"))) != nullptr;
      }))
    return nullptr;
  return detail;
}

void AcceptanceTest::step07_backupAndRestore() {
  // Skips rather than fails when the port or the database of the earlier steps was never recorded.
  ACCEPT_NEEDS_LOCAL_SERVER();
  // Qt's own panel, opened in the home folder: the file's name typed into
  // its name field, then its Save or Open button.
  const auto chooseInHome = [this](const QString& fileName,
                                   QDialogButtonBox::StandardButton accept) {
    QFileDialog* panel = nullptr;
    QLineEdit* name = nullptr;
    QPushButton* button = nullptr;
    // Waits for the active sheet to be a QFileDialog with Qt's own fileNameEdit and buttonBox
    // children, so only Qt's own dialog can satisfy it.
    if (!waitFor(QStringLiteral("the file panel"), [&] {
          panel = qobject_cast<QFileDialog*>(activeSheet());
          name = panel ? namedIn<QLineEdit>(panel, QStringLiteral("fileNameEdit")) : nullptr;
          auto* buttons =
              panel ? namedIn<QDialogButtonBox>(panel, QStringLiteral("buttonBox")) : nullptr;
          button = buttons ? buttons->button(accept) : nullptr;
          return name && button;
        }))
      return false;
    const QString home = QDir(Paths::home()).absolutePath();
    // The file name typed below is relative to the panel's folder, so a panel opened elsewhere
    // would save or open a different file; the step fails naming that folder.
    if (panel->directory().absolutePath() != home) {
      QTest::qFail(qPrintable(QStringLiteral("%1: the panel opened in %2, not the home folder")
                                  .arg(stepName(), panel->directory().absolutePath())),
                   __FILE__, __LINE__);
      return false;
    }
    typeInto(name, fileName);
    // The accept button is clicked only once it is enabled, as a person would.
    if (!waitFor(QStringLiteral("the panel's button enabled"), [&] { return button->isEnabled(); }))
      return false;
    click(button);
    return true;
  };

  // Rows that a backup must carry exactly, put in by the oracle.
  const QString odd = bracketed(kOddTable);
  // The rows cover an empty string, NULL, both kinds of quote, a bare CR, CRLF, and SQL lines
  // inside a literal: values a dump could change or run.
  const QStringList setup{
      QStringLiteral(
          "CREATE TABLE %1 (id INT PRIMARY KEY, code VARCHAR(20), note NVARCHAR(200), ratio FLOAT)")
          .arg(odd),
      QStringLiteral(
          "INSERT INTO %1 VALUES (1, '007', '', 2.5), (2, '', NULL, NULL), "
          "(3, NULL, 'it''s \"double\" and ''single''', 0.5), (4, 'cr', 'one\rtwo', -1), "
          "(5, 'crlf', 'one\r\ntwo', 1000), "
          "(6, 'multi', 'first line\nUSE [default];\nDROP TABLE items;\nlast line', 2.5)")
          .arg(odd)};
  // Every reply from the oracle must be ok before the UI is touched.
  for (const OracleReply& reply : oracle(setup, facts_.database))
    QVERIFY2(reply.ok(), qPrintable(QStringLiteral("the oracle's rows: ") + reply.error()));

  // The sidebar learns of the new table from a refresh.
  QWidget* profile = localProfileRow();
  QVERIFY2(profile, "no sidebar row for the local profile");
  ACCEPT_FIND(refresh, QWidget, QStringLiteral("Refresh schema"));
  click(refresh);
  // A reload rebuilds the rows closed: open the database's row until it
  // lists the table.
  QWidget* databaseRow = nullptr;
  // Each poll looks the database row up afresh, since a reload rebuilds it; when no TableRow
  // shows, its title is clicked to open it and the next poll looks again.
  const auto listsOddTable = [&] {
    databaseRow = namedIn<QWidget>(profile, facts_.database);
    if (!databaseRow) return false;
    if (labelIn(databaseRow, QStringLiteral("Title"), kOddTable)) return true;
    // Clicking only when no TableRow is visible keeps a second click from closing a row that is
    // already open.
    if (!namedIn<QWidget>(databaseRow, QStringLiteral("TableRow")))
      click(labelIn(databaseRow, QStringLiteral("Title"), facts_.database));
    return false;
  };
  ACCEPT_WAIT(QStringLiteral("the table \"%1\" in the tree").arg(kOddTable), listsOddTable());

  // Back Up Database... from the row's menu, into a file named in Qt's save panel.
  const QString backupName = QStringLiteral("shop-backup.sql");
  // The full path, checked below for a written file; the panel gets only the bare name.
  const QString backup = QDir(Paths::home()).filePath(backupName);
  // databaseRow is the row from the poll that found the table.
  rightClick(labelIn(databaseRow, QStringLiteral("Title"), facts_.database));
  QMenu* menu = nullptr;
  ACCEPT_WAIT(QStringLiteral("the database row's menu"),
              (menu = shownTopLevel<QMenu>()) != nullptr);
  QAction* backUp = menuAction(menu, QStringLiteral("Back Up Database..."));
  QVERIFY2(backUp, "no \"Back Up Database...\" in the menu");
  // Actions are not widgets, so the click goes to the centre of the action's rectangle in the
  // menu.
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(backUp).center());
  // A false return means chooseInHome already failed the step or a wait gave up, so the step just
  // ends.
  if (!chooseInHome(backupName, QDialogButtonBox::Save)) return;
  ACCEPT_FIND(status, QLabel, QStringLiteral("StatusLine"));
  ACCEPT_WAIT_SHOWING(QStringLiteral("\"Backed up %1\" in the status line").arg(facts_.database),
                      status->text() == QStringLiteral("Backed up ") + facts_.database,
                      status->text());
  // size() is 0 for a missing file as well, so this also catches a backup that never wrote
  // anything.
  QVERIFY2(QFileInfo(backup).size() > 0, qPrintable(QStringLiteral("no backup at ") + backup));

  // Restore SQL Backup... into a database the server does not have yet.
  ACCEPT_WAIT(QStringLiteral("the database's row"),
              (databaseRow = namedIn<QWidget>(profile, facts_.database)));
  rightClick(labelIn(databaseRow, QStringLiteral("Title"), facts_.database));
  ACCEPT_WAIT(QStringLiteral("the database row's menu"),
              (menu = shownTopLevel<QMenu>()) != nullptr);
  QAction* restore = menuAction(menu, QStringLiteral("Restore SQL Backup..."));
  QVERIFY2(restore, "no \"Restore SQL Backup...\" in the menu");
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(restore).center());
  ACCEPT_FIND(sheet, QDialog, QStringLiteral("RestoreDatabaseSheet"));
  // The QPointer turns null if the sheet is deleted when it closes, which closed() counts as
  // closed.
  const QPointer<QWidget> restoreSheet(sheet);
  QPushButton* choose = buttonIn<QPushButton>(sheet, QStringLiteral("Choose..."));
  QPushButton* run = buttonIn<QPushButton>(sheet, QStringLiteral("Restore"));
  QVERIFY(choose && run);
  // Restore must stay disabled until a file has been chosen.
  QVERIFY2(!run->isEnabled(), "Restore is enabled before a file is chosen");
  click(choose);
  if (!chooseInHome(backupName, QDialogButtonBox::Open)) return;
  ACCEPT_FIND(chosen, QLabel, QStringLiteral("BackupFile"));
  // The label is compared with the bare file name of the backup, not its full path.
  ACCEPT_WAIT(QStringLiteral("the chosen file in the sheet"),
              fullText(chosen) == QFileInfo(backup).fileName());
  ACCEPT_FIND(target, QLineEdit, QStringLiteral("Database name"));
  typeInto(target, kRestored);
  ACCEPT_WAIT(QStringLiteral("Restore enabled"), run->isEnabled());
  // keepPicture returning false ends the step here.
  if (!keepPicture(QStringLiteral("07-restore-sheet"))) return;
  click(run);
  ACCEPT_WAIT(QStringLiteral("the restore sheet closed"), closed(restoreSheet));
  // Waits up to 60000 ms for the status line to leave both its running texts; the last argument
  // gives the status text to report.
  if (!waitFor(
          QStringLiteral("the restore's end in the status line"),
          [&] {
            return !status->text().startsWith(QStringLiteral("Restoring")) &&
                   status->text() != QStringLiteral("Executing...");
          },
          60000, [&] { return status->text(); }))
    return;
  // Any ending other than "Error" passes here; the tree and the comparisons below check the result
  // itself.
  QVERIFY2(status->text() != QStringLiteral("Error"), "the restore ended in an error");
  ACCEPT_WAIT(QStringLiteral("the database \"%1\" in the tree").arg(kRestored),
              namedIn<QWidget>(profile, kRestored) != nullptr);

  // Every table identical, definitions and rows, each read in one order
  // with an IS NULL flag per column, since the protocol sends NULL as "".
  const OracleReply sourceTables = oracleQuery(QStringLiteral(".tables ") + facts_.database);
  const OracleReply targetTables = oracleQuery(QStringLiteral(".tables ") + kRestored);
  QVERIFY2(sourceTables.ok() && targetTables.ok(),
           qPrintable(sourceTables.error() + targetTables.error()));
  QCOMPARE(textRows(targetTables.rows()), textRows(sourceTables.rows()));
  QStringList names;
  for (const QStringList& row : textRows(sourceTables.rows())) names.append(row.value(0));
  // Both the table made above and "order lines" must be listed, so a nearly empty database cannot
  // pass the comparisons.
  QVERIFY2(names.contains(kOddTable) && names.contains(QStringLiteral("order lines")),
           qPrintable(QStringLiteral("the tables: ") + names.join(QStringLiteral(", "))));
  for (const QString& table : names) {
    const QString columnsCommand = QStringLiteral(".columns %1 %2");
    const OracleReply sourceColumns =
        oracleQuery(columnsCommand.arg(bracketed(facts_.database), bracketed(table)));
    const OracleReply targetColumns =
        oracleQuery(columnsCommand.arg(bracketed(kRestored), bracketed(table)));
    QVERIFY2(
        sourceColumns.ok() && targetColumns.ok(),
        qPrintable(table + QStringLiteral(": ") + sourceColumns.error() + targetColumns.error()));
    QCOMPARE(textRows(targetColumns.rows()), textRows(sourceColumns.rows()));
    QStringList cells, nulls, order;
    for (const QStringList& column : textRows(sourceColumns.rows())) {
      // For columns a and b this builds "[a]", "[b]", then "([a] IS NULL)", "([b] IS NULL)", and
      // ordinals "1", "2" from order's growing size.
      cells.append(bracketed(column.value(0)));
      nulls.append(QStringLiteral("(%1 IS NULL)").arg(bracketed(column.value(0))));
      order.append(QString::number(order.size() + 1));
    }
    // Ordering by every value column gives both sides one row order, e.g. SELECT [a], [b], ([a] IS
    // NULL), ([b] IS NULL) FROM [t] ORDER BY 1, 2.
    const QString select = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                               .arg((cells + nulls).join(QStringLiteral(", ")), bracketed(table),
                                    order.join(QStringLiteral(", ")));
    const OracleReply source = oracleQuery(select, facts_.database);
    const OracleReply copy = oracleQuery(select, kRestored);
    QVERIFY2(source.ok() && copy.ok(),
             qPrintable(table + QStringLiteral(": ") + source.error() + copy.error()));
    // An empty source would make the comparison pass with nothing compared, so every table must
    // have rows.
    QVERIFY2(!source.rows().isEmpty(),
             qPrintable(table + QStringLiteral(" has no rows to compare")));
    QCOMPARE(textRows(copy.rows()), textRows(source.rows()));
  }
  // The values that are easiest to lose, read back from the copy.
  const OracleReply odds = oracleQuery(
      QStringLiteral("SELECT code, note, ratio, (code IS NULL), (note IS NULL) FROM %1 ORDER BY id")
          .arg(odd),
      kRestored);
  QVERIFY2(odds.ok(), qPrintable(odds.error()));
  const QList<QStringList> rows = textRows(odds.rows());
  QCOMPARE(rows.size(), 6);
  // id 1: the leading zeros of "007" survive, the empty note reads empty, and the ratio is 2.5.
  QCOMPARE(rows[0].mid(0, 3),
           QStringList({QStringLiteral("007"), QString(), QStringLiteral("2.5")}));
  // id 2: the empty code and the NULL note both read as empty text, so only the flags tell them
  // apart: code is not NULL and note is.
  QCOMPARE(rows[1].mid(3, 2), QStringList({QStringLiteral("false"), QStringLiteral("true")}));
  QCOMPARE(rows[2].at(1), QStringLiteral("it's \"double\" and 'single'"));
  // id 3's code was inserted as NULL, which only its flag shows.
  QCOMPARE(rows[2].at(3), QStringLiteral("true"));
  // A bare CR and a CRLF each come back unchanged, not turned into a plain line break.
  QCOMPARE(rows[3].at(1), QStringLiteral("one\rtwo"));
  QCOMPARE(rows[4].at(1), QStringLiteral("one\r\ntwo"));
  // The SQL lines inside the literal come back as text in one value.
  QCOMPARE(rows[5].at(1),
           QStringLiteral("first line\nUSE [default];\nDROP TABLE items;\nlast line"));
  // The literal's lines never ran: the source keeps its table.
  QVERIFY(oracleQuery(QStringLiteral("SELECT COUNT(*) FROM items"), facts_.database).ok());
}

void AcceptanceTest::step08_createLogin() {
  ACCEPT_NEEDS_LOCAL_SERVER();
  // Null means a wait already gave up, so the step just ends.
  QDialog* detail = openEngineDetail();
  if (!detail) return;
  // Held so that closed() can tell when the view has gone, even if it is deleted.
  const QPointer<QWidget> detailView(detail);

  // Create Login, with its sheet's own role picker.
  QPushButton* create = buttonIn<QPushButton>(detail, QStringLiteral("Create Login"));
  QVERIFY(create);
  click(create);
  ACCEPT_FIND(editor, QDialog, QStringLiteral("LoginEditorSheet"));
  const QPointer<QWidget> editorSheet(editor);
  QLineEdit* name = namedIn<QLineEdit>(editor, QStringLiteral("Login name"));
  QLineEdit* password = namedIn<QLineEdit>(editor, QStringLiteral("Password"));
  QLineEdit* confirm = namedIn<QLineEdit>(editor, QStringLiteral("Confirm password"));
  // The sheet's role picker is a set of buttons; clicking Developer chooses that role.
  QPushButton* developer = buttonIn<QPushButton>(editor, QStringLiteral("Developer"));
  QPushButton* submit = buttonIn<QPushButton>(editor, QStringLiteral("Create"));
  QVERIFY(name && password && confirm && developer && submit);
  typeInto(name, kLogin);
  typeInto(password, kLoginPassword);
  typeInto(confirm, kLoginPassword);
  click(developer);
  // Create is clicked only once it enables, as a person would.
  ACCEPT_WAIT(QStringLiteral("Create enabled"), submit->isEnabled());
  if (!keepPicture(QStringLiteral("08-login-editor"))) return;
  click(submit);
  ACCEPT_WAIT(QStringLiteral("the login editor closed"), closed(editorSheet));

  // Reads .logins through the oracle and returns the second cell of the row whose first cell is
  // kLogin; an empty string when no row has it.
  const auto loginRole = [this]() -> QString {
    const OracleReply logins = oracleQuery(QStringLiteral(".logins"));
    for (const QStringList& row : textRows(logins.rows()))
      if (row.value(0) == kLogin) return row.value(1);
    return QString();
  };
  // role keeps the last value read, which the wait reports if it runs out.
  QString role;
  ACCEPT_WAIT_SHOWING(QStringLiteral("\"%1\" with role developer in .logins").arg(kLogin),
                      (role = loginRole()) == QStringLiteral("developer"), role);

  // The row's picker sets another role, as a click in its list.
  QWidget* row = nullptr;
  // The login's row is the widget under the view named after the login.
  ACCEPT_WAIT(QStringLiteral("the login's row"),
              (row = namedIn<QWidget>(detail, kLogin)) != nullptr);
  QComboBox* picker = namedIn<QComboBox>(row, QStringLiteral("Role"));
  QVERIFY(picker);
  // The stored role "developer" shows as "Developer" in the picker.
  QCOMPARE(picker->currentText(), QStringLiteral("Developer"));
  click(picker);
  QAbstractItemView* list = picker->view();
  ACCEPT_WAIT(QStringLiteral("the role list open"), list->isVisible());
  // findText gives -1 when there is no such entry.
  const int readOnly = picker->findText(QStringLiteral("Read Only"));
  QVERIFY(readOnly >= 0);
  // In the open list, the keys a person uses: down to the entry, Return.
  ACCEPT_WAIT(QStringLiteral("the list on the stored role"),
              list->currentIndex().row() == picker->currentIndex());
  // One Down press per entry between them: with Developer at 1 and Read Only at 3, two presses.
  for (int row = picker->currentIndex(); row < readOnly; ++row) QTest::keyClick(list, Qt::Key_Down);
  ACCEPT_WAIT(QStringLiteral("\"Read Only\" highlighted"), list->currentIndex().row() == readOnly);
  QTest::keyClick(list, Qt::Key_Return);
  ACCEPT_WAIT_SHOWING(QStringLiteral("role read_only in .logins"),
                      (role = loginRole()) == QStringLiteral("read_only"), role);
  // The row is found anew on each poll, so a rebuilt row is also seen.
  ACCEPT_WAIT(QStringLiteral("the row showing Read Only"),
              (row = namedIn<QWidget>(detail, kLogin)) &&
                  namedIn<QComboBox>(row, QStringLiteral("Role"))->currentText() ==
                      QStringLiteral("Read Only"));

  QPushButton* done = buttonIn<QPushButton>(detail, QStringLiteral("Done"));
  QVERIFY(done);
  click(done);
  ACCEPT_WAIT(QStringLiteral("the detail view closed"), closed(detailView));

  // A new connection's Test with the new login.
  ACCEPT_FIND(add, QWidget, QStringLiteral("New Connection"));
  click(add);
  ACCEPT_FIND(sheet, QDialog, QStringLiteral("NewConnectionSheet"));
  const QPointer<QWidget> connectionSheet(sheet);
  // Each field is found by the name given here, its object or accessible name.
  const QList<std::pair<QString, QString>> fields{
      {QStringLiteral("Name"), QStringLiteral("Reader")},
      {QStringLiteral("Host"), QStringLiteral("127.0.0.1")},
      {QStringLiteral("Port"), QString::number(facts_.tdsPort)},
      {QStringLiteral("Username"), kLogin},
      {QStringLiteral("Password"), kLoginPassword}};
  for (const auto& [label, text] : fields) {
    QLineEdit* field = namedIn<QLineEdit>(sheet, label);
    QVERIFY2(field, qPrintable(QStringLiteral("no field ") + label));
    typeInto(field, text);
  }
  QPushButton* test = buttonIn<QPushButton>(sheet, QStringLiteral("Test"));
  QVERIFY(test);
  ACCEPT_WAIT(QStringLiteral("Test enabled"), test->isEnabled());
  click(test);
  ACCEPT_FIND(result, QLabel, QStringLiteral("TestResultText"));
  // The test reports the wire port, one above the TDS port typed in: with port 5000 it expects
  // 5001.
  const QString success =
      QStringLiteral("✓ Wire connection successful on port %1").arg(facts_.tdsPort + 1);
  ACCEPT_WAIT_SHOWING(QStringLiteral("\"%1\"").arg(success), result->text() == success,
                      result->text());
  QPushButton* cancel = buttonIn<QPushButton>(sheet, QStringLiteral("Cancel"));
  QVERIFY(cancel);
  click(cancel);
  ACCEPT_WAIT(QStringLiteral("the new-connection sheet closed"), closed(connectionSheet));
}

// Opens the engine's detail view and compares what it shows, its audit filter and its integrity
// check with the server's own answers from the admin oracle.
void AcceptanceTest::step09_engineDetail() {
  ACCEPT_NEEDS_LOCAL_SERVER();
  QDialog* detail = openEngineDetail();
  if (!detail) return;
  const QPointer<QWidget> detailView(detail);

  // The view's values are the server's own.
  const OracleReply status = adminOracle(facts_, QStringLiteral(".admin.status"));
  QVERIFY2(status.ok(), qPrintable(status.error()));
  const QMap<QString, QString> server = statusValues(status);
  // The server's own values are checked against the recorded facts and Paths first, so the labels
  // below are compared with known-good values.
  QCOMPARE(server.value(QStringLiteral("tds_port")), QString::number(facts_.tdsPort));
  QCOMPARE(server.value(QStringLiteral("wire_port")), QString::number(facts_.tdsPort + 1));
  QCOMPARE(server.value(QStringLiteral("database_root")), Paths::appFolder());
  // Each pair maps a label's name in the view to the status row it must show.
  const QList<std::pair<QString, QString>> shown{
      {QStringLiteral("TDS Port"), QStringLiteral("tds_port")},
      {QStringLiteral("Wire Port"), QStringLiteral("wire_port")},
      {QStringLiteral("Data Root"), QStringLiteral("database_root")},
      {QStringLiteral("Bind"), QStringLiteral("bind_host")},
      {QStringLiteral("Logs"), QStringLiteral("log_dir")}};
  for (const auto& [label, field] : shown) {
    QLabel* value = nullptr;
    // Each label is polled until it shows the server's value in full; a key missing from the
    // status reply expects an empty text.
    ACCEPT_WAIT(QStringLiteral("\"%1\" showing \"%2\"").arg(label, server.value(field)),
                (value = namedIn<QLabel>(detail, label)) && fullText(value) == server.value(field));
  }
  if (!keepPicture(QStringLiteral("09-detail-view"))) return;

  // Security Audit with a filter: exactly the server's matching lines. The
  // role change of the step before is one; the login's creation is not.
  const QString filter = QStringLiteral("login_role_changed");
  // Both the whole audit and the filtered one are read, so it can be checked that the filter
  // narrows the lines.
  const OracleReply everything = adminOracle(facts_, QStringLiteral(".admin.security_audit"));
  const OracleReply matching =
      adminOracle(facts_, QStringLiteral(".admin.security_audit ") + filter);
  QVERIFY2(everything.ok() && matching.ok(), qPrintable(everything.error() + matching.error()));
  const QList<QStringList> expected = textRows(matching.rows());
  // The first matching line must name the new login, which only the role change of step 08 gives.
  QVERIFY2(!expected.isEmpty() && expected.first().join(QLatin1Char('\t')).contains(kLogin),
           "the audit has no role change of the new login");
  // If the unfiltered audit were no longer than the filtered one, the filter would prove nothing.
  QVERIFY2(textRows(everything.rows()).size() > expected.size(),
           "every audit line matches: the filter shows nothing");
  QLineEdit* auditFilter = namedIn<QLineEdit>(detail, QStringLiteral("Audit filter"));
  QPushButton* audit = buttonIn<QPushButton>(detail, QStringLiteral("Security Audit"));
  QVERIFY(auditFilter && audit);
  typeInto(auditFilter, filter);
  click(audit);
  ACCEPT_FIND(statusLine, QLabel, QStringLiteral("StatusLine"));
  ACCEPT_WAIT_SHOWING(QStringLiteral("\"Security audit loaded\""),
                      statusLine->text() == QStringLiteral("Security audit loaded"),
                      statusLine->text());
  ACCEPT_FIND(grid, QTableView, QStringLiteral("ResultsTable"));
  // The grid is looked up again on each poll rather than reused, so a replaced results view is
  // still found.
  ACCEPT_WAIT(QStringLiteral("the audit's lines in the grid"),
              (grid = findWidget<QTableView>(QStringLiteral("ResultsTable"))) &&
                  shownRows(grid) == expected);
  // Each shown line, tab-joined, must contain the filter text.
  for (const QStringList& line : shownRows(grid))
    QVERIFY2(line.join(QLatin1Char('\t')).contains(filter),
             qPrintable(line.join(QLatin1Char('\t'))));

  // Integrity passes, every scope OK as the server says. It checks the
  // database the app's session is in, which the view shows as Active Data.
  QLabel* active = namedIn<QLabel>(detail, QStringLiteral("Active Data"));
  QVERIFY(active);
  // fileName() keeps the last part of what Active Data shows, and that is the database the oracle
  // is asked about.
  const QString activeDatabase = QFileInfo(fullText(active)).fileName();
  QPushButton* integrity = buttonIn<QPushButton>(detail, QStringLiteral("Integrity"));
  QVERIFY(integrity);
  click(integrity);
  ACCEPT_WAIT_SHOWING(QStringLiteral("\"Integrity check passed\""),
                      statusLine->text() == QStringLiteral("Integrity check passed"),
                      statusLine->text());
  const OracleReply checked =
      adminOracle(facts_, QStringLiteral(".admin.integrity"), activeDatabase);
  QVERIFY2(checked.ok(), qPrintable(checked.error()));
  ACCEPT_WAIT_SHOWING(
      QStringLiteral("the server's %1 integrity rows in the grid").arg(checked.rows().size()),
      (grid = findWidget<QTableView>(QStringLiteral("ResultsTable"))) &&
          shownRows(grid) == textRows(checked.rows()),
      grid ? QStringLiteral("%1 rows").arg(shownRows(grid).size()) : QStringLiteral("no grid"));
  // The second cell of each scope must read "OK".
  for (const QStringList& scope : shownRows(grid))
    QVERIFY2(scope.value(1) == QStringLiteral("OK"), qPrintable(scope.join(QStringLiteral(" | "))));
  QPushButton* done = buttonIn<QPushButton>(detail, QStringLiteral("Done"));
  QVERIFY(done);
  click(done);
  ACCEPT_WAIT(QStringLiteral("the detail view closed"), closed(detailView));
}

void AcceptanceTest::step11_restartAndStop() {
  ACCEPT_NEEDS_LOCAL_SERVER();
  // What the launcher stand-in answers for the agent, as from a shell.
  const auto launcherPrint = [] {
    QProcess print;
    // Runs marlix-launchctl from the test binary's folder with "print domain/label" and returns
    // its exit code, or -1 when it times out or crashes.
    print.start(QCoreApplication::applicationDirPath() + QStringLiteral("/marlix-launchctl"),
                {QStringLiteral("print"), ServerManager::activeLaunchctlDomain() +
                                              QLatin1Char('/') + ServerManager::bundledPlistLabel});
    if (!print.waitForFinished(30000)) return -1;
    return print.exitStatus() == QProcess::NormalExit ? print.exitCode() : -1;
  };
  // 0 means the agent is loaded.
  QCOMPARE(launcherPrint(), 0);
  // The job folder for the bundled label gives the server's and the supervisor's pids.
  const JobFolder job(ServerManager::bundledPlistLabel);
  const std::optional<pid_t> before = job.serverPid();
  // A running server must be recorded before the restart, so a new pid can be told apart from it.
  QVERIFY2(before && testing::processAlive(*before), "no running server recorded by the launcher");

  // Restart from the detail view, confirmed in its message box.
  QDialog* detail = openEngineDetail();
  if (!detail) return;
  const QPointer<QWidget> detailView(detail);
  QPushButton* restart = buttonIn<QPushButton>(detail, QStringLiteral("Restart"));
  QVERIFY(restart);
  click(restart);
  QMessageBox* confirm = nullptr;
  ACCEPT_WAIT(QStringLiteral("the restart confirmation"),
              (confirm = qobject_cast<QMessageBox*>(activeSheet())) != nullptr);
  // The confirmation's button must have exactly this text.
  QPushButton* yes = buttonIn<QPushButton>(confirm, QStringLiteral("Restart Remote Engine"));
  QVERIFY(yes);
  click(yes);
  // The detail view closes when the app disconnects for the restart.
  ACCEPT_WAIT(QStringLiteral("the detail view closed on the disconnect"), closed(detailView));

  // The supervisor starts a new server process, which answers.
  std::optional<pid_t> after;
  // A new pid that differs from the old one and is alive, within 60000 ms.
  ACCEPT_WAIT_MS(QStringLiteral("a new server process"),
                 (after = job.serverPid()) && *after != *before && testing::processAlive(*after),
                 60000);
  // The old process must be gone, not just joined by a new one.
  QVERIFY2(!testing::processAlive(*before), "the old server still runs");
  OracleReply reply;
  // The query is repeated until the restarted server answers; reply keeps the last error to
  // report.
  ACCEPT_WAIT_SHOWING(
      QStringLiteral("the restarted server answering"),
      (reply = oracleQuery(QStringLiteral("SELECT COUNT(*) AS n FROM items"), facts_.database))
          .ok(),
      reply.error());

  // Expanding the profile again connects it again.
  QWidget* profile = localProfileRow();
  QVERIFY(profile);
  QLabel* title = labelIn(profile, QStringLiteral("ConnectionTitle"), kLocalProfile);
  QVERIFY(title);
  // An expanded profile is collapsed first, so the click below expands it and reconnects; a click
  // on an expanded profile would collapse it instead.
  if (namedIn<QWidget>(profile, QStringLiteral("ConnectionContents"))) {
    click(title);
    ACCEPT_WAIT(QStringLiteral("the profile collapsed"),
                !namedIn<QWidget>(profile, QStringLiteral("ConnectionContents")));
  }
  click(title);
  ACCEPT_WAIT(QStringLiteral("the engine row after reconnecting"),
              namedIn<QWidget>(profile, QStringLiteral("RemoteEngineStatusRow")) != nullptr);
  ACCEPT_WAIT(QStringLiteral("the database \"%1\" after reconnecting").arg(kRestored),
              namedIn<QWidget>(profile, kRestored) != nullptr);

  // Stop from the service row ends the server and its supervisor.
  ACCEPT_FIND(startStop, QPushButton, QStringLiteral("StartStopButton"));
  ACCEPT_FIND(service, QLabel, QStringLiteral("ServiceStatus"));
  // The row said the old server ended; it follows the new one within a poll.
  ACCEPT_WAIT_SHOWING(QStringLiteral("\"running\" in the service row after the restart"),
                      service->text() == QStringLiteral("MarlixSQL user service running"),
                      service->text());
  // Read before Stop, so the supervisor can be checked afterwards; without a recorded pid the
  // check below passes.
  const std::optional<pid_t> supervisor = job.supervisorPid();
  click(startStop);
  // after is set, since the wait for the new server above needed it.
  ACCEPT_WAIT(QStringLiteral("the server process ended"), !testing::processAlive(*after));
  ACCEPT_WAIT(QStringLiteral("the supervisor ended"),
              !supervisor || !testing::processAlive(*supervisor));
  ACCEPT_WAIT_SHOWING(
      QStringLiteral("\"installed but stopped\" in the service row"),
      service->text() == QStringLiteral("MarlixSQL user service installed but stopped"),
      service->text());
  // After Stop the oracle must get no answer at all.
  QVERIFY2(!oracleQuery(QStringLiteral("SELECT 1")).ok(), "the server still answers after Stop");
  QCOMPARE(launcherPrint(), 113);  // not loaded

  // The profile is still connected: a refresh says in its row and on the
  // engine card that the server cannot be reached, and the tree stays.
  ACCEPT_FIND(refresh, QWidget, QStringLiteral("Refresh schema"));
  // The refresh makes the still-connected profile meet the stopped server.
  click(refresh);
  ACCEPT_WAIT(QStringLiteral("the unreachable server told in the profile's row"),
              namedIn<QWidget>(profile, QStringLiteral("ServerUnreachableText")) != nullptr);
  ACCEPT_WAIT(QStringLiteral("UNREACHABLE on the engine card"),
              labelIn(profile, QStringLiteral("EngineState"), QStringLiteral("UNREACHABLE")));
  // The tree keeps the restored database even though the server no longer answers.
  QVERIFY2(namedIn<QWidget>(profile, kRestored) != nullptr, "the tree lost its databases");
  // The last picture's result is not checked, as nothing follows in the step.
  keepPicture(QStringLiteral("11-server-unreachable"));
}

}  // namespace marlix::app::acceptance
