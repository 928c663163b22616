/*
 * Places each line of a block one spaced height below the last, rounding heights to whole pixels
 * and splitting the extra space above and below the text.
 */
#include "app/ui/workspace/line_spaced_layout.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>

namespace marlix::app {

LineSpacedLayout::LineSpacedLayout(QTextDocument* document, qreal factor)
    : QPlainTextDocumentLayout(document), factor_(factor) {}

QRectF LineSpacedLayout::lineSlot(const QTextLine& line) const {
  const qreal natural = line.height();
  // Example: a natural height of 17 with factor 1.5 gives 25.5, rounded to 26; the line is moved
  // down floor(9 / 2) = 4 pixels.
  const qreal spaced = std::round(natural * factor_);
  return QRectF(line.x(), line.y() - std::floor((spaced - natural) / 2), line.width(), spaced);
}

QRectF LineSpacedLayout::blockBoundingRect(const QTextBlock& block) const {
  QRectF rect =
      QPlainTextDocumentLayout::blockBoundingRect(block);  // lays the block out when needed
  if (!block.isValid() || !block.isVisible()) return rect;
  QTextLayout* layout = block.layout();
  qreal y = 0;
  for (int i = 0; i < layout->lineCount(); ++i) {
    QTextLine line = layout->lineAt(i);
    // Whole pixels keep the text crisp.
    const qreal natural = line.height();
    const qreal spaced = std::round(natural * factor_);
    line.setPosition(QPointF(line.position().x(), y + std::floor((spaced - natural) / 2)));
    y += spaced;
  }
  // The document margin is added after the last block only.
  if (!block.next().isValid()) y += document()->documentMargin();
  // The block's height becomes the sum of its spaced lines, replacing the natural height.
  rect.setHeight(y);
  return rect;
}

}  // namespace marlix::app
