// MessagesPane: the Messages pane of a finished result: "(N row(s)
// affected)" beside a check mark, and "Execution time: 0.012s". Display
// only; the texts are selectable.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace marlix::app {

class MessagesPane : public QWidget {
  Q_OBJECT
 public:
  explicit MessagesPane(QWidget* parent = nullptr);

  void setResult(qint64 rowsAffected, double executionTime);

  // "(3 row(s) affected)".
  static QString affectedText(qint64 rowsAffected);
  // "Execution time: 0.012s": seconds to three places, as printf's "%.3f"
  // rounds in the C locale.
  static QString executionTimeText(double seconds);

  QLabel* affectedLabel() const { return affected_; }
  QLabel* timeLabel() const { return time_; }

 private:
  QLabel* affected_;
  QLabel* time_;
};

}  // namespace marlix::app
