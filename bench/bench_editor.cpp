// The SQL editor with a restored backup in it: a script of about 20 MB opens,
// and typing in it stays responsive. Prints one table of wall-clock times;
// not a test, nothing is asserted. Runs headless (offscreen platform).
//
// What it does, in order, on one SQLEditorView of 1200 x 800 pixels:
//   open            setSql with the whole script, then one synchronous paint
//   settle          the block-comment state carried over the whole script on
//                   the event loop after opening
//   keystroke       one typed character in the middle of the script and one
//                   synchronous paint; median and worst of 200
//   write           the whole text into the tab (the document's plain text,
//                   then a compare and an assignment, as the tab's setter
//                   does), which the editor does at the next turn of the
//                   event loop for a text this long
//   "/*" at top     typing an opening that never closes at the first line:
//                   the keystrokes themselves, then until the state is carried
//                   through every line below
//   "*/" at end     closing it on the last line: every line becomes a comment
//   whole rescan    for comparison: the six rules once over the whole text, as
//                   a highlighter that rescans everything per keystroke would
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/ui/workspace/sql_editor_view.h"
#include "app/ui/workspace/sql_syntax.h"
#include "app/ui/workspace/sql_syntax_highlighter.h"

using marlix::app::SQLEditorView;

namespace {

// A backup-like script: a header comment, table definitions and many
// INSERT lines with strings, numbers and an occasional comment.
QString backupScript(qsizetype targetBytes) {
  QString script = QStringLiteral(
      "-- MarlixSQL backup\n-- Format: marlixsql-sql-backup-v1\n-- restored by the benchmark\n"
      "CREATE TABLE orders (id INT PRIMARY KEY, customer NVARCHAR(100), total DECIMAL(10,2), note "
      "TEXT);\n");
  script.reserve(targetBytes + 200);
  for (int i = 0; script.size() < targetBytes; ++i) {
    script +=
        QStringLiteral(
            "INSERT INTO orders (id, customer, total, note) VALUES (%1, 'Customer %1', %2.%3, "
            "'it''s order %1 -- not a comment');\n")
            .arg(i)
            .arg(i % 997)
            .arg(i % 100, 2, 10, QLatin1Char('0'));
    if (i % 1000 == 0) script += QStringLiteral("-- checkpoint %1\n").arg(i);
  }
  return script;
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

void row(const char* what, double milliseconds, const char* note = "") {
  std::printf("| %-34s | %10.2f | %s\n", what, milliseconds, note);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  // The size in MB may be given as the one argument (default 20).
  const double megabytes = argc > 1 ? std::max(0.001, std::atof(argv[1])) : 20.0;
  const QString script = backupScript(qsizetype(megabytes * 1e6));
  std::printf("script: %.1f MB of UTF-8, %lld UTF-16 units, %lld lines\n\n",
              double(script.toUtf8().size()) / 1e6, static_cast<long long>(script.size()),
              static_cast<long long>(script.count(u'\n')));

  // What the tab holds: its setter compares and assigns. Declared before the
  // editor, which hands its pending edits over when it is destroyed.
  QString tabSql;
  SQLEditorView editor;
  editor.resize(1200, 800);
  editor.show();
  QObject::connect(&editor, &SQLEditorView::sqlEdited, [&](const QString& sql) {
    if (sql != tabSql) tabSql = sql;
  });
  tabSql = script;

  std::printf("| %-34s | %10s | %s\n|---|---:|---|\n", "step", "ms", "");
  QElapsedTimer t;
  t.start();
  editor.setSql(script);
  editor.viewport()->repaint();
  row("open (set text + first paint)", ms(t));

  t.restart();
  while (!editor.highlighter()->isSettled()) app.processEvents();
  row("settle after open", ms(t), "on the event loop, in slices");

  // Caret in the middle, scrolled there.
  QTextCursor middle(editor.document()->findBlockByNumber(editor.document()->blockCount() / 2));
  middle.movePosition(QTextCursor::EndOfBlock);
  editor.setTextCursor(middle);
  editor.ensureCursorVisible();
  editor.viewport()->repaint();
  app.processEvents();

  std::vector<double> keystrokes;
  std::vector<double> writes;
  for (int i = 0; i < 200; ++i) {
    t.restart();
    QTest::keyClick(&editor, i % 2 ? Qt::Key_Backspace : Qt::Key_A);
    editor.viewport()->repaint();
    keystrokes.push_back(ms(t));
    t.restart();
    app.processEvents();  // the write into the tab, at the next turn of the loop
    writes.push_back(ms(t));
  }
  std::sort(keystrokes.begin(), keystrokes.end());
  std::sort(writes.begin(), writes.end());
  row("keystroke, median", keystrokes[keystrokes.size() / 2], "edit, colours, paint");
  row("keystroke, worst of 200", keystrokes.back());
  row("write into the tab, median", writes[writes.size() / 2],
      "whole text, once per burst of keys");
  if (tabSql != editor.toPlainText()) std::printf("the tab's text differs from the editor's\n");

  editor.moveCursor(QTextCursor::Start);
  editor.viewport()->repaint();
  t.restart();
  QTest::keyClicks(&editor, "/*");
  editor.viewport()->repaint();
  row("\"/*\" at top, the two keystrokes", ms(t), "the carry goes on in slices");
  t.restart();
  while (!editor.highlighter()->isSettled()) app.processEvents();
  row("\"/*\" at top, until carried through", ms(t), "it never closes: nothing changes colour");
  editor.moveCursor(QTextCursor::End);
  t.restart();
  QTest::keyClicks(&editor, "*/");
  editor.viewport()->repaint();
  while (!editor.highlighter()->isSettled()) app.processEvents();
  row("\"*/\" at the end, until repainted", ms(t), "the whole script becomes a comment");

  t.restart();
  const std::vector<marlix::app::SyntaxSpan> spans =
      marlix::app::sqlSyntaxSpans(editor.document()->toPlainText());
  row("whole rescan (six rules, once)", ms(t), "what every keystroke would cost");
  std::printf("\n%zu coloured spans in the whole text\n", spans.size());
  return 0;
}
