// SQLWorkspaceView: the workspace beside the sidebar: the tab strip, a line,
// then the active tab's editor over its results (a vertical split, 120 and
// 80 at the least) or, with no active tab, "Open a new tab to begin". Its
// toolbar holds the database picker, Execute or Cancel, the update button,
// the new-tab button and the status line.
//
// Everything shown lives in the state object; the view keeps none of it.
// The picker lists the first connected profile's databases and is refilled
// with its signals blocked, so only a user's choice stores (and saves) the
// tab's database. Execute and Cancel, Ctrl+R and Ctrl+T find the active tab
// at the moment of the action; Ctrl+R exists only while Execute shows.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "app/ui/workspace/status_line.h"

class QAction;
class QComboBox;
class QLabel;
class QShortcut;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace marlix::app {

class AppState;
class IconButton;
class QueryTab;
class QueryTabBar;
class ResultsView;
class SQLEditorView;

class SQLWorkspaceView : public QWidget {
  Q_OBJECT
 public:
  explicit SQLWorkspaceView(QWidget* parent = nullptr);

  // The state to show; once, before the window is shown.
  void setState(AppState* state);
  AppState* state() const;

  // The window's toolbar with the five items.
  QToolBar* toolbar() const { return toolbar_; }

  QueryTabBar* tabBar() const { return tabBar_; }
  SQLEditorView* editor() const { return editor_; }
  ResultsView* resultsView() const { return results_; }
  QSplitter* splitter() const { return split_; }
  QComboBox* databasePicker() const { return picker_; }
  QAction* databasePickerAction() const { return pickerAction_; }
  QToolButton* runButton() const { return run_; }
  StatusLine* statusLabel() const { return status_; }
  QShortcut* runShortcut() const { return runShortcut_; }

 private:
  void followActiveTab();
  void watchConnections();
  void refreshPicker();
  void refreshRun();
  void refreshResults();
  void refreshContent();
  void runOrCancel();

  QPointer<AppState> state_;
  QPointer<QueryTab> shownTab_;              // the tab whose signals are followed
  QList<QMetaObject::Connection> tabLinks_;  // to shownTab_
  QList<QMetaObject::Connection> connectionLinks_;

  QToolBar* toolbar_;
  QComboBox* picker_;
  QAction* pickerAction_;
  QToolButton* run_;
  QShortcut* runShortcut_;
  QShortcut* newTabShortcut_;
  StatusLine* status_;

  QueryTabBar* tabBar_ = nullptr;
  QStackedWidget* content_;
  QSplitter* split_;
  SQLEditorView* editor_;
  ResultsView* results_;
  QWidget* noTab_;
};

}  // namespace marlix::app
