// The SQL editor widget: keys, completion, the text binding, line height,
// colours and the find bar, driven through real key events.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include "app/state/query_tab.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/sql_editor_view.h"
#include "app/ui/workspace/sql_find_bar.h"
#include "app/ui/workspace/sql_syntax_highlighter.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// The editor is shown, activated and focused, so key events and widget shortcuts reach it.
struct Shown {
  SQLEditorView editor;
  Shown() {
    editor.resize(600, 400);
    editor.show();
    editor.activateWindow();
    editor.setFocus();
  }
  // Sets the anchor at from and the caret at to, selecting the text in between.
  void select(int from, int to) {
    QTextCursor c = editor.textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    editor.setTextCursor(c);
  }
};

TEST(SQLEditorView, TabInsertsFourUndoableSpacesAndShiftTabKeepsTheDefault) {
  Shown s;
  s.editor.setSql("abc def");
  s.select(0, 3);
  QTest::keyClick(&s.editor, Qt::Key_Tab);
  // "abc" is replaced by four spaces and the existing space before "def" remains, giving five
  // spaces in all; a single undo brings the text back.
  EXPECT_EQ(s.editor.toPlainText(), "     def");
  s.editor.undo();
  EXPECT_EQ(s.editor.toPlainText(), "abc def");

  s.select(7, 7);
  QTest::keyClick(&s.editor, Qt::Key_Backtab, Qt::ShiftModifier);
  // Shift+Tab at the end inserts no spaces.
  EXPECT_FALSE(s.editor.toPlainText().contains("    "));
}

TEST(SQLEditorView, EscapeOffersCompletionsWithTheFirstPreselected) {
  Shown s;
  // The duplicate "selected" is dropped from what the popup offers.
  s.editor.setIdentifiers({"selected", "orders", "selected"});
  QTest::keyClicks(&s.editor, "select sel");
  QTest::keyClick(&s.editor, Qt::Key_Escape);
  QAbstractItemView* popup = s.editor.completer()->popup();
  ASSERT_TRUE(popup->isVisible());
  ASSERT_EQ(popup->model()->rowCount(), 2);
  EXPECT_EQ(popup->model()->index(0, 0).data().toString(), "SELECT");
  EXPECT_EQ(popup->model()->index(1, 0).data().toString(), "selected");
  EXPECT_EQ(popup->currentIndex().row(), 0);
  // Down and Enter take the second; it replaces the partial word.
  QTest::keyClick(popup, Qt::Key_Down);
  QTest::keyClick(popup, Qt::Key_Return);
  EXPECT_FALSE(popup->isVisible());
  // The chosen word replaces "sel", the partial word before the caret, and is not appended after
  // it.
  EXPECT_EQ(s.editor.toPlainText(), "select selected");

  // After a space there is no word: nothing is offered.
  QTest::keyClick(&s.editor, Qt::Key_Space);
  QTest::keyClick(&s.editor, Qt::Key_Escape);
  EXPECT_FALSE(popup->isVisible());
  EXPECT_EQ(s.editor.toPlainText(), "select selected ");
}

TEST(SQLEditorView, TextFromOutsideKeepsTheCaretInRangeClearsUndoAndIsNotEchoed) {
  Shown s;
  QSignalSpy edited(&s.editor, &SQLEditorView::sqlEdited);
  s.editor.setSql("select * from a_rather_long_table_name");
  s.editor.moveCursor(QTextCursor::End);
  s.editor.setSql("select 1");
  // The caret was at 38, past the new text's end, and moves to its end at 8.
  EXPECT_EQ(s.editor.textCursor().position(), 8);
  // Text set from outside starts a fresh undo history, so undo changes nothing.
  EXPECT_FALSE(s.editor.document()->isUndoAvailable());
  s.editor.undo();
  EXPECT_EQ(s.editor.toPlainText(), "select 1");
  EXPECT_EQ(edited.count(), 0);

  // Each keystroke writes the whole text once.
  QTest::keyClicks(&s.editor, "0;");
  ASSERT_EQ(edited.count(), 2);
  EXPECT_EQ(edited[0][0].toString(), "select 10");
  EXPECT_EQ(edited[1][0].toString(), "select 10;");
  // What the editor wrote comes back unchanged: nothing happens.
  s.editor.setSql("select 10;");
  EXPECT_TRUE(s.editor.document()->isUndoAvailable());
  EXPECT_EQ(edited.count(), 2);

  // A caret before the end of the new text stays where it was.
  s.select(3, 5);
  s.editor.setSql("update t set a = 1");
  // The selection from 3 to 5 is dropped, and the caret stays at 3, the selection's start.
  EXPECT_EQ(s.editor.textCursor().position(), 3);
  EXPECT_FALSE(s.editor.textCursor().hasSelection());
}

