// SQLEditorView: the SQL editor of the workspace, a plain-text editor bound
// to one query tab's SQL. Typing writes the whole text into the tab: at once
// for an ordinary text; for a text longer than a threshold (a restored
// backup), whose copy costs more than a keystroke should, at the next turn
// of the event loop, so that keystrokes already waiting share one write, and
// always before a shortcut is looked up, before focus leaves and before a
// text from outside is taken. A text
// set from outside (tab switch, history, script, report) replaces the
// editor's text without writing back, keeps the caret where it was as far as
// the new text reaches, and clears the undo history. Colours come from
// SQLSyntaxHighlighter for the blocks about to be drawn; lines are 1.35
// times their natural height through the document's layout. Tab inserts
// four spaces, Escape offers completions of the word before the caret,
// Ctrl+F opens the find bar. No wrapping; the caret is cyan and a selection
// tints the text without changing its colours.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>
#include <QTimer>

class QCompleter;
class QStringListModel;

namespace marlix::app {

class SQLFindBar;
class SQLSyntaxHighlighter;

class SQLEditorView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit SQLEditorView(QWidget* parent = nullptr);

  // The two lines shown while the text is empty.
  static QString placeholder();
  // What a selection lays under the text: marlixCyan at opacity 0.22.
  static QColor selectionTint();

  // The text from outside: nothing happens when it equals the last text
  // written or set; otherwise the editor takes it as described above.
  void setSql(const QString& sql);
  // Writes a pending edit into the tab now.
  void flushEdits();
  // Texts longer than this many UTF-16 units are written at the next turn
  // of the event loop rather than per keystroke.
  void setDeferredWriteLength(int units) { deferredWriteLength_ = units; }
  // The names completion offers after the fixed words.
  void setIdentifiers(const QStringList& identifiers) { identifiers_ = identifiers; }
  const QStringList& identifiers() const { return identifiers_; }

  bool isPlaceholderShown() const;
  QCompleter* completer() const { return completer_; }
  SQLFindBar* findBar() const { return findBar_; }
  SQLSyntaxHighlighter* highlighter() const { return highlighter_; }
  // Offers the completions of the word before the caret (what Escape does).
  void complete();

 signals:
  // The user changed the text; `sql` is the whole of it.
  void sqlEdited(const QString& sql);

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyColours();
  // Tints the selected part of the blocks from `block` to `lastBlock`, each
  // line over its whole spaced height.
  void paintSelection(QTextBlock block, int lastBlock);
  void writeBack();
  void insertCompletion(const QString& word);
  void placeFindBar();

  SQLSyntaxHighlighter* highlighter_;
  QCompleter* completer_;
  QStringListModel* completions_;
  SQLFindBar* findBar_;
  QStringList identifiers_;
  QString synced_;  // the text last written to or taken from outside
  bool settingSql_ = false;
  QTimer* pendingWrite_;
  int deferredWriteLength_ = 1'000'000;
};

}  // namespace marlix::app
