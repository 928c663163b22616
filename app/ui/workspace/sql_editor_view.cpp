/*
 * Turns QPlainTextEdit into the SQL editor, bound to one tab at a time. bindTab installs read and
 * write callbacks, and edits reach the tab through writeBack. Short texts are written at once;
 * texts longer than deferredWriteLength_ wait for a zero-delay single-shot timer. flushEdits
 * forces a pending write before anything that might read the tab: rebinding, losing focus,
 * shortcuts and destruction. Outside text arrives through setSql or replaceText, with settingSql_
 * keeping it from being written back. Painting first asks the highlighter to colour only the
 * visible blocks, then draws its own selection tint under the text. Escape opens a completion list
 * built from sql_completion.
 */
#include "app/ui/workspace/sql_editor_view.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextLayout>

#include "app/ui/theme.h"
#include "app/ui/workspace/line_spaced_layout.h"
#include "app/ui/workspace/sql_completion.h"
#include "app/ui/workspace/sql_find_bar.h"
#include "app/ui/workspace/sql_syntax_highlighter.h"

namespace marlix::app {
namespace {

constexpr qreal kLineHeight = 1.35;
constexpr int kInsetX = 5;  // text inset from the view's edges
constexpr int kInsetY = 8;
// The placeholder's position, measured from the editor's corner rather than the viewport's.
constexpr QPoint kPlaceholderAt(10, 16);

}  // namespace

SQLEditorView::SQLEditorView(QWidget* parent)
    : QPlainTextEdit(parent),
      completer_(new QCompleter(this)),
      completions_(new QStringListModel(this)),
      pendingWrite_(new QTimer(this)) {
  setObjectName(QStringLiteral("SQLEditorView"));
  auto* document = new QTextDocument(this);
  document->setDocumentLayout(new LineSpacedLayout(document, kLineHeight));
  // The document margin gives the horizontal inset and part of the vertical one. The viewport's
  // top margin adds the rest, so text starts 5 + 3 = 8 pixels from the top.
  document->setDocumentMargin(kInsetX);
  setDocument(document);
  setViewportMargins(0, kInsetY - kInsetX, 0, 0);
  setFont(SQLSyntaxHighlighter::baseFont());
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabChangesFocus(false);
  setUndoRedoEnabled(true);
  applyColours();

  highlighter_ = new SQLSyntaxHighlighter(document);
  // The viewport repaints whenever the highlighter reports new states, since colouring happens
  // during paint and only for visible blocks.
  connect(highlighter_, &SQLSyntaxHighlighter::statesChanged, viewport(),
          qOverload<>(&QWidget::update));

  completer_->setWidget(this);
  completer_->setModel(completions_);
  // Unfiltered, because complete() supplies a list that is already filtered and the completer
  // shows it as is.
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
          &SQLEditorView::insertCompletion);

  findBar_ = new SQLFindBar(this);

  pendingWrite_->setSingleShot(true);
  pendingWrite_->setInterval(0);
  connect(pendingWrite_, &QTimer::timeout, this, &SQLEditorView::writeBack);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (settingSql_) return;
    // characterCount includes the closing paragraph separator, hence the - 1. Longer texts defer
    // the write to the event loop, so several changes made before control returns write only once.
    if (this->document()->characterCount() - 1 > deferredWriteLength_)
      pendingWrite_->start();
    else
      writeBack();
  });
}

// The last edit still reaches the tab if the view is destroyed with a write pending.
SQLEditorView::~SQLEditorView() { flushEdits(); }

void SQLEditorView::bindTab(QObject* tab, std::function<QString()> read,
                            std::function<void(const QString&)> write) {
  // The old tab gets its pending edit before the callbacks are replaced; otherwise writeBack would
  // send it to the new tab.
  flushEdits();
  disconnect(tabSql_);
  tab_ = tab;
  readTab_ = std::move(read);
  writeTab_ = std::move(write);
  // Uses replaceText rather than setSql, so the new tab's text is loaded even when it equals the
  // previous tab's text.
  if (tab) replaceText(readTab_());
}

void SQLEditorView::takeTabText() {
  if (tab_) setSql(readTab_());
}

void SQLEditorView::watchSchemas() {
  // Old connections are dropped first, so repeated calls leave one connection per signal and
  // profile.
  for (const QMetaObject::Connection& c : std::as_const(schemaWatch_)) disconnect(c);
  schemaWatch_.clear();
  if (state_) {
    for (const Connection* connection : profiles_()) {
      schemaWatch_.append(connect(connection, &Connection::isConnectedChanged, this,
                                  &SQLEditorView::refreshIdentifiers));
      schemaWatch_.append(connect(connection, &Connection::databasesChanged, this,
                                  &SQLEditorView::refreshIdentifiers));
    }
  }
  refreshIdentifiers();
}

