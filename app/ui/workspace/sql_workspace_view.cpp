/*
 * Builds the workspace widget: a toolbar with the database picker, the run button, the update and
 * new-tab buttons and the status line, over a stack that shows either the editor and results split
 * or a hint. Everything shown is read from the AppState given once to setState. The view follows
 * the active tab by connecting to its signals, dropping those links whenever a different tab
 * becomes active, and relinks to every connection whenever the connection list changes. Each
 * refresh method re-reads the state and redraws one part, so they may run in any order and any
 * number of times. Editor edits flow back into the shown tab's SQL.
 */
#include "app/ui/workspace/sql_workspace_view.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/state/app_state.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/query_tab_bar.h"
#include "app/ui/workspace/results_view.h"
#include "app/ui/workspace/sql_editor_view.h"
#include "app/ui/workspace/status_line.h"
#include "app/ui/workspace/workspace_style.h"

namespace marlix::app {

// Most children are made without a parent and adopted when placed: the toolbar by setParent below,
// its items by addWidget, the content by the splitter and the stack. The shortcuts are parented to
// this view, whose window their WindowShortcut context refers to.
SQLWorkspaceView::SQLWorkspaceView(QWidget* parent)
    : QWidget(parent),
      toolbar_(new QToolBar(QStringLiteral("Workspace"))),
      picker_(new QComboBox),
      pickerAction_(nullptr),
      run_(new QToolButton),
      runShortcut_(new QShortcut(QKeySequence(QStringLiteral("Ctrl+R")), this)),
      newTabShortcut_(new QShortcut(QKeySequence(QStringLiteral("Ctrl+T")), this)),
      status_(new StatusLine),
      content_(new QStackedWidget),
      split_(new QSplitter(Qt::Vertical)),
      editor_(new SQLEditorView),
      results_(new ResultsView),
      noTab_(new QWidget) {
  setObjectName(QStringLiteral("SQLWorkspaceView"));
  fillBackground(this, Theme::marlixBg());
  // The toolbar belongs to the window once it is installed; until then, to
  // this view.
  toolbar_->setParent(this);
  // Hidden so that, while this view is its parent, it is not drawn as a loose child inside the
  // view.
  toolbar_->hide();

  // Toolbar items in their order.
  toolbar_->setObjectName(QStringLiteral("WorkspaceToolbar"));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(14, 14));
  picker_->setObjectName(QStringLiteral("DatabasePicker"));
  picker_->setFixedWidth(170);
  picker_->setToolTip(QStringLiteral("Database context for this query tab"));
  picker_->setAccessibleName(QStringLiteral("Database"));
  // The returned action is what shows and hides the picker inside the toolbar; refreshPicker
  // toggles it, not the combo box.
  pickerAction_ = toolbar_->addWidget(picker_);
  run_->setObjectName(QStringLiteral("RunButton"));
  run_->setAutoRaise(true);
  run_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  run_->setCursor(Qt::PointingHandCursor);
  run_->setFont(Fonts::system(13));
  toolbar_->addWidget(run_);
  auto* update = new IconButton(QStringLiteral("arrow.triangle.2.circlepath"),
                                Theme::marlixSubtext(), QStringLiteral("Check for Updates"), 14);
  update->setObjectName(QStringLiteral("UpdateButton"));
  toolbar_->addWidget(update);
  auto* newTab = new IconButton(QStringLiteral("plus.square"), Theme::marlixSubtext(),
                                QStringLiteral("New Query Tab (Ctrl+T)"), 14);
  newTab->setObjectName(QStringLiteral("NewTabButton"));
  toolbar_->addWidget(newTab);
  // The status line takes the rest of the toolbar, its text at the right.
  status_->setFont(Fonts::monospaced(11));
  setTextColor(status_, Theme::marlixCyan());
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setContentsMargins(0, 0, 10, 0);
  toolbar_->addWidget(status_);

  // Ctrl+R and Ctrl+T work anywhere in the window.
  runShortcut_->setContext(Qt::WindowShortcut);
  newTabShortcut_->setContext(Qt::WindowShortcut);

