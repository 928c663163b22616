/*
 * Paints both headers of the results grid from the model. The horizontal header shows column names
 * in cyan, with a chevron after the name of the sorted column. The vertical header shows row
 * numbers on each row's own background, in the foreground colour the model gives. Section sizes
 * come from the header text: its width plus 16, and the font height plus padding.
 */
#include "app/ui/workspace/results_grid_header.h"

#include <QPainter>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/results_grid_model.h"

namespace marlix::app {
namespace {

// The chevron is 8 pixels square, and 4 more pixels separate it from the text.
constexpr int kChevronSize = 8;

}  // namespace

ResultsGridHeader::ResultsGridHeader(Qt::Orientation orientation, ResultsGridModel* model,
                                     QWidget* parent)
    : QHeaderView(orientation, parent), grid_(model) {
  setModel(model);
  // Without this, the sections of selected cells would be drawn highlighted.
  setHighlightSections(false);
  // The strip beyond the last column.
  QPalette p = palette();
  p.setColor(QPalette::Window, Theme::marlixSurface());
  p.setColor(QPalette::Base, Theme::marlixSurface());
  p.setColor(QPalette::Button, Theme::marlixSurface());
  setPalette(p);
  viewport()->setAutoFillBackground(true);
  viewport()->setPalette(p);
  if (orientation == Qt::Horizontal) {
    setSectionsClickable(true);
    setFont(Fonts::monospaced(11, QFont::DemiBold));
  } else {
    setFont(Fonts::monospaced(11));
  }
}

void ResultsGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  const bool horizontal = orientation() == Qt::Horizontal;
  if (horizontal) {
    painter->fillRect(rect, Theme::marlixSurface());
  } else {
    painter->fillRect(rect, Theme::marlixBg());
    // The row colour goes over the plain background, so any transparency in it shows the grid's
    // background rather than the header's.
    painter->fillRect(rect, grid_->rowBackground(logicalIndex));
  }
  // The separators line up with the grid's own lines: one pixel at the
  // trailing and bottom edges.
  painter->setPen(Theme::marlixBorder());
  painter->drawLine(rect.topRight(), rect.bottomRight());
  painter->drawLine(rect.bottomLeft(), rect.bottomRight());

  const QString text = grid_->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
  painter->setFont(font());
  if (horizontal) {
    QRect content = rect.adjusted(8, 0, -8, 0);
    painter->setPen(Theme::marlixCyan());
    const auto sorted = grid_->sortColumn();
    const bool chevron = sorted && *sorted == logicalIndex;
    // Example: a 160-wide section leaves 144 for text, and with the chevron the name is elided to
    // 132.
    const int reserve = chevron ? kChevronSize + 4 : 0;
    const QString shown =
        painter->fontMetrics().elidedText(text, Qt::ElideRight, content.width() - reserve);
    painter->drawText(content, Qt::AlignLeading | Qt::AlignVCenter, shown);
    if (chevron) {
      // The chevron sits 4 pixels after the shown, possibly elided, text, not at the section's
      // edge.
      const int x = content.left() + painter->fontMetrics().horizontalAdvance(shown) + 4;
      const QPixmap icon = Icons::pixmap(
          grid_->sortAscending() ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
          Theme::marlixCyan(), kChevronSize);
      // Half the chevron's size above the centre line centres it vertically.
      painter->drawPixmap(QPoint(x, rect.center().y() - kChevronSize / 2), icon);
    }
  } else {
    painter->setPen(
        grid_->headerData(logicalIndex, Qt::Vertical, Qt::ForegroundRole).value<QColor>());
    // Right-aligned 8 pixels in, matching the corner's "#".
    painter->drawText(rect.adjusted(0, 0, -8, 0), Qt::AlignTrailing | Qt::AlignVCenter, text);
  }
  painter->restore();
}

QSize ResultsGridHeader::sectionSizeFromContents(int logicalIndex) const {
  // Vertical padding 6 around the header names, 4 around the row numbers.
  const int padding = orientation() == Qt::Horizontal ? 6 : 4;
  const QFontMetrics metrics(font());
  const QString text = grid_->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
  // Example: a name 50 pixels wide gives 66; the height is the font height plus 12 for names, or
  // plus 8 for row numbers.
  return {metrics.horizontalAdvance(text) + 16, metrics.height() + 2 * padding};
}

}  // namespace marlix::app
