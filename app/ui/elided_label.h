// ElidedLabel: one line of text that shortens itself with "…" where it does
// not fit (in the middle by default), keeping the whole text as its tool tip
// and accessible name. text() is always the whole text.
#pragma once

#include <QLabel>
#include <QString>

namespace marlix::app {

// Puts `text` in `label` as its whole text, tool tip and accessible name and
// keeps it in `full`; false when both already held it.
bool keepFullText(QLabel& label, QString& full, const QString& text);

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text = QString(), Qt::TextElideMode mode = Qt::ElideMiddle,
                       QWidget* parent = nullptr);

  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  // What is drawn at the current width.
  QString shownText() const;

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString full_;
  Qt::TextElideMode mode_;
};

}  // namespace marlix::app