TEST(SQLEditorView, ALongTextIsWrittenOncePerBurstAndBeforeAShortcut) {
  Shown s;
  // Texts longer than five characters are written after a delay instead of on each key; "select 1"
  // is eight characters long.
  s.editor.setDeferredWriteLength(5);
  QSignalSpy edited(&s.editor, &SQLEditorView::sqlEdited);
  s.editor.setSql("select 1");
  s.editor.moveCursor(QTextCursor::End);
  QTest::keyClicks(&s.editor, "23");
  EXPECT_EQ(edited.count(), 0);
  // Both keys end up in a single write once the delay has passed.
  ASSERT_TRUE(runUntil([&] { return edited.count() == 1; }));
  EXPECT_EQ(edited[0][0].toString(), "select 123");

  // A shortcut sees the text of every key before it.
  QString seenByShortcut;
  QAction run(&s.editor);
  run.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  // A widget shortcut fires only while the editor has focus.
  run.setShortcutContext(Qt::WidgetShortcut);
  s.editor.addAction(&run);
  QObject::connect(&run, &QAction::triggered,
                   [&] { seenByShortcut = edited.last()[0].toString(); });
  QTest::keyClick(&s.editor, Qt::Key_4);
  QTest::keyClick(&s.editor, Qt::Key_R, Qt::ControlModifier);
  // The pending "4" was written before the action ran, so the handler saw the full text.
  EXPECT_EQ(seenByShortcut, "select 1234");

  // A text from outside drops an edit not yet written.
  QTest::keyClick(&s.editor, Qt::Key_5);
  s.editor.setSql("select 1234");
  EXPECT_EQ(s.editor.toPlainText(), "select 1234");
  // The pending "select 12345" is discarded. Waiting 50 ms shows that no late write arrives.
  EXPECT_EQ(edited.count(), 2);
  testing::runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(edited.count(), 2);
}

TEST(SQLEditorView, BoundToATabWritesEachKeystrokeOnceAndNeverEchoes) {
  Shown s;
  QueryTab longTab("Query 1", "select * from a_rather_long_table_name");
  QueryTab shortTab("Query 2", "select 1");
  // Binding a tab loads that tab's text into the editor.
  s.editor.setTab(&longTab);
  EXPECT_EQ(s.editor.toPlainText(), longTab.sql());
  s.editor.moveCursor(QTextCursor::End);

  // Switching to the shorter tab: caret at its end, nothing to undo, and
  // neither tab is written.
  QSignalSpy longChanged(&longTab, &QueryTab::sqlChanged);
  QSignalSpy shortChanged(&shortTab, &QueryTab::sqlChanged);
  // The caret is clamped to the end of the shorter text, and the switch writes to neither tab.
  s.editor.setTab(&shortTab);
  EXPECT_EQ(s.editor.textCursor().position(), 8);
  s.editor.undo();
  EXPECT_EQ(s.editor.toPlainText(), "select 1");
  EXPECT_EQ(longChanged.count(), 0);
  EXPECT_EQ(shortChanged.count(), 0);

  QTest::keyClicks(&s.editor, "0;");
  EXPECT_EQ(shortTab.sql(), "select 10;");
  // Each of the two keys wrote the tab's text once.
  EXPECT_EQ(shortChanged.count(), 2);

  // A change from outside shows at once and is not written back.
  QSignalSpy edited(&s.editor, &SQLEditorView::sqlEdited);
  shortTab.setSql("select 2");
  EXPECT_EQ(s.editor.toPlainText(), "select 2");
  // The third change is the outside setSql itself; the editor did not write it back.
  EXPECT_EQ(shortChanged.count(), 3);
  EXPECT_EQ(edited.count(), 0);
  EXPECT_FALSE(s.editor.document()->isUndoAvailable());

  // Two tabs with the same text: undo never reaches the other tab's edits.
  QueryTab same("Query 3", "select 2");
  QTest::keyClick(&s.editor, Qt::Key_Space);
  QTest::keyClick(&s.editor, Qt::Key_Backspace);
  // Space then Backspace leaves "select 2", the same text as the new tab. The switch still starts
  // a fresh undo history, so it is not skipped for equal text.
  s.editor.setTab(&same);
  EXPECT_FALSE(s.editor.document()->isUndoAvailable());
  EXPECT_EQ(longTab.sql(), "select * from a_rather_long_table_name");
}

