// HistoryRow: one entry of the query history in the sidebar: the first
// meaningful SQL line, how long ago it ran, its row count and time. A click
// calls the action it was given. Stateless: the texts are computed when the
// row is made (the sidebar remakes its rows when the history changes).
#pragma once

#include <QAbstractButton>
#include <functional>

#include "app/core/clock.h"
#include "app/state/history_entry.h"

namespace marlix::app {

class HistoryRow : public QAbstractButton {
  Q_OBJECT
 public:
  HistoryRow(const HistoryEntry& entry, const Clock& clock, std::function<void()> onSelect,
             QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace marlix::app
