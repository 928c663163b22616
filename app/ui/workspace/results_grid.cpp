/*
 * Puts one result set in a table built from a ResultsGridModel and two ResultsGridHeader views,
 * and wires every click to the model. Header clicks sort, while clicks on a row number or a cell
 * toggle that row. Qt's own selection is turned off, and the model's selectionChanged signal
 * drives the selection bar. Widths the user drags are stored in columnWidths_ and reapplied after
 * each model reset. applyingWidths_ tells the grid's own resizes apart from drags.
 */
#include "app/ui/workspace/results_grid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/results_grid_header.h"
#include "app/ui/workspace/results_grid_model.h"
#include "app/ui/workspace/workspace_style.h"

namespace marlix::app {
namespace {

// Paints the table's corner (above the row numbers) as the "#" header cell.
class CornerPainter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Every event other than paint passes through to the corner untouched.
    if (event->type() != QEvent::Paint) return false;
    auto* corner = static_cast<QWidget*>(watched);
    QPainter painter(corner);
    const QRect r = corner->rect();
    painter.fillRect(r, Theme::marlixSurface());
    painter.setPen(Theme::marlixBorder());
    // Trailing and bottom lines match the ones the headers draw on each section, so the corner
    // joins both header strips.
    painter.drawLine(r.topRight(), r.bottomRight());
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.setFont(Fonts::monospaced(11, QFont::DemiBold));
    painter.setPen(Theme::marlixSubtext());
    // Drawn 8 pixels from the trailing edge, the same inset the row numbers use, so "#" lines up
    // above them.
    painter.drawText(r.adjusted(0, 0, -8, 0), Qt::AlignTrailing | Qt::AlignVCenter,
                     QStringLiteral("#"));
    return true;
  }
};

// Draws a cell with its text 8 pixels in from either side, on the row's
// background across the whole cell.
class CellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The whole cell is filled before the rect is narrowed; the brush is then cleared so the style
    // does not paint a second, narrower background.
    painter->fillRect(opt.rect, opt.backgroundBrush);
    opt.backgroundBrush = Qt::NoBrush;
    // The style keeps 3 of its own (its focus frame margin).
    opt.rect.adjust(5, 0, -5, 0);
    const QWidget* widget = opt.widget;
    // Falls back to the application style when the option carries no widget.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  }
};

void toClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

}  // namespace

ResultsGrid::ResultsGrid(QWidget* parent)
    : QWidget(parent),
      model_(new ResultsGridModel(this)),
      selectionBar_(new QWidget(this)),
      selectionLabel_(
          styledLabel(QString(), Fonts::monospaced(11), Theme::marlixSubtext(), selectionBar_)),
      selectionLine_(new MarlixDivider(this)),
      table_(new QTableView(this)),
      header_(new ResultsGridHeader(Qt::Horizontal, model_, table_)),
      rowNumbers_(new ResultsGridHeader(Qt::Vertical, model_, table_)) {
  setObjectName(QStringLiteral("ResultsGrid"));
  fillBackground(this, Theme::marlixBg());

  // The selection bar.
  selectionBar_->setObjectName(QStringLiteral("SelectionBar"));
  fillBackground(selectionBar_, Theme::marlixCyanDim());
  selectionBar_->setFixedHeight(26);
  auto* bar = new QHBoxLayout(selectionBar_);
  bar->setContentsMargins(10, 0, 10, 0);
  bar->addWidget(selectionLabel_);
  bar->addStretch(1);
  auto* copyRows = new QToolButton(selectionBar_);
  copyRows->setObjectName(QStringLiteral("CopyRows"));
  copyRows->setAutoRaise(true);
  copyRows->setCursor(Qt::PointingHandCursor);
  copyRows->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  copyRows->setText(QStringLiteral("Copy Rows"));
  copyRows->setIcon(Icons::get(QStringLiteral("doc.on.doc"), Theme::marlixCyan(), 11));
  copyRows->setIconSize(QSize(11, 11));
  copyRows->setFont(Fonts::system(11));
  setTextColour(copyRows, Theme::marlixCyan());
  connect(copyRows, &QToolButton::clicked, this, &ResultsGrid::copySelectedRows);
  bar->addWidget(copyRows);
  auto* clear = new IconButton(QStringLiteral("xmark"), Theme::marlixDimtext(),
                               QStringLiteral("Clear Selection"), 10, selectionBar_);
  clear->setObjectName(QStringLiteral("ClearSelection"));
  connect(clear, &QToolButton::clicked, model_, &ResultsGridModel::clearSelection);
  bar->addWidget(clear);

  // The table.
  table_->setObjectName(QStringLiteral("ResultsTable"));
  table_->setHorizontalHeader(header_);
  table_->setVerticalHeader(rowNumbers_);
  table_->setModel(model_);
  table_->setItemDelegate(new CellDelegate(table_));
  // Qt's selection is off because rows are selected in the model, which colours them itself.
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // With no focus the table never draws a focus frame around a clicked cell.
  table_->setFocusPolicy(Qt::NoFocus);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  fillBackground(table_->viewport(), Theme::marlixBg());
  header_->setDefaultSectionSize(kDefaultColumnWidth);
  header_->setMinimumSectionSize(kMinimumColumnWidth);
  header_->setSectionResizeMode(QHeaderView::Interactive);
  header_->setStretchLastSection(false);
  header_->setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  rowNumbers_->setFixedWidth(kRowNumberWidth);
  rowNumbers_->setSectionResizeMode(QHeaderView::Fixed);
  // Each row is the monospaced font's height plus 8.
  rowNumbers_->setDefaultSectionSize(QFontMetrics(Fonts::monospaced(12)).height() + 8);
  rowNumbers_->setSectionsClickable(true);
  // The corner is the table's direct button child. Disabling it stops a click there from selecting
  // everything; if no such button is found, the corner is left as it is.
  if (auto* corner = table_->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    corner->setEnabled(false);
    // The painter is a child of the corner, so it is deleted with it.
    corner->installEventFilter(new CornerPainter(corner));
  }

  connect(header_, &QHeaderView::sectionClicked, model_, &ResultsGridModel::headerClicked);
  connect(header_, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    // resizeSection in applyWidths also emits sectionResized; the flag keeps those calls from
    // being recorded as user drags.
    if (!applyingWidths_) columnWidths_[column] = width;
  });
  connect(rowNumbers_, &QHeaderView::sectionClicked, model_, &ResultsGridModel::toggleRow);
  connect(table_, &QTableView::clicked, this,
          [this](const QModelIndex& index) { model_->toggleRow(index.row()); });
  connect(table_, &QWidget::customContextMenuRequested, this, &ResultsGrid::showContextMenu);
  connect(model_, &ResultsGridModel::selectionChanged, this, &ResultsGrid::refreshSelectionBar);
  connect(model_, &ResultsGridModel::sortChanged, header_,
          [this] { header_->viewport()->update(); });
  // Each model reset reapplies the stored widths, so a new result keeps them by column index.
  connect(model_, &QAbstractItemModel::modelReset, this, &ResultsGrid::applyWidths);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(selectionBar_);
  layout->addWidget(selectionLine_);
  layout->addWidget(table_, 1);
  // Sets the bar from the model's current selection from the start.
  refreshSelectionBar();
}

