/*
 * Builds the sidebar column and keeps it in step with AppState. The constructor lays out the
 * header and a scroll list holding the service, connection and history sections. It then wires
 * connectionsChanged, localServerConfigChanged and queryHistoryChanged to the sync methods and
 * runs each once. syncConnections matches rows_ against the profile list, reusing a row per id
 * while its connection object is unchanged, and appends rows through fillInTurns.
 * refillConnections empties the slice column when rows went or moved. connectionsBuild_ ties each
 * progressive fill to the latest sync, so an older fill stops; history and the service row are
 * rebuilt or toggled outright.
 */
#include "app/ui/sidebar/object_explorer_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/services/server_manager.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/sidebar/connection_row.h"
#include "app/ui/sidebar/history_row.h"
#include "app/ui/sidebar/rows_in_turns.h"
#include "app/ui/sidebar/service_control_row.h"
#include "app/ui/sidebar/sidebar_parts.h"
#include "app/ui/sidebar/slice_column.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

// A cyan text button at the 11-point system font, with a 12-pixel icon of the same tint; an empty
// symbol leaves it without an icon.
QPushButton* smallButton(const QString& text, const QString& symbol, QWidget* parent) {
  auto* button = makeTextButton(text, Theme::marlixCyan(), parent);
  if (!symbol.isEmpty()) button->setIcon(Icons::get(symbol, Theme::marlixCyan(), 12));
  button->setFont(Fonts::system(11));
  return button;
}

}  // namespace

ObjectExplorerView::ObjectExplorerView(AppState& state, ServerManager* manager, Dialogs& dialogs,
                                       QWidget* parent)
    : QWidget(parent), state_(state), manager_(manager), dialogs_(dialogs) {
  setObjectName(QStringLiteral("ObjectExplorerView"));
  setAutoFillBackground(true);
  // The same palette goes to the scroll's list widget below, so the list's background matches the
  // sidebar surface.
  QPalette p = palette();
  p.setColor(QPalette::Window, Theme::marlixSurface());
  setPalette(p);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The header bar: the product name and the two sheet buttons.
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("SidebarHeader"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(12, 10, 10, 10);
  headerRow->setSpacing(8);
  QLabel* title = sidebarText(QStringLiteral("MarlixSQL"), Fonts::system(13, QFont::DemiBold),
                              Theme::marlixText(), header);
  title->setObjectName(QStringLiteral("SidebarTitle"));
  headerRow->addWidget(title);
  headerRow->addStretch(1);
  updatesButton_ =
      new IconButton(QStringLiteral("arrow.triangle.2.circlepath"), Theme::marlixCyan(),
                     QStringLiteral("Install Server or Check for Updates"), 14, header);
  newConnectionButton_ = new IconButton(QStringLiteral("plus"), Theme::marlixCyan(),
                                        QStringLiteral("New Connection"), 14, header);
  headerRow->addWidget(updatesButton_);
  headerRow->addWidget(newConnectionButton_);
  connect(updatesButton_, &QToolButton::clicked, this, [this] { state_.setShowingUpdates(true); });
  connect(newConnectionButton_, &QToolButton::clicked, this,
          [this] { state_.setShowingNewConnection(true); });
  outer->addWidget(header);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // No parent here: setWidget on the scroll area takes the widget over.
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("SidebarList"));
  list->setAutoFillBackground(true);
  list->setPalette(p);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(10, 4, 10, 10);
  column->setSpacing(4);

  // Holds at most the one ServiceControlRow that syncServiceRow adds or removes.
  serviceBox_ = new QVBoxLayout;
  serviceBox_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(serviceBox_);
  connectionsList_ = new QWidget(list);
  connectionsList_->setObjectName(QStringLiteral("ConnectionList"));
  // fillInTurns takes connectionsList_, the widget this layout sits on, as the owner of every
  // slice, so pending turns stop once that widget is gone.
  connectionsBox_ = new SliceColumn(connectionsList_);
  connectionsBox_->setSpacing(2);
  column->addWidget(connectionsList_);
  emptyState_ = makeEmptyState();
  column->addWidget(emptyState_);

  auto* historyHeader = new QHBoxLayout;
  historyHeader->setContentsMargins(0, 12, 0, 2);
  historyHeader->addWidget(sidebarText(
      QStringLiteral("HISTORY"), Fonts::system(10, QFont::DemiBold), Theme::marlixDimtext(), list));
  historyHeader->addStretch(1);
  clearHistory_ = makeTextButton(QStringLiteral("Clear"), Theme::marlixDimtext(), list);
  clearHistory_->setFont(Fonts::system(10));
  connect(clearHistory_, &QPushButton::clicked, this, [this] { state_.clearQueryHistory(); });
  historyHeader->addWidget(clearHistory_);
  column->addLayout(historyHeader);
  historyBox_ = new QVBoxLayout;
  historyBox_->setContentsMargins(0, 0, 0, 0);
  historyBox_->setSpacing(4);
  column->addLayout(historyBox_);
  noHistory_ = sidebarText(QStringLiteral("No recent queries"), Fonts::system(10),
                           Theme::marlixDimtext(), list);
  noHistory_->setObjectName(QStringLiteral("NoHistory"));
  column->addWidget(noHistory_);
  column->addStretch(1);
  scroll->setWidget(list);
  outer->addWidget(scroll, 1);

  // syncServiceRow runs on connectionsChanged as well as localServerConfigChanged, so
  // shouldShowLocalServiceControls is read again after either change.
  connect(&state_, &AppState::connectionsChanged, this, &ObjectExplorerView::syncConnections);
  connect(&state_, &AppState::connectionsChanged, this, &ObjectExplorerView::syncServiceRow);
  connect(&state_, &AppState::localServerConfigChanged, this, &ObjectExplorerView::syncServiceRow);
  connect(&state_, &AppState::queryHistoryChanged, this, &ObjectExplorerView::rebuildHistory);
  // The first sync runs only now, after every section exists, so the view starts filled from the
  // current state.
  syncServiceRow();
  syncConnections();
  rebuildHistory();
}

