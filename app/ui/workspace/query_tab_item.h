// QueryTabItem: one tab of the strip: the document symbol (a small spinner
// while the tab runs), the title, and a cross that shows on the active tab
// and under the pointer and keeps its place when hidden. A click activates;
// a double click on the title opens a rename field, which Return commits
// and Escape drops; moving the focus elsewhere leaves it open.
//
// The item is a view: the strip gives it the tab's title, running state and
// whether it is active, each setter repainting only what changed, so an
// open rename field, the hover and the focus survive every other change. A
// title wider than kMaxTitleWidth ends with "…" (the whole one in its tool
// tip), so one long name never fills the strip.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace marlix::app {

class ElidedLabel;
class IconButton;
class Spinner;

class QueryTabItem : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxTitleWidth = 200;

  explicit QueryTabItem(const QString& title, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  void setExecuting(bool executing);
  void setActive(bool active);
  QString title() const { return title_; }
  bool isExecuting() const { return executing_; }
  bool isActive() const { return active_; }
  bool isHovering() const { return hovering_; }
  bool isRenaming() const { return renaming_; }

  // The rename field takes the title and the focus.
  void beginRename();
  // Emits renameCommitted with the field's text, trimmed, and closes it.
  void commitRename();
  // Closes the field and drops its text.
  void cancelRename();

  ElidedLabel* titleLabel() const { return titleLabel_; }
  QLineEdit* renameField() const { return renameField_; }
  IconButton* closeButton() const { return close_; }
  Spinner* spinner() const { return spinner_; }
  QLabel* documentSymbol() const { return symbol_; }

 signals:
  void activated();
  // The trimmed field text; empty when the user left nothing but blanks.
  void renameCommitted(const QString& title);
  void closeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshLook();

  QString title_;
  bool executing_ = false;
  bool active_ = false;
  bool hovering_ = false;
  bool renaming_ = false;

  QStackedWidget* indicator_;
  QLabel* symbol_;
  Spinner* spinner_;
  QStackedWidget* titleStack_;
  ElidedLabel* titleLabel_;
  QLineEdit* renameField_;
  IconButton* close_;
};

}  // namespace marlix::app
