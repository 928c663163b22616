// The colouring rules over whole texts and their line-level pieces.
#include <gtest/gtest.h>

#include <QString>

#include "app/ui/workspace/sql_syntax.h"
#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

// One letter per UTF-16 unit: '.' base, K keyword, F function, S string,
// N number, C comment.
QString rolesText(QStringView text) {
  QString out;
  for (SyntaxRole role : sqlSyntaxRoles(text)) out += QChar(u".KFSNC"[int(role)]);
  return out;
}

TEST(SqlSyntax, RulesPaintInOrderAndTheLaterRuleWins) {
  struct Case {
    const char16_t* text;
    const char16_t* roles;
  };
  const Case cases[] = {
      // Keyword, function and number keep their colours inside a line comment.
      {u"select Count(*) from t -- 42 sum select", u"KKKKKK.FFFFF....KKKK...CCCNNCFFFCKKKKKK"},
      {u"SeLeCt selected sums", u"KKKKKK.............."},
      // Two quotes inside a literal are part of it; a literal stays on its line.
      {u"x = 'it''s' + 1", u"....SSSSSSS...N"},
      {u"x 'y\n'z'", u".....SSS"},
      {u"a 'open", u"......."},
      // A block comment runs over lines; an unclosed one is no comment.
      {u"/* a\nselect\nb */ x", u"CCCCCKKKKKKCCCCC.."},
      {u"/* select 1", u"...KKKKKK.N"},
      {u"/*/ x */ /*/", u"CCCCCCCC...."},
      {u"*/ /* a */ */", u"...CCCCCCC..."},
      // Digits glued to letters are no number; 1.5e-3 is one number.
      {u"t1 x2y 1.5e-3 3.x", u".......NNNNNN.N.."},
      // Two hyphens inside a literal: the literal keeps its colour, the rest
      // of the line is a comment, the next line is not.
      {u"'a--b' select\nx", u"SSSSSSCKKKKKK.."},
      // Quotes inside a comment pair up as literals again.
      {u"-- it's 'x'", u"CCCCCSSSSCC"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(rolesText(text), QString::fromUtf16(c.roles)) << text.toStdString();
  }
}

TEST(SqlSyntax, OffsetsAreUtf16UnitsAndWordEdgesFollowIcu) {
  struct Case {
    QString text;
    std::vector<SyntaxSpan> spans;
  };
  const Case cases[] = {
      // An astral letter takes two units.
      {QString::fromUtf16(u"\U0001D400 select 1"),
       {{3, 6, SyntaxRole::Keyword}, {10, 1, SyntaxRole::Number}}},
      {QString::fromUtf16(u"\U0001D400select"), {}},
      // A combining accent belongs to the letter before it: it is no word
      // edge, so "select" + U+0301 is no keyword.
      {QString::fromUtf16(u"e\u0301 select 1"),
       {{3, 6, SyntaxRole::Keyword}, {10, 1, SyntaxRole::Number}}},
      {QString::fromUtf16(u"select\u0301 from"), {{8, 4, SyntaxRole::Keyword}}},
      // A superscript two is no word character for ICU.
      {QString::fromUtf16(u"select\u00B2 1"),
       {{0, 6, SyntaxRole::Keyword}, {8, 1, SyntaxRole::Number}}},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlSyntaxSpans(c.text), c.spans) << c.text.toStdString();
}

TEST(SqlSyntax, LinePiecesAgreeWithTheWholeText) {
  // Every line painted alone from its start state equals the whole text,
  // for texts full of openings, closings, quotes and hyphens.
  const char16_t alphabet[] = u"/*-' a1\n";
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 2000; ++round) {
    QString text;
    const int length = int(next() % 24);
    for (int i = 0; i < length; ++i) text += QChar(alphabet[next() % 8]);
    const std::vector<SyntaxRole> whole = sqlSyntaxRoles(text);

    const QStringList lines = text.split(u'\n');
    // Forward pass: the state at each line's start; then where the last
    // open comment, if any, started.
    std::vector<bool> openAtStart(std::size_t(lines.size()), false);
    std::vector<bool> openAtEnd(std::size_t(lines.size()), false);
    bool open = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      openAtStart[std::size_t(i)] = open;
      const CommentTransfer t = commentTransfer(lines[i]);
      open = open ? t.openAfterOpenStart : t.openAfterClosedStart;
      openAtEnd[std::size_t(i)] = open;
    }
    qsizetype unclosedLine = lines.size();
    if (open) {
      unclosedLine = lines.size() - 1;
      while (openAtStart[std::size_t(unclosedLine)]) --unclosedLine;
    }
    std::vector<SyntaxRole> pieced;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      std::vector<SyntaxRole> roles(std::size_t(lines[i].size()), SyntaxRole::Base);
      const bool closes = i < unclosedLine;
      paintLineComments(lines[i], openAtStart[std::size_t(i)] && i <= unclosedLine, closes, roles);
      paintLineRules(lines[i], roles);
      pieced.insert(pieced.end(), roles.begin(), roles.end());
      if (i + 1 < lines.size())
        pieced.push_back(openAtEnd[std::size_t(i)] && closes ? SyntaxRole::Comment
                                                             : SyntaxRole::Base);
    }
    ASSERT_EQ(pieced, whole) << text.toStdString();
  }
}

}  // namespace
}  // namespace marlix::app