QWidget* ObjectExplorerView::makeEmptyState() {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("EmptyState"));
  auto* stack = new QVBoxLayout(block);
  stack->setContentsMargins(0, 40, 0, 40);
  stack->setSpacing(12);
  stack->addWidget(sidebarSymbol(QStringLiteral("server.rack"), Theme::marlixPurple(), 32, block),
                   0, Qt::AlignHCenter);
  stack->addWidget(sidebarText(QStringLiteral("No Connections"), Fonts::system(12, QFont::Medium),
                               Theme::marlixSubtext(), block),
                   0, Qt::AlignHCenter);
  QPushButton* add = smallButton(QStringLiteral("Add Connection"), QString(), block);
  connect(add, &QPushButton::clicked, this, [this] { state_.setShowingNewConnection(true); });
  stack->addWidget(add, 0, Qt::AlignHCenter);
  QPushButton* updates = smallButton(QStringLiteral("Install Server / Updates"),
                                     QStringLiteral("arrow.triangle.2.circlepath"), block);
  connect(updates, &QPushButton::clicked, this, [this] { state_.setShowingUpdates(true); });
  stack->addWidget(updates, 0, Qt::AlignHCenter);
  return block;
}

// Reads rows from the slices in display order, not from rows_, whose hash order says nothing of
// position; widgets that are not ConnectionRows are skipped.
QList<ConnectionRow*> ObjectExplorerView::connectionRows() const {
  QList<ConnectionRow*> out;
  for (QWidget* w : rowsOfSlices(connectionsBox_))
    if (auto* row = qobject_cast<ConnectionRow*>(w)) out << row;
  return out;
}

