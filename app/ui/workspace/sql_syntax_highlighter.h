// SQLSyntaxHighlighter: colours a QTextDocument by the rules of sql_syntax,
// block by block and only where it is asked to: the editor asks for the
// blocks it is about to draw, so a keystroke costs the edited line plus the
// visible ones, whatever the length of the text. The only state that crosses
// lines, whether a block comment is open at a block's start, is kept per
// block and carried forward from an edit until it stops changing, in slices
// on the event loop when that runs long (a "/*" typed at the top of a large
// script), so typing never waits for the whole text.
// Invariant: once settled, every painted block shows exactly the colours
// sqlSyntaxSpans gives for its range of the document's plain text. Colours
// live in the block layouts (no undo steps, no change signals).
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QTextBlock>
#include <QTimer>
#include <chrono>

#include "app/ui/workspace/sql_syntax.h"

class QTextDocument;

namespace marlix::app {

class SQLSyntaxHighlighter : public QObject {
  Q_OBJECT

 public:
  // The system's fixed-pitch font at 13 points.
  static const QFont& baseFont();
  static const QColor& colorBase();
  static const QColor& colorKeyword();
  static const QColor& colorFunction();
  static const QColor& colorString();
  static const QColor& colorNumber();
  static const QColor& colorComment();
  static const QColor& color(SyntaxRole role);

  // Watches `document` from now on; a child of it.
  explicit SQLSyntaxHighlighter(QTextDocument* document);

  // Gives blocks first..last (block numbers, clamped) their current colours;
  // blocks that already have them cost a state check each.
  void paintBlocks(int first, int last);
  // Carries the comment state to its end now instead of in slices.
  void settle();
  bool isSettled() const { return dirtyFrom_ < 0; }
  // How long one slice of carrying the state may run.
  void setSliceBudget(std::chrono::milliseconds budget) { sliceBudget_ = budget; }

 signals:
  // Colours of blocks already painted may be stale: paint again what shows.
  void statesChanged();

 private:
  void contentsChanged(int from, int removed, int added);
  // Carries the state until `deadline` (none: to the end); true when done.
  bool carry(std::chrono::steady_clock::time_point deadline);
  void findUnclosedStart();
  void paintBlock(QTextBlock block);

  QTextDocument* document_;
  QTimer slices_;
  std::chrono::milliseconds sliceBudget_{8};
  // Positions: the state must be carried from the block at dirtyFrom_ at
  // least to the block at dirtyTo_; -1 when settled.
  int dirtyFrom_ = -1;
  int dirtyTo_ = -1;
  bool carryChanged_ = false;  // a state changed in an earlier slice of this carry
  // Start of the block where a comment opens that no "*/" closes, or -1.
  int unclosedStart_ = -1;
};

}  // namespace marlix::app
