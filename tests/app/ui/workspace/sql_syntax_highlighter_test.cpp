// The incremental highlighter against the whole-text rules, on a real
// document edited the way an editor edits it.
#include "app/ui/workspace/sql_syntax_highlighter.h"

#include <gtest/gtest.h>

#include <QPlainTextDocumentLayout>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"

namespace marlix::app {
namespace {

using testing::runUntil;

struct Fixture {
  QTextDocument document;
  SQLSyntaxHighlighter* highlighter;
  Fixture() {
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    highlighter = new SQLSyntaxHighlighter(&document);
  }
  void paintAll() { highlighter->paintBlocks(0, document.blockCount() - 1); }
};

// One letter per unit of each block as its layout colours it ('?' for a unit
// without colour), blocks joined by '|'.
QString paintedRoles(const QTextDocument& document) {
  QString out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QString line(block.length() - 1, u'?');
    const QString text = block.text();
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
      const QColor colour = range.format.foreground().color();
      QChar letter = u'!';
      for (int role = 0; role < 6; ++role)
        if (colour == SQLSyntaxHighlighter::color(SyntaxRole(role)))
          letter = QChar(u".KFSNC"[role]);
      for (int i = range.start; i < range.start + range.length; ++i)
        line[i] = text[i] == QChar::LineSeparator ? QChar(u'|') : letter;
    }
    if (block != document.begin()) out += u'|';
    out += line;
  }
  return out;
}

QString expectedRoles(const QTextDocument& document) {
  const QString text = document.toPlainText();
  QString out;
  const std::vector<SyntaxRole> roles = sqlSyntaxRoles(text);
  for (qsizetype i = 0; i < text.size(); ++i)
    out += text[i] == u'\n' ? QChar(u'|') : QChar(u".KFSNC"[int(roles[i])]);
  return out;
}

TEST(SQLSyntaxHighlighter, EditsKeepEveryBlockEqualToTheWholeTextRules) {
  // Random edits of a document full of comment marks, quotes and line
  // breaks (line separators too): after each, the painted colours are those
  // of the whole text.
  for (uint32_t seed : {777u, 4242u, 99991u}) {
    Fixture f;
    const char16_t alphabet[] = u"/*-'\n a1s\u2028";
    const char16_t* words[] = {u"select", u"count", u"/*", u"*/", u"--", u"'x'", u"\n", u"1.5"};
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 800; ++round) {
      QTextCursor cursor(&f.document);
      const int size = f.document.characterCount() - 1;
      cursor.setPosition(int(next() % uint32_t(size + 1)));
      switch (next() % 3) {
        case 0:
          cursor.insertText(QString(QChar(alphabet[next() % 10])));
          break;
        case 1:
          cursor.insertText(QString::fromUtf16(words[next() % 8]));
          break;
        default:
          cursor.setPosition(std::min(size, cursor.position() + int(next() % 4)),
                             QTextCursor::KeepAnchor);
          cursor.removeSelectedText();
      }
      f.highlighter->settle();
      f.paintAll();
      ASSERT_EQ(paintedRoles(f.document), expectedRoles(f.document))
          << f.document.toPlainText().toStdString();
    }
  }
}

TEST(SQLSyntaxHighlighter, PaintingTwiceEqualsOnceAndEditsNothing) {
  Fixture f;
  f.document.setPlainText(QStringLiteral("select 1 /* a\nb */ 'x'"));
  f.document.setModified(false);
  QSignalSpy contents(&f.document, &QTextDocument::contentsChanged);
  f.paintAll();
  const QString once = paintedRoles(f.document);
  f.paintAll();
  f.highlighter->paintBlocks(0, 0);
  EXPECT_EQ(paintedRoles(f.document), once);
  EXPECT_EQ(once, QStringLiteral("KKKKKK.N.CCCC|CCCC.SSS"));
  EXPECT_EQ(contents.count(), 0);
  EXPECT_EQ(f.document.availableUndoSteps(), 0);
  EXPECT_FALSE(f.document.isModified());
}

TEST(SQLSyntaxHighlighter, ALongCarryRunsInSlicesAndEndsRight) {
  Fixture f;
  QString text;
  for (int i = 0; i < 20000; ++i)
    text += QStringLiteral("insert into t values (%1, 'a--b') -- x\n").arg(i);
  f.document.setPlainText(text);
  f.highlighter->settle();
  f.highlighter->setSliceBudget(std::chrono::milliseconds(0));
  QSignalSpy changed(f.highlighter, &SQLSyntaxHighlighter::statesChanged);

  // An opening at the top changes the state of every line below: the edit
  // returns after one slice and the rest follows on the event loop. The
  // comment never closes, so it colours nothing.
  QTextCursor(&f.document).insertText(QStringLiteral("/* "));
  EXPECT_FALSE(f.highlighter->isSettled());
  ASSERT_TRUE(runUntil([&] { return f.highlighter->isSettled(); }));
  EXPECT_GE(changed.count(), 1);
  f.paintAll();
  const QString unclosed = paintedRoles(f.document);
  EXPECT_TRUE(unclosed.startsWith(QStringLiteral("...KKKKKK.KKKK.")));
  EXPECT_EQ(unclosed, expectedRoles(f.document));

  // Closed at the very end, it makes everything before a comment.
  QTextCursor end(&f.document);
  end.movePosition(QTextCursor::End);
  end.insertText(QStringLiteral("*/"));
  ASSERT_TRUE(runUntil([&] { return f.highlighter->isSettled(); }));
  f.paintAll();
  const QString closed = paintedRoles(f.document);
  EXPECT_TRUE(closed.startsWith(QStringLiteral("CCCKKKKKKCKKKKC")));
  EXPECT_EQ(closed, expectedRoles(f.document));
}

}  // namespace
}  // namespace marlix::app