  // Button and Ctrl+R both go to runOrCancel, which decides at the moment of the call whether to
  // execute or cancel, so neither link needs redoing when the tab changes.
  connect(run_, &QToolButton::clicked, this, &SQLWorkspaceView::runOrCancel);
  connect(runShortcut_, &QShortcut::activated, this, &SQLWorkspaceView::runOrCancel);
  // The lambdas check state_ because they can fire before setState, and the QPointer turns null if
  // the state is destroyed.
  connect(update, &QToolButton::clicked, this, [this] {
    if (state_) state_->setShowingUpdates(true);
  });
  auto addTab = [this] {
    if (state_) state_->newTab();
  };
  connect(newTab, &QToolButton::clicked, this, addTab);
  connect(newTabShortcut_, &QShortcut::activated, this, addTab);
  // Only a user's choice stores: refills run with the picker's signals blocked.
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    const QueryTabPtr tab = state_ ? state_->activeTab() : QueryTabPtr();
    if (!tab || index < 0) return;
    tab->setSelectedDatabase(picker_->itemData(index).toString());
    state_->saveTabsIfNeeded();
  });

  // The content: the editor over the results, or the hint.
  editor_->setMinimumHeight(120);
  results_->setMinimumHeight(80);
  split_->setObjectName(QStringLiteral("EditorResultsSplit"));
  split_->setChildrenCollapsible(false);
  split_->addWidget(editor_);
  split_->addWidget(results_);
  fillBackground(noTab_, Theme::marlixBg());
  auto* noTabLayout = new QVBoxLayout(noTab_);
  auto* hint = styledLabel(QStringLiteral("Open a new tab to begin"), Fonts::system(13),
                           Theme::marlixSubtext());
  hint->setObjectName(QStringLiteral("NoTabHint"));
  noTabLayout->addWidget(hint, 0, Qt::AlignCenter);
  content_->addWidget(split_);
  content_->addWidget(noTab_);
  // Edits go to shownTab_, a QPointer, so they are dropped once that tab is destroyed.
  connect(editor_, &SQLEditorView::sqlEdited, this, [this](const QString& sql) {
    if (shownTab_) shownTab_->setSql(sql);
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new MarlixDivider(this));  // the strip goes above it with the state
  layout->addWidget(content_, 1);
  // Without a state these show the no-tab look: the hint, Execute, and the picker hidden.
  refreshRun();
  refreshContent();
  refreshPicker();
}

// Only the first non-null state is taken; later calls are ignored. The cast relies on the
// constructor having installed a QVBoxLayout, and index 0 puts the tab bar above the divider.
void SQLWorkspaceView::setState(AppState* state) {
  if (state_ || !state) return;
  state_ = state;
  tabBar_ = new QueryTabBar(state, this);
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  layout->insertWidget(0, tabBar_);
  results_->setExport(state->fileDialogs(),
                      [state = QPointer<AppState>(state)](const QString& text) {
                        if (state) state->setErrorStatus(text);
                      });
  // Failures in the error colour, so a failed export never reads as done.
  const auto showStatus = [this] {
    status_->setFullText(state_->statusMessage());
    setTextColor(status_, state_->statusIsError() ? Theme::marlixRed() : Theme::marlixCyan());
  };
  // Run once for the current message, then on every change; connected with this view as context,
  // so it stops when the view is destroyed.
  showStatus();
  connect(state, &AppState::statusMessageChanged, this, showStatus);
  // Both a changed tab list and a changed active ID can change what activeTab returns, so both go
  // to followActiveTab.
  connect(state, &AppState::queryTabsChanged, this, &SQLWorkspaceView::followActiveTab);
  connect(state, &AppState::activeTabIDChanged, this, &SQLWorkspaceView::followActiveTab);
  connect(state, &AppState::connectionsChanged, this, &SQLWorkspaceView::watchConnections);
  watchConnections();
  followActiveTab();
}

AppState* SQLWorkspaceView::state() const { return state_; }

// Links are rebuilt only when the active tab is a different object; a repeated signal for the same
// tab keeps the links and the editor text. Switching from tab A to B disconnects A's five links,
// makes five for B and loads B's SQL; with no active tab the links are cleared and the editor is
// left as it was. The four refreshes run every time.
void SQLWorkspaceView::followActiveTab() {
  const QueryTabPtr tab = state_ ? state_->activeTab() : QueryTabPtr();
  if (tab.data() != shownTab_.data()) {
    for (const auto& link : tabLinks_) disconnect(link);
    tabLinks_.clear();
    shownTab_ = tab.data();
    if (QueryTab* t = tab.data()) {
      tabLinks_ << connect(t, &QueryTab::sqlChanged, this,
                           [this, t] { editor_->setSql(t->sql()); });
      tabLinks_ << connect(t, &QueryTab::selectedDatabaseChanged, this,
                           &SQLWorkspaceView::refreshPicker);
      // The executing flag drives both the Execute or Cancel look and the results snapshot.
      tabLinks_ << connect(t, &QueryTab::isExecutingChanged, this, [this] {
        refreshRun();
        refreshResults();
      });
      tabLinks_ << connect(t, &QueryTab::resultsChanged, this, &SQLWorkspaceView::refreshResults);
      tabLinks_ << connect(t, &QueryTab::errorChanged, this, &SQLWorkspaceView::refreshResults);
      // Loaded only when the tab changes; later text arrives through sqlChanged.
      editor_->setSql(t->sql());
    }
  }
  refreshContent();
  refreshRun();
  refreshPicker();
  refreshResults();
}

