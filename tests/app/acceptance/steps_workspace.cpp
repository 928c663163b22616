// The flow's workspace steps: results and errors, the grid's sorting,
// selection and copy, export, and the history.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "app/net/reply_memory.h"
#include "app/state/app_state.h"
#include "app/ui/window/main_window.h"
#include "tests/app/acceptance/acceptance_test.h"

namespace marlix::app::acceptance {

namespace {

const QString kItemsQuery = QStringLiteral("SELECT id, name, price FROM items ORDER BY id");
const QString kNotesQuery = QStringLiteral("SELECT id, body FROM notes ORDER BY id");

// Clicks the header section of `column`, as a person clicks a column's name.
void clickHeader(QTableView* table, int column) {
  QHeaderView* header = table->horizontalHeader();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(x, header->height() / 2));
}

void clickCell(QTableView* table, int row, int column) {
  const QRect cell = table->visualRect(table->model()->index(row, column));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

}  // namespace

void AcceptanceTest::step04_queryResultsAndErrors() {
  // A SELECT: its rows in the grid and "N rows · Xms" over it.
  if (!runInEditor(kItemsQuery, facts_.database)) return;
  ACCEPT_FIND(table, QTableView, QStringLiteral("ResultsTable"));
  ACCEPT_FIND(rows, QLabel, QStringLiteral("ResultRows"));
  ACCEPT_FIND(time, QLabel, QStringLiteral("ResultTime"));
  const OracleReply truth = oracleQuery(kItemsQuery, facts_.database);
  QVERIFY2(truth.ok(), qPrintable(truth.error()));
  QCOMPARE(table->model()->rowCount(), truth.rows().size());
  QCOMPARE(shownRows(table), textRows(truth.rows()));
  // The count the server reports as affected (0 for a SELECT), not the rows shown.
  const qint64 affectedCount = truth.body.value(QStringLiteral("rows_affected")).toInteger(-1);
  QCOMPARE(rows->text(), QStringLiteral("%1 rows").arg(affectedCount));
  QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ms$")).match(time->text()).hasMatch(),
           qPrintable(time->text()));
  QVERIFY(findText(QStringLiteral("·"), rows->parentWidget()));
  QCOMPARE(window().state().statusMessage(),
           QStringLiteral("%1 · %2").arg(rows->text(), time->text()));
  keepPicture(QStringLiteral("04-results"));

  // The Messages pane of the same result.
  ACCEPT_FIND(messagesButton, QAbstractButton, QStringLiteral("Messages"));
  click(messagesButton);
  ACCEPT_FIND(affected, QLabel, QStringLiteral("AffectedRows"));
  ACCEPT_FIND(took, QLabel, QStringLiteral("ExecutionTime"));
  QCOMPARE(affected->text(), QStringLiteral("(%1 row(s) affected)").arg(affectedCount));
  QVERIFY2(QRegularExpression(QStringLiteral("^Execution time: \\d+\\.\\d{3}s$"))
               .match(took->text())
               .hasMatch(),
           qPrintable(took->text()));
  keepPicture(QStringLiteral("04-messages"));
  ACCEPT_FIND(resultsButton, QAbstractButton, QStringLiteral("Results"));
  click(resultsButton);
  ACCEPT_WAIT(QStringLiteral("the grid back"),
              findWidget<QTableView>(QStringLiteral("ResultsTable")) != nullptr);

  // A parse error: its headline, its location and the server's message.
  if (!runInEditor(QStringLiteral("SELECT id,, name FROM items"), facts_.database, true)) return;
  ACCEPT_FIND(headline, QLabel, QStringLiteral("ErrorHeadline"));
  ACCEPT_FIND(message, QLabel, QStringLiteral("ErrorMessage"));
  QCOMPARE(headline->text(), QStringLiteral("SQL parser error"));
  // The server's own words for the text alone: the place is in the
  // editor's text, though the app sends it behind a USE line.
  const OracleReply refused =
      oracleQuery(QStringLiteral("SELECT id,, name FROM items"), facts_.database);
  QVERIFY2(!refused.error().isEmpty(), "the server accepted the broken SELECT");
  QCOMPARE(message->text(), refused.error());
  ACCEPT_FIND(location, QLabel, QStringLiteral("ErrorLocation"));
  QVERIFY2(location->text().startsWith(QStringLiteral("Location: at 1:")) &&
               refused.error().contains(location->text().mid(10)),
           qPrintable(location->text()));
  QCOMPARE(window().state().statusMessage(), QStringLiteral("Error"));
  keepPicture(QStringLiteral("04-parse-error"));

  // Memory runs out while a reply arrives: that query fails saying so, and
  // the window goes on with the next one.
  ReplyMemory::setLimitForTesting(1 << 20);
  const bool ran = runInEditor(QStringLiteral("SELECT REPLICATE('x', 2200000) AS big"),
                               facts_.database, true);
  ReplyMemory::setLimitForTesting(std::nullopt);
  if (!ran) return;
  ACCEPT_FIND(tooLarge, QLabel, QStringLiteral("ErrorMessage"));
  ACCEPT_WAIT_SHOWING(QStringLiteral("the message that the result is too large"),
                      tooLarge->text().startsWith(QStringLiteral(
                          "The result is too large to hold in memory (a reply of 2 MB)")),
                      tooLarge->text());
  keepPicture(QStringLiteral("04-too-large"));
  if (!runInEditor(kItemsQuery, facts_.database)) return;
  ACCEPT_FIND(again, QTableView, QStringLiteral("ResultsTable"));
  QCOMPARE(shownRows(again), textRows(truth.rows()));
}

