// LineSpacedLayout: the plain-text layout of QPlainTextEdit with every line
// `factor` times its natural height, the text centred in the taller line.
// It is the document's layout, so the spacing costs no edit of the text: no
// undo step, no change signal. Lines are put in place each time the editor
// asks for a block's rectangle, which it does before drawing, hit-testing
// or scrolling over that block.
#pragma once

#include <QPlainTextDocumentLayout>

namespace marlix::app {

class LineSpacedLayout : public QPlainTextDocumentLayout {
  Q_OBJECT

 public:
  LineSpacedLayout(QTextDocument* document, qreal factor);

  QRectF blockBoundingRect(const QTextBlock& block) const override;
  // The full height of a laid-out line, in its block's coordinates: the
  // line's natural rectangle grown to its spaced height.
  QRectF lineSlot(const QTextLine& line) const;

 private:
  qreal factor_;
};

}  // namespace marlix::app
