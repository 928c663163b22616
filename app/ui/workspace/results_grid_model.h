// ResultsGridModel: one result set as the grid shows it: the rows in
// displayed order (a permutation of the result's rows, by the sort column),
// and the grid's view state, the sort column with its direction and the
// selected rows. The result itself is never changed.
//
// Invariants: order_ is a permutation of 0..rows-1; selected positions are
// displayed positions and stay put when the order or the result changes.
// Columns: max(the result's columns, the longest row); the columns beyond
// the result's names have an empty header that does not sort.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

#include "app/net/result_rows.h"
#include <optional>
#include <set>
#include <vector>

namespace marlix::app {

class ResultsGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ResultsGridModel(QObject* parent = nullptr);

  // A new result under the same sort and selection.
  void setResult(const QStringList& columns, const ResultRows& rows);
  const QStringList& columns() const { return columns_; }
  const ResultRows& rows() const { return rows_; }
  // Unsorted, nothing selected.
  void resetViewState();

  // The header click on column `column`: a new column sorts ascending, the
  // sorted one turns round; a column without a name does nothing.
  void headerClicked(int column);
  std::optional<int> sortColumn() const { return sortColumn_; }
  bool sortAscending() const { return sortAscending_; }

  // The row at displayed position `position`.
  QStringList displayedRow(int position) const;
  // The cells of the row at displayed position `position`.
  qsizetype displayedCellCount(int position) const;
  // The cell's text; empty when the row has no such cell.
  QString cellText(int position, int column) const;

  void toggleRow(int position);
  void selectRow(int position);
  void clearSelection();
  const std::set<int>& selectedRows() const { return selected_; }
  bool isSelected(int position) const { return selected_.count(position) != 0; }
  // The column names joined by tabs, then each selected row present in the
  // result (displayed order) with its cells joined by tabs; lines joined by
  // LF, no final LF.
  QString selectedRowsText() const;
  // Selected: cyan at 0.12; else every second row surface at 0.6 over the
  // background.
  QColor rowBackground(int position) const;
  // "1 row selected", "3 rows selected".
  QString selectionSummary() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void selectionChanged();
  void sortChanged();

 private:
  void reorder();
  void emitRowsRepaint();

  QStringList columns_;
  ResultRows rows_;
  int columnCount_ = 0;
  std::vector<int> order_;
  std::optional<int> sortColumn_;
  bool sortAscending_ = true;
  std::set<int> selected_;
};

}  // namespace marlix::app