void AcceptanceTest::step05_sortSelectCopy() {
  if (!runInEditor(kItemsQuery, facts_.database)) return;
  ACCEPT_FIND(table, QTableView, QStringLiteral("ResultsTable"));
  const OracleReply truth = oracleQuery(kItemsQuery, facts_.database);
  QVERIFY2(truth.ok(), qPrintable(truth.error()));
  const QStringList columns = truth.columns();
  const QList<QStringList> serverRows = textRows(truth.rows());
  const int price = static_cast<int>(columns.indexOf(QStringLiteral("price")));
  QVERIFY(price >= 0);
  // By price as numbers; ties keep the server's order in both directions.
  auto byPrice = [&](bool ascending) {
    QList<QStringList> rows = serverRows;
    std::stable_sort(rows.begin(), rows.end(), [&](const QStringList& a, const QStringList& b) {
      return ascending ? a[price].toDouble() < b[price].toDouble()
                       : b[price].toDouble() < a[price].toDouble();
    });
    return rows;
  };

  clickHeader(table, price);
  ACCEPT_WAIT(QStringLiteral("the rows in ascending price"), shownRows(table) == byPrice(true));
  clickHeader(table, price);
  ACCEPT_WAIT(QStringLiteral("the rows in descending price"), shownRows(table) == byPrice(false));

  // Two rows chosen by clicking their cells; Copy Rows puts exactly them,
  // as shown, under the column names on the clipboard.
  const QList<QStringList> shown = shownRows(table);
  clickCell(table, 0, 1);
  clickCell(table, 2, 0);
  ACCEPT_FIND(summary, QWidget, QStringLiteral("SelectionBar"));
  QVERIFY(findText(QStringLiteral("2 rows selected"), summary));
  QGuiApplication::clipboard()->clear();
  ACCEPT_FIND(copy, QAbstractButton, QStringLiteral("CopyRows"));
  keepPicture(QStringLiteral("05-grid-sorted-selection"));
  click(copy);
  const QString expected =
      QStringList({columns.join(u'\t'), shown[0].join(u'\t'), shown[2].join(u'\t')}).join(u'\n');
  ACCEPT_WAIT_SHOWING(QStringLiteral("the copied rows on the clipboard"),
                      QGuiApplication::clipboard()->text() == expected,
                      QGuiApplication::clipboard()->text());
}

