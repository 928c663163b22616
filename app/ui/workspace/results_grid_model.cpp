/*
 * Holds one query result for the grid and maps displayed positions to result rows through order_,
 * which reorder rebuilds either from gridOrder for the sort column or as the identity 0..n-1. The
 * view state changes wholesale in two ways: setResult resets the model but keeps the sort and the
 * selection, and resetViewState keeps the rows but clears the sort and the selection inside a
 * layout change. The selection is a set of displayed positions, not row identities, so sorting or
 * a new result leaves the same positions marked. Each selection change repaints the backgrounds of
 * all rows and the whole vertical header, then emits selectionChanged.
 */
#include "app/ui/workspace/results_grid_model.h"

#include <algorithm>
#include <numeric>

#include "app/ui/fonts.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/grid_order.h"

namespace marlix::app {
namespace {

// The colour is a by-value parameter, so the caller's colour keeps its own alpha. For example,
// cyan at 0.12 gives the tint of a selected row.
QColor withAlpha(QColor colour, qreal alpha) {
  colour.setAlphaF(alpha);
  return colour;
}

}  // namespace

ResultsGridModel::ResultsGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void ResultsGridModel::setResult(const QStringList& columns, const ResultRows& rows) {
  beginResetModel();
  columns_ = columns;
  rows_ = rows;
  // The column count is the widest of the header and every row. With 3 names and one row of 5
  // cells, the grid has 5 columns and the last 2 have empty headers.
  qsizetype widest = columns_.size();
  for (qsizetype r = 0; r < rows_.size(); ++r) widest = std::max(widest, rows_.cellCount(r));
  columnCount_ = static_cast<int>(widest);
  // reorder runs inside the reset so that order_ matches the new row count before views ask for
  // rowCount. The old sort column and direction are used again.
  reorder();
  endResetModel();
}

void ResultsGridModel::resetViewState() {
  // A sort column or a descending flag counts as sorted. With neither, and nothing selected, the
  // method returns without emitting anything.
  const bool sorted = sortColumn_.has_value() || !sortAscending_;
  const bool selected = !selected_.empty();
  if (!sorted && !selected) return;
  emit layoutAboutToBeChanged();
  sortColumn_.reset();
  sortAscending_ = true;
  selected_.clear();
  reorder();
  emit layoutChanged();
  // Every horizontal section is repainted so the sort mark can change. max(0, …) keeps the range
  // valid when there are no columns.
  emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount_ - 1));
  if (sorted) emit sortChanged();
  if (selected) emit selectionChanged();
}

void ResultsGridModel::headerClicked(int column) {
  // Only named columns sort. A click on a column past columns_.size(), which exists only because
  // some row is longer, is ignored.
  if (column < 0 || column >= columns_.size()) return;
  emit layoutAboutToBeChanged();
  // Comparing the optional with an int: an unsorted model differs from every column. So the first
  // click on a column sorts it ascending, and further clicks on it alternate descending,
  // ascending, descending.
  if (sortColumn_ != column) {
    sortColumn_ = column;
    sortAscending_ = true;
  } else {
    sortAscending_ = !sortAscending_;
  }
  reorder();
  emit layoutChanged();
  emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount_ - 1));
  // Positions stay selected, whatever rows now stand there.
  emit sortChanged();
}

void ResultsGridModel::reorder() {
  if (sortColumn_) {
    order_ = gridOrder(rows_, *sortColumn_, sortAscending_);
  } else {
    // Unsorted order is the identity: with 4 rows, order_ becomes 0,1,2,3 and each displayed
    // position is its result row.
    order_.resize(static_cast<size_t>(rows_.size()));
    std::iota(order_.begin(), order_.end(), 0);
  }
}

// There is no bounds check here, unlike cellText, so callers must pass 0 <= position < rowCount().
QStringList ResultsGridModel::displayedRow(int position) const {
  return rows_.at(order_[static_cast<size_t>(position)]);
}

qsizetype ResultsGridModel::displayedCellCount(int position) const {
  return rows_.cellCount(order_[static_cast<size_t>(position)]);
}