void SQLEditorView::refreshIdentifiers() {
  QList<ProfileSchema> profiles;
  if (state_)
    for (const Connection* connection : profiles_())
      profiles.append({connection->isConnected(), connection->databases()});
  identifiers_ = schemaIdentifiers(profiles);
}

void SQLEditorView::writeBack() {
  pendingWrite_->stop();
  // synced_ holds the text last written; setSql compares incoming text against it.
  synced_ = toPlainText();
  emit sqlEdited(synced_);
  if (tab_) writeTab_(synced_);
}

void SQLEditorView::flushEdits() {
  if (pendingWrite_->isActive()) writeBack();
}

QString SQLEditorView::placeholder() {
  return QStringLiteral(
      "-- Enter SQL query here\n-- Press Ctrl+R to execute, "
      "Escape for completions");
}

void SQLEditorView::setSql(const QString& sql) {
  // A text from outside replaces an edit not yet written.
  const bool pending = pendingWrite_->isActive();
  pendingWrite_->stop();
  // With nothing pending, an incoming text equal to the last written one is ignored, so the caret
  // and undo history stay. With an edit pending, even an equal text replaces it.
  if (!pending && sql == synced_) return;
  replaceText(sql);
}

void SQLEditorView::replaceText(const QString& sql) {
  pendingWrite_->stop();
  // The caret position survives setPlainText, clamped to the new text's end: a caret at 40 in a
  // text now 10 long lands at 10.
  const int start = textCursor().selectionStart();
  settingSql_ = true;
  setPlainText(sql);
  settingSql_ = false;
  synced_ = sql;
  QTextCursor caret = textCursor();
  caret.setPosition(std::min(start, document()->characterCount() - 1));
  setTextCursor(caret);
  // Undo cannot step back into another tab's text or a text that came from outside.
  document()->clearUndoRedoStacks();
}

bool SQLEditorView::isPlaceholderShown() const { return document()->isEmpty(); }

void SQLEditorView::applyColours() {
  // The palette after any style sheet's: the caret takes the text colour
  // (every character has its own from the highlighter), and the text view
  // paints no selection: paintSelection tints whole line heights under the
  // text, which keeps its syntax colour.
  QPalette p = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Base, Theme::marlixBg());
    p.setColor(group, QPalette::Window, Theme::marlixBg());
    p.setColor(group, QPalette::Text, Theme::marlixCyan());
    p.setColor(group, QPalette::Highlight, Qt::transparent);
    p.setBrush(group, QPalette::HighlightedText, QBrush(Qt::NoBrush));
  }
  setPalette(p);
}

bool SQLEditorView::event(QEvent* event) {
  // A shortcut (Ctrl+R, a function key) may read the tab's text; keys that
  // type or edit are no shortcut and keep the write for the whole burst.
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+R or F5 flushes; Shift+A or a bare letter does not.
    if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
        (key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F35))
      flushEdits();
  }
  const bool handled = QPlainTextEdit::event(event);
  // Colours are set again after the base handler has polished, so they win over the style applied
  // then.
  if (event->type() == QEvent::Polish) applyColours();
  return handled;
}

void SQLEditorView::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::StyleChange) applyColours();
}

void SQLEditorView::focusOutEvent(QFocusEvent* event) {
  // Flushes before the base handler, so whatever gains focus sees the tab's text up to date.
  flushEdits();
  QPlainTextEdit::focusOutEvent(event);
}

void SQLEditorView::keyPressEvent(QKeyEvent* event) {
  if (completer_->popup()->isVisible()) {
    switch (event->key()) {
      case Qt::Key_Enter:
      case Qt::Key_Return:
      case Qt::Key_Escape:
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
        // Returning without handling keeps the editor from inserting a newline or a tab.
        event->ignore();  // the completer picks or closes
        return;
      default:
        break;
    }
  }
  if (event->matches(QKeySequence::Find)) {
    placeFindBar();
    findBar_->open();
    return;
  }
  // The keypad flag is dropped so that keypad Enter-style keys and the like count as unmodified.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Tab && modifiers == Qt::NoModifier) {
    // Tab inserts four spaces; setTabChangesFocus(false) in the constructor keeps Tab from moving
    // focus instead.
    insertPlainText(QStringLiteral("    "));
    return;
  }
  if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
    complete();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
  // Typing on with the list open narrows it.
  if (completer_->popup()->isVisible() && !event->text().isEmpty()) complete();
}

