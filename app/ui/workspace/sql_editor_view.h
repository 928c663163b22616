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

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>

#include <QStringList>
#include <QTextBlock>
#include <QTimer>
#include "app/net/connection.h"

class QCompleter;
class QStringListModel;

namespace marlix::app {

class SQLFindBar;
class SQLSyntaxHighlighter;

class SQLEditorView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit SQLEditorView(QWidget* parent = nullptr);
  // Writes a pending edit into the tab.
  ~SQLEditorView() override;

  // The two lines shown while the text is empty.
  static QString placeholder();
  // What a selection lays under the text: marlixCyan at opacity 0.22.
  static QColor selectionTint();

  // Binds the editor to `tab`, the query tab (any QObject with sql(),
  // setSql(QString) and a sqlChanged() signal); none unbinds and keeps the
  // text. What was typed for the previous tab is written into it first;
  // then the editor takes the new tab's text as a text from outside,
  // clearing the undo history even when both texts are equal, since undo
  // must never reach another tab's edits.
  template <typename Tab>
  void setTab(Tab* tab) {
    if (tab == tab_) return;
    if (!tab) {
      bindTab(nullptr, {}, {});
      return;
    }
    bindTab(
        tab, [tab] { return tab->sql(); }, [tab](const QString& sql) { tab->setSql(sql); });
    tabSql_ = connect(tab, &Tab::sqlChanged, this, &SQLEditorView::takeTabText);
  }
  QObject* tab() const { return tab_; }

  // Completion names follow the connected profiles of `state` (the window's
  // state object: connections() of shared Connection pointers and a
  // connectionsChanged() signal): their tables and columns, refreshed when
  // the profiles, a profile's schema or its connection change.
  template <typename State>
  void setAppState(State* state) {
    disconnect(stateWatch_);
    profiles_ = {};
    state_ = state;
    if (state) {
      profiles_ = [state] {
        QList<const Connection*> list;
        for (const auto& connection : state->connections()) list.append(&*connection);
        return list;
      };
      stateWatch_ = connect(state, &State::connectionsChanged, this, &SQLEditorView::watchSchemas);
    }
    watchSchemas();
  }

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
  void replaceText(const QString& sql);
  void bindTab(QObject* tab, std::function<QString()> read,
               std::function<void(const QString&)> write);
  void takeTabText();
  void watchSchemas();
  void refreshIdentifiers();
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
  QPointer<QObject> tab_;
  std::function<QString()> readTab_;
  std::function<void(const QString&)> writeTab_;
  QMetaObject::Connection tabSql_;
  QPointer<QObject> state_;
  std::function<QList<const Connection*>()> profiles_;
  QMetaObject::Connection stateWatch_;
  QList<QMetaObject::Connection> schemaWatch_;
};

}  // namespace marlix::app
