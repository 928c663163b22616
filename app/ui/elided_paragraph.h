// ElidedParagraph: text wrapped at word boundaries onto at most a given
// number of lines, the last one ending with "…" when more would follow. Its
// height for a width is exactly the lines it shows there, so a layout that
// asks gives it all of them: no line is ever cut at the top or bottom. The
// whole text stays its tool tip and accessible name; text() is always the
// whole text.
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

namespace marlix::app {

class ElidedParagraph : public QLabel {
  Q_OBJECT
 public:
  // `maxLines` is at least 1.
  explicit ElidedParagraph(int maxLines, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  int maxLines() const { return maxLines_; }
  // The lines drawn at `width` (the contents' width when -1), the last one
  // ending with "…" when the text was cut.
  QStringList shownLines(int width = -1) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The height of one line: the text's ascent and all below the baseline
  // (descenders, underscores), and a pixel apart.
  int linePitch() const;

  const int maxLines_;
  QString full_;
};

}  // namespace marlix::app
