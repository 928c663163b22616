/*
 * shownLines wraps the text with QTextLayout, and heightForWidth and paintEvent both use its
 * result, so the height a layout grants is exactly the lines drawn. The line height always comes
 * from linePitch. setFullText goes through keepFullText, so text(), the tool tip and the
 * accessible name stay the whole text.
 */
#include "app/ui/elided_paragraph.h"

#include "app/ui/elided_label.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace marlix::app {

ElidedParagraph::ElidedParagraph(int maxLines, QWidget* parent)
    : QLabel(parent), maxLines_(std::max(1, maxLines)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ElidedParagraph::setFullText(const QString& text) { keepFullText(*this, full_, text); }

QStringList ElidedParagraph::shownLines(int width) const {
  // Any negative width means the contents width. The width is then kept at least 1, so every line
  // gets room.
  if (width < 0) width = contentsRect().width();
  width = std::max(width, 1);
  const QFontMetrics metrics = fontMetrics();
  QStringList lines;
  // Each paragraph of the text (split at its line breaks) wraps on its own.
  const QStringList paragraphs = full_.split(QLatin1Char('\n'));
  for (qsizetype p = 0; p < paragraphs.size(); ++p) {
    QTextLayout layout(paragraphs[p], font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      // The line about to be made is the last one allowed. It takes the rest of this paragraph and
      // every later paragraph, joined with spaces. For example, with maxLines 2 and text
      // "a\nb\nc", the first line is "a". At "b", 1 + 1 == 2, so the last line becomes "b c". With
      // maxLines 1 the whole text is joined into the first line.
      if (lines.size() + 1 == maxLines_) {
        // The last line there is room for: all that is left, cut at its end.
        QStringList left{paragraphs[p].mid(line.textStart())};
        left += paragraphs.mid(p + 1);
        const QString rest = left.join(QLatin1Char(' ')).trimmed();
        // Measured with horizontalAdvance first, as in ElidedLabel, so a rest that exactly fits is
        // not shortened.
        lines.append(metrics.horizontalAdvance(rest) <= width
                         ? rest
                         : metrics.elidedText(rest, Qt::ElideRight, width));
        // The layout is ended before the early return, as on the normal path.
        layout.endLayout();
        return lines;
      }
      // Each wrapped line is trimmed of the spaces at its break.
      lines.append(paragraphs[p].mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
  }
  return lines;
}

int ElidedParagraph::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const int inner = width - m.left() - m.right();
  // At least one line is counted, so even a paragraph that shows no lines keeps one line's height.
  const auto lines = static_cast<int>(std::max<qsizetype>(1, shownLines(inner).size()));
  return lines * linePitch() + m.top() + m.bottom();
}

QSize ElidedParagraph::sizeHint() const {
  const QMargins m = contentsMargins();
  int widest = 0;
  for (const QString& paragraph : full_.split(QLatin1Char('\n')))
    widest = std::max(widest, fontMetrics().horizontalAdvance(paragraph));
  // The width is that of the widest paragraph left unwrapped. The height at that width is one line
  // per paragraph, up to maxLines.
  const int width = widest + m.left() + m.right();
  return {width, heightForWidth(width)};
}

QSize ElidedParagraph::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
          linePitch() + m.top() + m.bottom()};
}

int ElidedParagraph::linePitch() const {
  const QFontMetrics metrics = fontMetrics();
  // A font's leading may be negative, and an underscore may sit below its
  // descent: each line gets the room of everything drawn on it.
  const int below = std::max(metrics.descent(), metrics.underlinePos() + metrics.lineWidth());
  // For example, ascent 12, descent 3, underlinePos 4 and lineWidth 1 give below = 5. With
  // lineSpacing 16 that makes max(16, 17) + 1 = 18.
  return std::max(metrics.lineSpacing(), metrics.ascent() + below) + 1;
}

void ElidedParagraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  painter.setFont(font());
  const QRect area = contentsRect();
  const int pitch = linePitch();
  // Drawn at each line's baseline, never clipped to a line's box.
  int baseline = area.top() + fontMetrics().ascent();
  for (const QString& line : shownLines(area.width())) {
    painter.drawText(QPoint(area.left(), baseline), line);
    baseline += pitch;
  }
}

}  // namespace marlix::app