QString ResultsGridModel::cellText(int position, int column) const {
  if (position < 0 || position >= rowCount()) return {};
  return rows_.cell(order_[static_cast<size_t>(position)], column);
}

void ResultsGridModel::toggleRow(int position) {
  if (position < 0 || position >= rowCount()) return;
  // erase returns the number of elements it removed. A position that was not selected is therefore
  // inserted instead, so the position flips either way.
  if (!selected_.erase(position)) selected_.insert(position);
  emitRowsRepaint();
  emit selectionChanged();
}

void ResultsGridModel::selectRow(int position) {
  if (position < 0 || position >= rowCount()) return;
  // insert reports false in .second for a position that is already selected, and the method then
  // returns before any repaint or signal.
  if (!selected_.insert(position).second) return;
  emitRowsRepaint();
  emit selectionChanged();
}

void ResultsGridModel::clearSelection() {
  if (selected_.empty()) return;
  selected_.clear();
  emitRowsRepaint();
  emit selectionChanged();
}

void ResultsGridModel::emitRowsRepaint() {
  // The backgrounds of all rows and the whole vertical header are refreshed, not just the changed
  // position. With no rows, index(-1, …) would be invalid, so nothing is emitted.
  if (rowCount() == 0) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, std::max(0, columnCount_ - 1)),
                   {Qt::BackgroundRole});
  emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}

QString ResultsGridModel::selectedRowsText() const {
  QStringList lines;
  lines.append(columns_.join(u'\t'));
  for (int position : selected_) {
    // std::set iterates in ascending order, so the copied lines follow displayed order.
    if (position >= rowCount()) continue;  // a position the current result does not reach
    lines.append(displayedRow(position).join(u'\t'));
  }
  return lines.join(u'\n');
}

QString ResultsGridModel::selectionSummary() const {
  const size_t n = selected_.size();
  // Zero takes the plural, giving "0 rows selected".
  return QString::number(n) +
         (n == 1 ? QStringLiteral(" row selected") : QStringLiteral(" rows selected"));
}

QColor ResultsGridModel::rowBackground(int position) const {
  if (isSelected(position)) return withAlpha(Theme::marlixCyan(), 0.12);
  // Odd positions take the surface colour at 0.6 alpha and even ones the plain background. The
  // stripe follows displayed position, so it stays in place when sorting moves rows.
  return position % 2 == 1 ? withAlpha(Theme::marlixSurface(), 0.6) : Theme::marlixBg();
}

int ResultsGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int ResultsGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columnCount_;
}

QVariant ResultsGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  switch (role) {
    case Qt::DisplayRole:
      // The head of a huge cell: laid out whole, a cell of megabytes takes
      // seconds to paint. Copying takes the whole text (cellText).
      return rows_.cellHead(order_[static_cast<size_t>(index.row())], index.column(), 4096);
    case Qt::FontRole:
      return Fonts::monospaced(12);
    case Qt::ForegroundRole:
      return Theme::marlixText();
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignLeading | Qt::AlignVCenter);
    case Qt::BackgroundRole:
      // index.row() is the displayed position, which is the same kind of value the selection set
      // holds.
      return rowBackground(index.row());
    default:
      return {};
  }
}

QVariant ResultsGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) {
    switch (role) {
      case Qt::DisplayRole:
        // Row numbers are displayed positions counted from 1, not result row indices, so they read
        // 1..n whatever the sort.
        return QString::number(section + 1);
      case Qt::ForegroundRole:
        return isSelected(section) ? Theme::marlixCyan() : Theme::marlixDimtext();
      case Qt::FontRole:
        return Fonts::monospaced(11);
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignTrailing | Qt::AlignVCenter);
      default:
        return {};
    }
  }
  // A column past the names gets an empty title. Horizontal sections answer only the display role.
  if (role == Qt::DisplayRole) return section < columns_.size() ? columns_[section] : QString();
  return {};
}

Qt::ItemFlags ResultsGridModel::flags(const QModelIndex& index) const {
  // Cells are enabled but neither selectable nor editable; the grid's selection lives in
  // selected_, not in a Qt selection model.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace marlix::app