void AcceptanceTest::step06_exportCsvAndJson() {
  // Rows whose text the two formats must carry exactly, put in from outside.
  const QList<OracleReply> made =
      oracle({QStringLiteral("CREATE TABLE notes (id INT, body NVARCHAR(200))"),
              QStringLiteral(
                  "INSERT INTO notes VALUES (1, 'comma, inside'), (2, 'say \"hi\" twice \"\"'), "
                  "(3, 'two\nlines'), (4, 'cr\r\nlf'), (5, ''), (6, NULL), (7, 'it''s ünïcode ✓'), "
                  "(8, '007'), (9, ' padded ')")},
             facts_.database);
  for (const OracleReply& r : made) QVERIFY2(r.ok(), qPrintable(r.error()));
  const OracleReply truth = oracleQuery(kNotesQuery, facts_.database);
  QVERIFY2(truth.ok(), qPrintable(truth.error()));
  QCOMPARE(truth.rows().size(), 9);
  if (!runInEditor(kNotesQuery, facts_.database)) return;
  ACCEPT_FIND(table, QTableView, QStringLiteral("ResultsTable"));
  QCOMPARE(table->model()->rowCount(), 9);

  const QString folder = root() + QStringLiteral("/exports");
  QVERIFY(QDir().mkpath(folder));
  for (const QString& format : {QStringLiteral("CSV"), QStringLiteral("JSON")}) {
    const QString path = folder + QStringLiteral("/notes.") + format.toLower();
    ACCEPT_FIND(exportButton, QToolButton, QStringLiteral("Export results"));
    if (!chooseFromMenu(exportButton, QStringLiteral("Export as %1…").arg(format))) return;
    if (!saveThroughFileDialog(path)) return;
    ACCEPT_WAIT(QStringLiteral("%1 written").arg(path), QFileInfo(path).size() > 0);
  }

  // Python's own readers, against the server's rows.
  const auto csvRows =
      python(QStringLiteral("import csv, json, sys\n"
                            "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                            "    print(json.dumps(list(csv.reader(f))))\n"),
             {folder + QStringLiteral("/notes.csv")});
  QVERIFY(csvRows);
  QJsonArray expectedCsv{QJsonArray::fromStringList(truth.columns())};
  for (const auto& row : truth.rows()) expectedCsv.append(row);
  QCOMPARE(QJsonDocument::fromJson(*csvRows).array(), expectedCsv);

  const auto jsonRows = python(QStringLiteral("import json, sys\n"
                                              "with open(sys.argv[1], encoding='utf-8') as f:\n"
                                              "    print(json.dumps(json.load(f)))\n"),
                               {folder + QStringLiteral("/notes.json")});
  QVERIFY(jsonRows);
  QJsonArray expectedJson;
  for (const auto& row : truth.rows()) {
    QJsonObject object;
    const QJsonArray cells = row.toArray();
    for (int c = 0; c < truth.columns().size(); ++c) object.insert(truth.columns()[c], cells.at(c));
    expectedJson.append(object);
  }
  QCOMPARE(QJsonDocument::fromJson(*jsonRows).array(), expectedJson);
}

void AcceptanceTest::step10_history() {
  // A run in the flow's database, then two in the server's default one. The
  // history keeps the text as sent, with the tab's database put before it;
  // a row shows, and a chosen row puts into the editor, the user's own SQL
  // after that line, and into the picker the database it ran in.
  const QString counted = QStringLiteral("SELECT COUNT(*) AS k FROM items");
  const QString first = QStringLiteral("SELECT 'first run' AS which");
  const QString second = QStringLiteral("SELECT 'second run' AS which");
  const QString defaultUse = QStringLiteral("USE [default];");
  // The table is there only: a run anywhere else cannot pass for it.
  QVERIFY2(!oracleQuery(counted).ok(), "the default database has a table \"items\" too");
  if (!runInEditor(counted, facts_.database)) return;
  if (!pickDatabase(QStringLiteral("Default"))) return;
  if (!runInEditor(first)) return;
  if (!runInEditor(second)) return;
  QStringList listed;
  ACCEPT_WAIT(QStringLiteral("the three runs on top of the history"),
              (listed = visibleTexts(QStringLiteral("HistorySql"), &window())).mid(0, 3) ==
                  QStringList({second, first, counted}));
  // Every run of the flow is listed, newest first: before these, those of
  // the administration steps, and before them the ones in the flow's
  // database; none reads as the database line the application put in front.
  QVERIFY2(listed.size() >= 8, qPrintable(listed.join(QStringLiteral(" | "))));
  QVERIFY2(!listed.contains(defaultUse) &&
               !listed.contains(QStringLiteral("USE [%1];").arg(facts_.database)),
           qPrintable(listed.join(QStringLiteral(" | "))));

  // A new tab in Default; each chosen run fills it, the newest first in the list.
  ACCEPT_FIND(newTab, QAbstractButton, QStringLiteral("New Query Tab (Ctrl+T)"));
  const qsizetype tabs = window().state().queryTabs().size();
  click(newTab);
  ACCEPT_WAIT(QStringLiteral("a new tab"), window().state().queryTabs().size() == tabs + 1);
  QPlainTextEdit* editor = sqlEditor();
  if (!editor) return;
  ACCEPT_WAIT(QStringLiteral("the new tab's editor empty"), editor->toPlainText().isEmpty());
  ACCEPT_FIND(picker, QComboBox, QStringLiteral("DatabasePicker"));
  QCOMPARE(picker->currentText(), QStringLiteral("Default"));
  const QList<QAbstractButton*> rows =
      findWidgets<QAbstractButton>(QStringLiteral("HistoryRow"), &window());
  QVERIFY(rows.size() >= 3);
  click(rows[1]);
  ACCEPT_WAIT_SHOWING(QStringLiteral("the older run in the editor"), editor->toPlainText() == first,
                      editor->toPlainText());
  click(rows[0]);
  ACCEPT_WAIT_SHOWING(QStringLiteral("the newest run in the editor"),
                      editor->toPlainText() == second, editor->toPlainText());
  QCOMPARE(window().state().activeTab()->sql(), editor->toPlainText());
  QCOMPARE(picker->currentText(), QStringLiteral("Default"));
  QCOMPARE(window().state().queryTabs().size(), tabs + 1);
  keepPicture(QStringLiteral("10-history"));

  // The run in the flow's database: its row says where it ran, the picker
  // follows it, and run again it counts that database's items.
  QCOMPARE(rows[2]->toolTip(), counted + QStringLiteral("\n\nDatabase: ") + facts_.database);
  click(rows[2]);
  ACCEPT_WAIT_SHOWING(QStringLiteral("the run in %1 in the editor").arg(facts_.database),
                      editor->toPlainText() == counted, editor->toPlainText());
  ACCEPT_WAIT_SHOWING(QStringLiteral("the picker on %1").arg(facts_.database),
                      picker->currentText() == facts_.database, picker->currentText());
  if (!runInEditor(counted)) return;
  ACCEPT_FIND(table, QTableView, QStringLiteral("ResultsTable"));
  const OracleReply truth = oracleQuery(counted, facts_.database);
  QVERIFY2(truth.ok(), qPrintable(truth.error()));
  QCOMPARE(shownRows(table), textRows(truth.rows()));
  QCOMPARE(window().state().activeTab()->selectedDatabase(), facts_.database);
}

}  // namespace marlix::app::acceptance