TEST(SQLEditorView, PlaceholderOnlyForTheEmptyText) {
  Shown s;
  EXPECT_TRUE(s.editor.isPlaceholderShown());
  EXPECT_EQ(SQLEditorView::placeholder(),
            "-- Enter SQL query here\n-- Press Ctrl+R to execute, Escape for completions");
  // A single space is already enough to hide the placeholder.
  s.editor.setSql(" ");
  EXPECT_FALSE(s.editor.isPlaceholderShown());
  s.editor.setSql("");
  EXPECT_TRUE(s.editor.isPlaceholderShown());
}

TEST(SQLEditorView, LinesAreSpacedWithoutEditsAndColouredWhenDrawn) {
  Shown s;
  s.editor.setSql("select 1\n-- note\n'x'");
  // Formats are applied some time after the text is set, so the test waits until the first line
  // has some.
  ASSERT_TRUE(
      runUntil([&] { return !s.editor.document()->firstBlock().layout()->formats().isEmpty(); }));
  const QTextBlock first = s.editor.document()->firstBlock();
  const qreal natural = first.layout()->lineAt(0).height();
  EXPECT_NEAR(s.editor.document()->documentLayout()->blockBoundingRect(first).height(),
              natural * 1.35, 1.0);
  // The spacing is applied without recording any undo step.
  EXPECT_EQ(s.editor.document()->availableUndoSteps(), 0);
  EXPECT_FALSE(s.editor.document()->isUndoAvailable());

  const auto formats = first.layout()->formats();
  // The first line has three format ranges: the keyword, the space and the number.
  ASSERT_EQ(formats.size(), 3);
  EXPECT_EQ(formats[0].format.foreground().color(), SQLSyntaxHighlighter::colorKeyword());
  EXPECT_EQ(formats[1].format.foreground().color(), SQLSyntaxHighlighter::colorBase());
  EXPECT_EQ(formats[2].format.foreground().color(), SQLSyntaxHighlighter::colorNumber());
  EXPECT_EQ(s.editor.lineWrapMode(), QPlainTextEdit::NoWrap);
}

// The editor's protected geometry, for finding pixels.
struct Probe : SQLEditorView {
  // Returns a block's rectangle in viewport coordinates, from geometry that is protected in the
  // editor.
  QRectF blockRect(int number) {
    return blockBoundingGeometry(document()->findBlockByNumber(number)).translated(contentOffset());
  }
};

