// ResultsGrid: one result set as a table: a header that sorts on click and
// resizes on drag (160 wide at first, 60 at the least), numbered rows that
// a click selects or deselects, the selection bar ("3 rows selected", Copy
// Rows, clear) and a context menu per cell (Copy Cell, Copy Row). It never
// changes the result; copies go to the clipboard as plain text.
//
// Sort, selection and widths belong to the grid: a new result keeps them
// (by position and column index); resetState() brings them back to the
// start, for when the grid is shown again after something else.
#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>
#include <map>

#include "app/net/result_rows.h"

class QLabel;
class QTableView;

namespace marlix::app {

class ResultsGridHeader;
class ResultsGridModel;

class ResultsGrid : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDefaultColumnWidth = 160;
  static constexpr int kMinimumColumnWidth = 60;
  static constexpr int kRowNumberWidth = 44;

  explicit ResultsGrid(QWidget* parent = nullptr);

  void setResult(const QStringList& columns, const ResultRows& rows);
  // Unsorted, nothing selected, every column 160 wide.
  void resetState();

  // The width of column `column`: its dragged width, else 160.
  int columnWidth(int column) const;
  // The selected rows with the header line, to the clipboard.
  void copySelectedRows();
  // The cell's text at displayed position `position`, to the clipboard.
  void copyCell(int position, int column);
  // Selects the row and copies every selected row ("Copy Row").
  void copyRow(int position);

  ResultsGridModel* model() const { return model_; }
  QTableView* table() const { return table_; }
  ResultsGridHeader* header() const { return header_; }
  QWidget* selectionBar() const { return selectionBar_; }
  QLabel* selectionLabel() const { return selectionLabel_; }

 private:
  void applyWidths();
  void showContextMenu(const QPoint& pos);
  void refreshSelectionBar();

  ResultsGridModel* model_;
  QWidget* selectionBar_;
  QLabel* selectionLabel_;
  QWidget* selectionLine_;
  QTableView* table_;
  ResultsGridHeader* header_;
  ResultsGridHeader* rowNumbers_;
  std::map<int, int> columnWidths_;  // column index -> width set by a drag
  bool applyingWidths_ = false;
};

}  // namespace marlix::app
