#include "app/ui/sidebar/rows_in_turns.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ui/sidebar/slice_column.h"

#include <algorithm>
#include <memory>

namespace marlix::app {

namespace {

struct Fill {
  QPointer<QWidget> owner;  // the column's widget
  SliceColumn* column;
  qsizetype count;
  std::function<bool()> current;
  std::function<QWidget*(qsizetype)> make;
};

void fillSlice(const std::shared_ptr<Fill>& fill, qsizetype from) {
  const qsizetype end = std::min(fill->count, from + kRowsPerTurn);
  auto* slice = new QWidget(fill->owner);
  slice->setObjectName(QStringLiteral("RowSlice"));
  // The column gives each slice exactly its height for the column's width
  // (never a pixel shared out), so an earlier slice keeps its layout when a
  // new one comes. Not Fixed: that caps a slice at its size hint, and a row
  // whose content wraps (the engine actions at a narrow width) needs more.
  slice->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  slice->hide();
  auto* rows = new QVBoxLayout(slice);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(fill->column->spacing());
  for (qsizetype i = from; i < end; ++i) {
    QWidget* row = fill->make(i);
    rows->addWidget(row);
    row->show();  // shown with the slice (a row moved here may have been hidden)
  }
  fill->column->addWidget(slice);
  slice->show();
  if (end == fill->count) return;
  QTimer::singleShot(0, fill->owner, [fill, end] {
    if (fill->owner && fill->current()) fillSlice(fill, end);
  });
}

}  // namespace

void fillInTurns(SliceColumn* column, qsizetype count, std::function<bool()> current,
                 std::function<QWidget*(qsizetype)> make) {
  if (count == 0) return;
  fillSlice(std::make_shared<Fill>(
                Fill{column->parentWidget(), column, count, std::move(current), std::move(make)}),
            0);
}

QList<QWidget*> rowsOfSlices(const SliceColumn* column) {
  QList<QWidget*> out;
  for (int i = 0; i < column->count(); ++i) {
    QWidget* slice = column->itemAt(i)->widget();
    if (!slice || !slice->layout()) continue;
    for (int j = 0; j < slice->layout()->count(); ++j)
      if (QWidget* row = slice->layout()->itemAt(j)->widget()) out.append(row);
  }
  return out;
}

}  // namespace marlix::app
