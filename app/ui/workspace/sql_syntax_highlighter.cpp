#include "app/ui/workspace/sql_syntax_highlighter.h"

#include <QTextDocument>
#include <QTextLayout>
#include <vector>

#include "app/ui/fonts.h"

namespace marlix::app {
namespace {

// A block's bookkeeping in its user state (-1, Qt's initial value, reads as
// nothing known).
enum : int {
  kTransferKnown = 1 << 0,
  kOpenAfterClosed = 1 << 1,  // transfer from a closed start
  kOpenAfterOpen = 1 << 2,    // transfer from an open start
  kEntryKnown = 1 << 3,
  kEntryOpen = 1 << 4,
  kPainted = 1 << 5,  // the layout holds the colours for the text and key below
  kPaintedOpen = 1 << 6,
  kPaintedTailCloses = 1 << 7,
  kClosesFromOpen = 1 << 8,  // from an open start, the line closes the comment
};

int stateOf(const QTextBlock& block) { return std::max(0, block.userState()); }

// The block's text as the document's plain text has it: a line separator
// (Shift+Return) is a line break there.
QString lineText(const QTextBlock& block) {
  QString text = block.text();
  text.replace(QChar::LineSeparator, u'\n');
  return text;
}

int withTransfer(int state, const QTextBlock& block) {
  if (state & kTransferKnown) return state;
  const QString text = lineText(block);
  const CommentTransfer t = commentTransfer(text);
  state &= ~(kOpenAfterClosed | kOpenAfterOpen | kClosesFromOpen);
  return state | kTransferKnown | (t.openAfterClosedStart ? kOpenAfterClosed : 0) |
         (t.openAfterOpenStart ? kOpenAfterOpen : 0) | (text.contains(u"*/") ? kClosesFromOpen : 0);
}

bool exitOpen(int state, bool entryOpen) {
  return state & (entryOpen ? kOpenAfterOpen : kOpenAfterClosed);
}

QColor rgb(double r, double g, double b) {
  return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
}

}  // namespace

const QFont& SQLSyntaxHighlighter::baseFont() {
  static const QFont font = Fonts::monospaced(13);
  return font;
}
const QColor& SQLSyntaxHighlighter::colorBase() {
  static const QColor c = rgb(0.72, 0.87, 1.0);
  return c;
}
const QColor& SQLSyntaxHighlighter::colorKeyword() {
  static const QColor c = rgb(0.0, 0.78, 1.0);
  return c;
}
const QColor& SQLSyntaxHighlighter::colorFunction() {
  static const QColor c = rgb(0.6, 0.85, 0.55);
  return c;
}
const QColor& SQLSyntaxHighlighter::colorString() {
  static const QColor c = rgb(0.9, 0.76, 0.48);
  return c;
}
const QColor& SQLSyntaxHighlighter::colorNumber() {
  static const QColor c = rgb(0.82, 0.6, 0.8);
  return c;
}
const QColor& SQLSyntaxHighlighter::colorComment() {
  static const QColor c = rgb(0.38, 0.54, 0.72);
  return c;
}

const QColor& SQLSyntaxHighlighter::color(SyntaxRole role) {
  switch (role) {
    case SyntaxRole::Keyword:
      return colorKeyword();
    case SyntaxRole::Function:
      return colorFunction();
    case SyntaxRole::String:
      return colorString();
    case SyntaxRole::Number:
      return colorNumber();
    case SyntaxRole::Comment:
      return colorComment();
    case SyntaxRole::Base:
      break;
  }
  return colorBase();
}

SQLSyntaxHighlighter::SQLSyntaxHighlighter(QTextDocument* document)
    : QObject(document), document_(document) {
  slices_.setSingleShot(true);
  slices_.setInterval(0);
  connect(&slices_, &QTimer::timeout, this, [this] {
    if (!carry(std::chrono::steady_clock::now() + sliceBudget_)) slices_.start();
  });
  connect(document_, &QTextDocument::contentsChange, this, &SQLSyntaxHighlighter::contentsChanged);
  contentsChanged(0, 0, document_->characterCount());
}

void SQLSyntaxHighlighter::contentsChanged(int from, int removed, int added) {
  const int delta = added - removed;
  auto shifted = [&](int position) {
    return position >= from + removed ? position + delta : std::min(position, from);
  };
  if (dirtyFrom_ < 0) {
    dirtyFrom_ = from;
    dirtyTo_ = from + added;
  } else {
    dirtyFrom_ = std::min(dirtyFrom_, from);
    dirtyTo_ = std::max(shifted(dirtyTo_), from + added);
  }
  if (unclosedStart_ >= 0) unclosedStart_ = shifted(unclosedStart_);

  // The changed blocks forget their transfer and colours; their entry bits
  // stay as the value to compare the carried state with.
  const QTextBlock last = document_->findBlock(from + added);
  for (QTextBlock block = document_->findBlock(from); block.isValid(); block = block.next()) {
    block.setUserState(stateOf(block) & (kEntryKnown | kEntryOpen));
    if (block == last) break;
  }
  // An ordinary edit settles at once, before the next paint; a long carry
  // goes on in slices.
  if (!carry(std::chrono::steady_clock::now() + sliceBudget_)) slices_.start();
}

bool SQLSyntaxHighlighter::carry(std::chrono::steady_clock::time_point deadline) {
  if (dirtyFrom_ < 0) return true;
  QTextBlock block = document_->findBlock(dirtyFrom_);
  if (!block.isValid()) block = document_->lastBlock();
  // Start after the last block whose state is known (always one before an
  // edit, but a slice may have stopped anywhere).
  while (block.previous().isValid() && !(stateOf(block.previous()) & kEntryKnown))
    block = block.previous();
  bool open = false;
  if (block.previous().isValid()) {
    const int before = withTransfer(stateOf(block.previous()), block.previous());
    block.previous().setUserState(before);
    open = exitOpen(before, before & kEntryOpen);
  }
  bool changed = false;
  bool reachedEnd = true;
  int lastCarried = block.position();
  for (int step = 1; block.isValid(); block = block.next(), ++step) {
    lastCarried = block.position();
    int state = withTransfer(stateOf(block), block);
    const bool known = state & kEntryKnown;
    if (known && bool(state & kEntryOpen) == open && block.position() > dirtyTo_) {
      block.setUserState(state);
      reachedEnd = false;
      break;
    }
    if (!known || bool(state & kEntryOpen) != open) changed = true;
    state = (state & ~kEntryOpen) | kEntryKnown | (open ? kEntryOpen : 0);
    block.setUserState(state);
    open = exitOpen(state, open);
    if (step % 512 == 0 && std::chrono::steady_clock::now() >= deadline && block.next().isValid()) {
      dirtyFrom_ = block.next().position();
      carryChanged_ = carryChanged_ || changed;
      if (changed) emit statesChanged();
      return false;
    }
  }
  changed = changed || carryChanged_;
  carryChanged_ = false;
  dirtyFrom_ = -1;
  dirtyTo_ = -1;
  // Where the comment that never closes starts can only have moved when a
  // state changed, the end was reached, or the carried blocks reach it.
  const int unclosedBefore = unclosedStart_;
  if (changed || reachedEnd || (unclosedStart_ >= 0 && lastCarried >= unclosedStart_))
    findUnclosedStart();
  if (changed || unclosedStart_ != unclosedBefore) emit statesChanged();
  return true;
}

void SQLSyntaxHighlighter::findUnclosedStart() {
  QTextBlock block = document_->lastBlock();
  const int state = withTransfer(stateOf(block), block);
  block.setUserState(state);
  if (!exitOpen(state, state & kEntryOpen)) {
    unclosedStart_ = -1;
    return;
  }
  // The comment that never closes opened in the last block that did not
  // just carry an open comment through.
  while (block.previous().isValid() && (stateOf(block) & kEntryOpen)) {
    const int carried = withTransfer(stateOf(block), block);
    block.setUserState(carried);
    if (carried & kClosesFromOpen) break;
    block = block.previous();
  }
  unclosedStart_ = block.position();
}

void SQLSyntaxHighlighter::settle() {
  slices_.stop();
  carry(std::chrono::steady_clock::time_point::max());
}

void SQLSyntaxHighlighter::paintBlocks(int first, int last) {
  QTextBlock block = document_->findBlockByNumber(std::max(0, first));
  for (int number = std::max(0, first); block.isValid() && number <= last;
       block = block.next(), ++number)
    paintBlock(block);
}

void SQLSyntaxHighlighter::paintBlock(QTextBlock block) {
  int state = withTransfer(stateOf(block), block);
  // Past the comment that never closes nothing is a comment: paint those
  // blocks as if no comment were open, so that they keep their colours when
  // such a comment appears or goes above them.
  const bool pastUnclosed = unclosedStart_ >= 0 && block.position() > unclosedStart_;
  const bool open = (state & kEntryKnown) && (state & kEntryOpen) && !pastUnclosed;
  const bool tailCloses =
      exitOpen(state, open) && (unclosedStart_ < 0 || block.position() < unclosedStart_);
  const int key = kPainted | (open ? kPaintedOpen : 0) | (tailCloses ? kPaintedTailCloses : 0);
  if ((state & (kPainted | kPaintedOpen | kPaintedTailCloses)) == key) {
    block.setUserState(state);
    return;
  }
  const QString text = lineText(block);
  std::vector<SyntaxRole> roles(std::size_t(text.size()), SyntaxRole::Base);
  paintLineComments(text, open, tailCloses, roles);
  paintLineRules(text, roles);

  // Every unit gets its colour, base included: the editor's own text colour
  // is the caret's.
  QList<QTextLayout::FormatRange> formats;
  std::size_t i = 0;
  while (i < roles.size()) {
    std::size_t end = i + 1;
    while (end < roles.size() && roles[end] == roles[i]) ++end;
    QTextLayout::FormatRange range;
    range.start = int(i);
    range.length = int(end - i);
    range.format.setForeground(color(roles[i]));
    formats.append(range);
    i = end;
  }
  block.layout()->setFormats(formats);
  state = (state & ~(kPainted | kPaintedOpen | kPaintedTailCloses)) | key;
  block.setUserState(state);
  document_->markContentsDirty(block.position(), block.length());
}

}  // namespace marlix::app