void ResultsGrid::setResult(const QStringList& columns, const ResultRows& rows) {
  // The same result again (a redraw of the results view) keeps the scroll.
  if (columns == model_->columns() && rows == model_->rows() && model_->rowCount() == rows.size())
    return;
  model_->setResult(columns, rows);
  refreshSelectionBar();
}

void ResultsGrid::resetState() {
  // Widths are cleared before applyWidths runs, so every column falls back to 160.
  model_->resetViewState();
  columnWidths_.clear();
  applyWidths();
  table_->scrollToTop();
}

int ResultsGrid::columnWidth(int column) const {
  const auto found = columnWidths_.find(column);
  return found != columnWidths_.end() ? found->second : kDefaultColumnWidth;
}

void ResultsGrid::applyWidths() {
  applyingWidths_ = true;
  const int named = static_cast<int>(model_->columns().size());
  // The model can have more columns than names, when rows are wider than the header; those extra
  // columns are fixed and still get a width.
  for (int i = 0; i < model_->columnCount(); ++i) {
    // The columns beyond the result's names have no header to drag.
    header_->setSectionResizeMode(i, i < named ? QHeaderView::Interactive : QHeaderView::Fixed);
    header_->resizeSection(i, columnWidth(i));
  }
  applyingWidths_ = false;
}

void ResultsGrid::refreshSelectionBar() {
  // The bar and the line under it show only while some row is selected.
  const bool any = !model_->selectedRows().empty();
  selectionLabel_->setText(model_->selectionSummary());
  selectionBar_->setVisible(any);
  selectionLine_->setVisible(any);
}

void ResultsGrid::copySelectedRows() { toClipboard(model_->selectedRowsText()); }

void ResultsGrid::copyCell(int position, int column) {
  toClipboard(model_->cellText(position, column));
}

void ResultsGrid::copyRow(int position) {
  // The row is added to the selection, so Copy Row copies it together with any rows already
  // selected.
  model_->selectRow(position);
  copySelectedRows();
}

void ResultsGrid::showContextMenu(const QPoint& pos) {
  const QModelIndex index = table_->indexAt(pos);
  // Only the row's own cells carry the menu.
  if (!index.isValid() || index.column() >= model_->displayedCellCount(index.row())) return;
  const int row = index.row();
  const int column = index.column();
  auto* menu = new QMenu(this);
  // The menu deletes itself on close and popup does not block. The actions copy row and column by
  // value, and `this` as their context drops them if the grid goes away first.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(Icons::get(QStringLiteral("doc.on.doc"), Theme::marlixText(), 14),
                  QStringLiteral("Copy Cell"), this,
                  [this, row, column] { copyCell(row, column); });
  menu->addAction(Icons::get(QStringLiteral("doc.on.doc.fill"), Theme::marlixText(), 14),
                  QStringLiteral("Copy Row"), this, [this, row] { copyRow(row); });
  menu->popup(table_->viewport()->mapToGlobal(pos));
}

}  // namespace marlix::app
