// QueryTabBar: the strip of query tabs, 36 high, scrolling sideways without
// a scroll bar. One QueryTabItem per tab id, made when the tab appears and
// removed when it goes; every change of the state reaches only the items it
// concerns, so an open rename field keeps its text and focus while other
// tabs run, finish, open or close. A click activates a tab, the cross closes
// it, and a committed rename sets a non-blank title and saves the tabs.
#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QUuid>

class QHBoxLayout;

namespace marlix::app {

class AppState;
class QueryTabItem;

class QueryTabBar : public QScrollArea {
  Q_OBJECT
 public:
  explicit QueryTabBar(AppState* state, QWidget* parent = nullptr);

  // The item of the tab with `id`, or null.
  QueryTabItem* item(const QUuid& id) const { return items_.value(id); }
  // The items in strip order.
  QList<QueryTabItem*> items() const;

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  void syncTabs();
  void syncActive();
  QueryTabItem* makeItem(const QUuid& id);

  QPointer<AppState> state_;
  QWidget* strip_;
  QHBoxLayout* layout_;
  QHash<QUuid, QueryTabItem*> items_;
  QList<QUuid> order_;
};

}  // namespace marlix::app