TEST(SQLEditorView, SelectionTintsWholeLineHeightsAndCaretIsCyanUnderTheStyleSheet) {
  const QString before = qApp->styleSheet();
  // The style sheet is set for the whole application and restored after the scope closes and the
  // editor is destroyed.
  qApp->setStyleSheet(Theme::styleSheet());
  {
    Probe editor;
    editor.resize(400, 200);
    editor.show();
    editor.setSql("select 1\nfrom t");
    QTextCursor c = editor.textCursor();
    c.setPosition(2);
    // The selection runs from position 2 of "select 1" to the end of "from t", which is position
    // 14, across both lines.
    c.setPosition(14, QTextCursor::KeepAnchor);
    editor.setTextCursor(c);

    const QPalette p = editor.palette();
    // With no highlighted-text brush, selected text keeps its syntax colours.
    EXPECT_EQ(p.brush(QPalette::Active, QPalette::HighlightedText).style(), Qt::NoBrush);
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Text), Theme::marlixCyan());

    const QImage image = editor.viewport()->grab().toImage();
    // Channels may differ by up to 3, allowing for rounding in blending.
    auto near = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
             std::abs(a.blue() - b.blue()) <= 3;
    };
    const QColor bg = Theme::marlixBg();
    const QColor cyan = Theme::marlixCyan();
    // The expected tint is 78% background mixed with 22% cyan, channel by channel.
    const QColor tinted = QColor::fromRgbF(bg.redF() * 0.78f + cyan.redF() * 0.22f,
                                           bg.greenF() * 0.78f + cyan.greenF() * 0.22f,
                                           bg.blueF() * 0.78f + cyan.blueF() * 0.22f);
    // Just below the top of the second line, above its text: inside the
    // selection's line height, outside the text's own.
    QTextCursor at(editor.document());
    at.setPosition(11);
    const int x = editor.cursorRect(at).center().x();
    // One pixel below the second block's top falls in the added line spacing, above the glyphs.
    const int gapY = int(editor.blockRect(1).top()) + 1;
    EXPECT_TRUE(near(image.pixelColor(x, gapY), tinted))
        << image.pixelColor(x, gapY).name().toStdString();
    // Inside the text's own line height, on a selected space: tinted once.
    at.setPosition(6);
    const QRect space = editor.cursorRect(at);
    const QColor inLine = image.pixelColor(space.x() + 3, space.center().y());
    // The space lies where the line-height tint and the text selection overlap; it must show the
    // same tint, not a darker double one.
    EXPECT_TRUE(near(inLine, tinted)) << inLine.name().toStdString();
    at.setPosition(11);
    // Past the selection's end on that line, the background.
    const int pastX = editor.cursorRect(at).x() + 60;
    EXPECT_TRUE(near(image.pixelColor(pastX, gapY), bg))
        << image.pixelColor(pastX, gapY).name().toStdString();
  }
  qApp->setStyleSheet(before);
}

TEST(SQLEditorView, FindBarSearchesAsTypedAndWraps) {
  Shown s;
  s.editor.setSql("select a from t;\nselect b from T;");
  s.editor.moveCursor(QTextCursor::Start);
  QTest::keyClick(&s.editor, Qt::Key_F, Qt::ControlModifier);
  SQLFindBar* bar = s.editor.findBar();
  ASSERT_TRUE(bar->isVisible());
  QTest::keyClicks(bar->field(), "from");
  // The first "from" starts at 9: "select" is 0–5, then a space, "a" and another space.
  EXPECT_EQ(s.editor.textCursor().selectionStart(), 9);
  EXPECT_EQ(s.editor.textCursor().selectedText(), "from");
  QTest::keyClick(bar->field(), Qt::Key_Return);
  // The second line starts at 17, so its "from" is at 17 + 9 = 26.
  EXPECT_EQ(s.editor.textCursor().selectionStart(), 26);
  QTest::keyClick(bar->field(), Qt::Key_Return);  // wraps to the first
  EXPECT_EQ(s.editor.textCursor().selectionStart(), 9);
  QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);  // and back
  EXPECT_EQ(s.editor.textCursor().selectionStart(), 26);

  QTest::keyClicks(bar->field(), "x");
  // "fromx" matches nowhere; Backspace brings back the "from" matches.
  EXPECT_FALSE(bar->hasMatch());
  QTest::keyClick(bar->field(), Qt::Key_Backspace);
  EXPECT_TRUE(bar->hasMatch());
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  // Searching only moved the selection and recorded no undo steps.
  EXPECT_FALSE(s.editor.document()->isUndoAvailable());
}

}  // namespace
}  // namespace marlix::app