// Linear in the number of profiles: one hash look-up per profile; new rows
// after the shown ones are added in turns, and the column is refilled only
// when a row went or the order changed.
void ObjectExplorerView::syncConnections() {
  // Bumping the counter first makes a fill still running from an earlier sync see current() false
  // and stop at its next turn.
  const quint64 build = ++connectionsBuild_;
  const QList<ConnectionPtr> connections = state_.connections();
  const QList<QWidget*> shown = rowsOfSlices(connectionsBox_);
  QHash<QUuid, ConnectionRow*> kept;
  kept.reserve(connections.size());
  // How many of the shown rows stand first in the new order, as they are.
  qsizetype samePrefix = 0;
  for (qsizetype i = 0; i < connections.size(); ++i) {
    const ConnectionPtr& c = connections[i];
    // take() removes every listed id from rows_, so after the loop rows_ holds only rows of
    // profiles that left, plus rows put back just below for a replaced object; all of those are
    // deleted.
    ConnectionRow* row = rows_.take(c->id());
    // The same id for another object (a reload of the list): a new row.
    if (row && row->connection() != c) {
      rows_.insert(c->id(), row);
      row = nullptr;
    }
    if (row) kept.insert(c->id(), row);
    // The count grows only while every earlier index matched: shown A,B,C against new A,B,D,C
    // gives 2, because D breaks the run at index 2.
    if (samePrefix == i && i < shown.size() && row && shown[i] == row) ++samePrefix;
  }
  // Rows of removed profiles go later: one may be running the menu action
  // that removed it.
  for (ConnectionRow* gone : std::as_const(rows_)) {
    // Detached at once so the layout and rowsOfSlices no longer see the row; the delete itself
    // waits for the event loop.
    gone->hide();
    gone->setParent(nullptr);
    gone->deleteLater();
  }
  rows_ = std::move(kept);
  emptyState_->setVisible(connections.isEmpty());
  // Every shown row still first and in order (nothing removed or moved):
  // only the new ones are added, after them.
  const bool onlyAdded = samePrefix == shown.size();
  // Shown A,B against new A,B,C gives samePrefix 2, so only C is built, from index 2; with nothing
  // new the next line returns without any fill.
  const qsizetype from = onlyAdded ? samePrefix : 0;
  if (onlyAdded && from == connections.size()) return;
  // Otherwise the column is emptied and every row is placed again from index 0, kept rows coming
  // back out of rows_.
  if (!onlyAdded) refillConnections(shown);
  fillInTurns(
      connectionsBox_, connections.size() - from,
      [this, build] { return build == connectionsBuild_; },
      [this, connections, from](qsizetype i) -> QWidget* {
        // connections was captured by value, so a later change to the state's list cannot shift
        // the indices this fill reads.
        const ConnectionPtr& c = connections[from + i];
        ConnectionRow* row = rows_.value(c->id());
        if (!row) {
          // Created without a parent; the slice's layout gives it one.
          row = new ConnectionRow(state_, c, dialogs_);
          rows_.insert(c->id(), row);
        }
        return row;
      });
}

void ObjectExplorerView::refillConnections(const QList<QWidget*>& shown) {
  // The kept rows leave their slices, which go; the column is filled anew.
  for (QWidget* row : shown) {
    // Rows of removed profiles were already detached in syncConnections and wait for deletion, so
    // only kept rows are moved.
    if (!rows_.contains(static_cast<ConnectionRow*>(row)->connection()->id())) continue;
    row->hide();
    // Reparenting to connectionsList_ takes the row out of its slice, so deleting the slices below
    // leaves it alive.
    row->setParent(connectionsList_);
  }
  // Works from the last item; on an empty layout the index is -1, takeAt returns null and the loop
  // ends.
  while (QLayoutItem* item = connectionsBox_->takeAt(connectionsBox_->count() - 1)) {
    // Deleting a slice widget also deletes anything still parented to it.
    delete item->widget();
    delete item;
  }
}

void ObjectExplorerView::syncServiceRow() {
  // A null manager never builds a row, whatever the state says.
  const bool shown = manager_ && state_.shouldShowLocalServiceControls();
  if (shown && !serviceRow_) {
    serviceRow_ = new ServiceControlRow(*manager_);
    serviceBox_->addWidget(serviceRow_);
  } else if (!shown && serviceRow_) {
    serviceBox_->removeWidget(serviceRow_);
    serviceRow_->hide();
    // Taken out of the box and hidden now; the object itself is deleted from the event loop.
    serviceRow_->deleteLater();
    serviceRow_ = nullptr;
  }
}

void ObjectExplorerView::rebuildHistory() {
  // Every history row is dropped and rebuilt on each change; the loop ends when takeAt(0) returns
  // null on the empty box.
  while (QLayoutItem* item = historyBox_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const QList<HistoryEntry>& history = state_.queryHistory();
  // At most kHistoryShown (20) rows, taken from the front of queryHistory.
  for (int i = 0; i < history.size() && i < kHistoryShown; ++i) {
    AppState* state = &state_;
    historyBox_->addWidget(new HistoryRow(
        history[i], state_.clock(), [state, entry = history[i]] { state->recallHistory(entry); }));
  }
  // The Clear button and the placeholder text are never shown together.
  clearHistory_->setVisible(!history.isEmpty());
  noHistory_->setVisible(history.isEmpty());
}

}  // namespace marlix::app