// Relinks from scratch, two links per connection, so removed connections stop refreshing the
// picker and new ones start: three connections give six links.
void SQLWorkspaceView::watchConnections() {
  for (const auto& link : connectionLinks_) disconnect(link);
  connectionLinks_.clear();
  if (state_) {
    for (const ConnectionPtr& c : state_->connections()) {
      connectionLinks_ << connect(c.data(), &Connection::isConnectedChanged, this,
                                  &SQLWorkspaceView::refreshPicker);
      connectionLinks_ << connect(c.data(), &Connection::databasesChanged, this,
                                  &SQLWorkspaceView::refreshPicker);
    }
  }
  refreshPicker();
}

// Shown only with an active tab, an active connection and a non-empty database list. Item 0 is
// Default, then one item per database with its name as text and data: databases a and b with b
// selected give index 2.
void SQLWorkspaceView::refreshPicker() {
  const QueryTabPtr tab = state_ ? state_->activeTab() : QueryTabPtr();
  const ConnectionPtr connection = state_ ? state_->activeConnection() : ConnectionPtr();
  const bool shown = tab && connection && !connection->databases().isEmpty();
  pickerAction_->setVisible(shown);
  if (!shown) return;
  // The blocker lasts to the end of the function, covering the clear, the fill and the index set.
  const QSignalBlocker quiet(picker_);
  picker_->clear();
  picker_->addItem(QStringLiteral("Default"), QString());
  for (const DatabaseObject& db : connection->databases()) picker_->addItem(db.name, db.name);
  // A database the list does not hold stays stored; the picker shows none.
  picker_->setCurrentIndex(picker_->findData(tab->selectedDatabase()));
}

// With no active tab this shows Execute in cyan and enables Ctrl+R; the accessible name follows
// the tool tip.
void SQLWorkspaceView::refreshRun() {
  const QueryTabPtr tab = state_ ? state_->activeTab() : QueryTabPtr();
  const bool cancel = tab && tab->isExecuting();
  const QColor colour = cancel ? Theme::marlixRed() : Theme::marlixCyan();
  run_->setIcon(
      Icons::get(cancel ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"), colour, 12));
  run_->setText(cancel ? QStringLiteral("Cancel") : QStringLiteral("Execute"));
  run_->setToolTip(cancel ? QStringLiteral("Cancel Query")
                          : QStringLiteral("Execute Query (Ctrl+R)"));
  run_->setAccessibleName(run_->toolTip());
  setTextColour(run_, colour);
  // Ctrl+R exists only while Execute shows.
  runShortcut_->setEnabled(!cancel);
}

// No tab clears the pane; otherwise it gets a snapshot of the executing flag, the error and the
// results.
void SQLWorkspaceView::refreshResults() {
  const QueryTabPtr tab = state_ ? state_->activeTab() : QueryTabPtr();
  if (!tab) {
    results_->showTab(std::nullopt);
    return;
  }
  results_->showTab(ResultsView::TabSnapshot{tab->isExecuting(), tab->error(), tab->results()});
}

void SQLWorkspaceView::refreshContent() {
  const bool hasTab = state_ && state_->activeTab();
  // The cast gives the conditional's two branches one pointer type.
  content_->setCurrentWidget(hasTab ? static_cast<QWidget*>(split_) : noTab_);
}

// Reads the active tab at the moment of the action; without a state or a tab it does nothing.
void SQLWorkspaceView::runOrCancel() {
  if (!state_) return;
  const QueryTabPtr tab = state_->activeTab();
  if (!tab) return;
  if (tab->isExecuting())
    state_->cancelQuery(tab);
  else
    state_->executeQuery(tab);
}

}  // namespace marlix::app
