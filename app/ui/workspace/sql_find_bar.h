// SQLFindBar: the editor's find bar (Ctrl+F). It lies over the editor's top
// right corner, searches as the user types from where the search began,
// Enter and Shift+Enter go to the next and previous match, both wrapping,
// and Escape closes it and gives the editor its focus back. Matching ignores
// letter case. Finding only moves the editor's selection: no edit, no undo
// step.
#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace marlix::app {

class SQLFindBar : public QFrame {
  Q_OBJECT

 public:
  // A hidden child of `editor`.
  explicit SQLFindBar(QPlainTextEdit* editor);

  // Shows the bar with the field focused and its text selected; the search
  // starts from the editor's selection.
  void open();
  void close();
  void findNext();
  void findPrevious();

  QLineEdit* field() const { return field_; }
  // Whether the text in the field was found.
  bool hasMatch() const { return hasMatch_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Selects the first match from `position` on (backwards: before it),
  // wrapping round the text once.
  void findFrom(int position, bool backward);
  void setHasMatch(bool value);

  QPlainTextEdit* editor_;
  QLineEdit* field_;
  int anchor_ = 0;  // where the incremental search starts
  bool hasMatch_ = true;
};

}  // namespace marlix::app