void SQLEditorView::complete() {
  const QTextCursor caret = textCursor();
  const QString line = caret.block().text();
  const int inBlock = caret.positionInBlock();
  // Only the current line is searched, so a word never spans lines. The partial word runs from its
  // start to the caret: with the caret after "SEL" in "SELECT", it is "SEL".
  const qsizetype start = completionWordStart(line, inBlock);
  const QStringList words =
      sqlCompletions(QStringView(line).mid(start, inBlock - start), identifiers_);
  if (words.isEmpty()) {
    completer_->popup()->hide();
    return;
  }
  completions_->setStringList(words);
  QAbstractItemView* popup = completer_->popup();
  QRect at = cursorRect();
  // The popup opens at the caret, as wide as its widest entry plus the scroll bar and 8 pixels.
  at.setWidth(popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width() + 8);
  completer_->complete(at);
  // The first suggestion is preselected so that Enter takes it.
  popup->setCurrentIndex(completer_->completionModel()->index(0, 0));
}

void SQLEditorView::insertCompletion(const QString& word) {
  QTextCursor caret = textCursor();
  const int inBlock = caret.positionInBlock();
  const qsizetype start = completionWordStart(caret.block().text(), inBlock);
  // KeepAnchor selects from the caret back to the word's start, and insertText replaces that
  // selection, so a typed "sel" becomes "SELECT" while text after the caret stays.
  caret.setPosition(caret.block().position() + int(start), QTextCursor::KeepAnchor);
  caret.insertText(word);
  setTextCursor(caret);
}

void SQLEditorView::paintEvent(QPaintEvent* event) {
  // Colour what is about to be drawn, and only that.
  QTextBlock block = firstVisibleBlock();
  const int first = block.blockNumber();
  // last advances block by block until a block's top passes the viewport's bottom; blocks below it
  // are not coloured.
  int last = first;
  qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
  while (block.isValid() && top <= viewport()->height()) {
    last = block.blockNumber();
    top += blockBoundingRect(block).height();
    block = block.next();
  }
  highlighter_->paintBlocks(first, last);
  // The selection is painted before the base class draws the text, so the text lies over the tint.
  paintSelection(firstVisibleBlock(), last);
  QPlainTextEdit::paintEvent(event);

  if (isPlaceholderShown()) {
    QPainter painter(viewport());
    painter.setFont(SQLSyntaxHighlighter::baseFont());
    painter.setPen(Theme::marlixDimtext());
    // The placeholder is placed from the editor's corner, the viewport
    // starts below the top inset.
    const QPoint at = kPlaceholderAt - viewport()->geometry().topLeft();
    painter.drawText(QRect(at, viewport()->size()), Qt::AlignLeft | Qt::AlignTop, placeholder());
  }
}

QColor SQLEditorView::selectionTint() {
  QColor tint = Theme::marlixCyan();
  tint.setAlphaF(0.22f);
  return tint;
}

void SQLEditorView::paintSelection(QTextBlock block, int lastBlock) {
  const QTextCursor selection = textCursor();
  if (!selection.hasSelection()) return;
  const int start = selection.selectionStart();
  const int end = selection.selectionEnd();
  const auto* spaced = static_cast<const LineSpacedLayout*>(document()->documentLayout());
  // A selected line break is shown as one space's width past the end of the line.
  const qreal breakWidth = fontMetrics().horizontalAdvance(u' ');
  QPainter painter(viewport());
  for (; block.isValid() && block.blockNumber() <= lastBlock; block = block.next()) {
    const int blockStart = block.position();
    // Blocks that end before the selection are skipped, and the loop stops at the first block that
    // starts after it.
    if (blockStart > end) break;
    if (blockStart + block.length() - 1 < start) continue;
    const QPointF origin = blockBoundingGeometry(block).translated(contentOffset()).topLeft();
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      const int lineStart = blockStart + line.textStart();
      const int lineEnd = lineStart + line.textLength();
      const int from = std::max(start, lineStart);
      const int to = std::min(end, lineEnd);
      // from > to means this line is outside the selection. from == to still passes, so an empty
      // line inside the selection gets the break width.
      if (from > to) continue;
      qreal right = line.cursorToX(to - blockStart);
      if (end > lineEnd) right += breakWidth;  // the line break is selected too
      // The tint covers the line's full spaced slot from LineSpacedLayout, not just the glyph
      // height.
      const QRectF slot = spaced->lineSlot(line);
      const qreal left = line.cursorToX(from - blockStart);
      if (right > left)
        painter.fillRect(QRectF(left, slot.top(), right - left, slot.height()).translated(origin),
                         selectionTint());
    }
  }
}

void SQLEditorView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  placeFindBar();
}

void SQLEditorView::placeFindBar() {
  findBar_->adjustSize();
  const QRect area = viewport()->geometry();
  // Top right of the text area, 8 pixels in from the right edge and 4 below the top; resizeEvent
  // calls this so the bar follows the edge.
  findBar_->move(area.right() - findBar_->width() - 8, area.top() + 4);
}

}  // namespace marlix::app
