/*
 * Shows the state's query tabs as a horizontally scrolling strip of QueryTabItem widgets. syncTabs
 * reads the tab ids from the state, deletes the items of tabs that are gone, makes items for new
 * tabs, and re-places the items only when the order changed; syncActive marks the active item and
 * scrolls it into view. Items are found by tab id in items_, and order_ holds the order now in the
 * layout. Without a state the bar stays empty.
 */
#include "app/ui/workspace/query_tab_bar.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/state/app_state.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/query_tab_item.h"
#include "app/ui/workspace/workspace_style.h"

namespace marlix::app {
namespace {

// A linear search; returns null when there is no state or no tab has the id.
QueryTabPtr findTab(const AppState* state, const QUuid& id) {
  if (!state) return {};
  for (const QueryTabPtr& tab : state->queryTabs())
    if (tab->id() == id) return tab;
  return {};
}

}  // namespace

QueryTabBar::QueryTabBar(AppState* state, QWidget* parent)
    : QScrollArea(parent), state_(state), strip_(new QWidget), layout_(new QHBoxLayout(strip_)) {
  setObjectName(QStringLiteral("QueryTabBar"));
  setFixedHeight(36);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  fillBackground(this, Theme::marlixSurface());
  fillBackground(viewport(), Theme::marlixSurface());
  fillBackground(strip_, Theme::marlixSurface());
  layout_->setContentsMargins(8, 4, 8, 4);
  layout_->setSpacing(2);
  // The stretch stays after every item, because items are inserted at positions before it, so the
  // tabs pack to the left.
  layout_->addStretch(1);
  setWidget(strip_);
  if (state_) {
    connect(state_, &AppState::queryTabsChanged, this, &QueryTabBar::syncTabs);
    connect(state_, &AppState::activeTabIDChanged, this, &QueryTabBar::syncActive);
  }
  syncTabs();
}

QList<QueryTabItem*> QueryTabBar::items() const {
  QList<QueryTabItem*> out;
  // Items in displayed order, one for each id in order_.
  for (const QUuid& id : order_) out.append(items_.value(id));
  return out;
}

QueryTabItem* QueryTabBar::makeItem(const QUuid& id) {
  const QueryTabPtr tab = findTab(state_, id);
  // The id comes from the state's current tabs in syncTabs, so the tab is found.
  auto* item = new QueryTabItem(tab->title(), strip_);
  item->setExecuting(tab->isExecuting());
  QueryTab* raw = tab.data();
  // With the item as receiver, these connections end when the item is deleted.
  connect(raw, &QueryTab::titleChanged, item, [item, raw] { item->setTitle(raw->title()); });
  connect(raw, &QueryTab::isExecutingChanged, item,
          [item, raw] { item->setExecuting(raw->isExecuting()); });
  // Every action finds its tab again by id when it happens.
  connect(item, &QueryTabItem::activated, this, [this, id] {
    if (state_) state_->setActiveTabID(id);
  });
  connect(item, &QueryTabItem::closeRequested, this, [this, id] {
    // The tab may already be closed by the time the click arrives; then nothing happens.
    if (const QueryTabPtr t = findTab(state_, id)) state_->closeTab(t);
  });
  connect(item, &QueryTabItem::renameCommitted, this, [this, id](const QString& title) {
    const QueryTabPtr t = findTab(state_, id);
    if (!t) return;
    // An empty title keeps the old one, but the tabs are still saved.
    if (!title.isEmpty()) t->setTitle(title);
    state_->saveTabsIfNeeded();
  });
  return item;
}

void QueryTabBar::syncTabs() {
  QList<QUuid> ids;
  if (state_)
    for (const QueryTabPtr& tab : state_->queryTabs())
      if (!ids.contains(tab->id())) ids.append(tab->id());
  // Items of tabs that are gone go with them.
  for (auto it = items_.begin(); it != items_.end();) {
    if (ids.contains(it.key())) {
      ++it;
    } else {
      // Deleted later rather than now, since this can run inside one of the item's own signals,
      // such as a close request; hiding and removing it makes it vanish at once.
      it.value()->deleteLater();
      layout_->removeWidget(it.value());
      it.value()->hide();
      it = items_.erase(it);
    }
  }
  for (const QUuid& id : ids)
    if (!items_.contains(id)) items_.insert(id, makeItem(id));
  // Moving, adding or removing a tab changes the list and triggers the re-placing.
  if (ids != order_) {
    // Re-placing a widget in its own layout keeps it, its focus and its state.
    for (const QUuid& id : ids) layout_->removeWidget(items_.value(id));
    // Inserting at positions 0 to n-1 keeps the stretch last.
    for (int i = 0; i < ids.size(); ++i) layout_->insertWidget(i, items_.value(ids[i]));
    for (const QUuid& id : ids) items_.value(id)->show();
    order_ = ids;
  }
  syncActive();
}

void QueryTabBar::syncActive() {
  const std::optional<QUuid> active = state_ ? state_->activeTabID() : std::nullopt;
  for (auto it = items_.cbegin(); it != items_.cend(); ++it)
    it.value()->setActive(active && *active == it.key());
  // An 8-pixel horizontal margin leaves a little room beside the active tab.
  if (active && items_.contains(*active)) ensureWidgetVisible(items_.value(*active), 8, 0);
}

void QueryTabBar::wheelEvent(QWheelEvent* event) {
  // The strip only scrolls sideways: a vertical wheel moves it too.
  const QPoint delta = event->angleDelta();
  // Example: a wheel notch down gives y -120, so the value grows by 60 and the strip moves right.
  const int step = delta.x() != 0 ? delta.x() : delta.y();
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
  event->accept();
}

}  // namespace marlix::app
