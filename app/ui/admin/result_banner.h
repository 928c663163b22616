// ResultBanner: the outcome line of the login sheets: a check mark and the
// message in marlixCyan for a message beginning with "Verified", otherwise a
// cross and the message in marlixRed; 8 inset on marlixSurface with corners
// of radius 5. Hidden while there is no message.
#pragma once

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;

namespace marlix::app {

class ResultBanner : public QFrame {
  Q_OBJECT
 public:
  explicit ResultBanner(QWidget* parent = nullptr);

  void setMessage(const std::optional<QString>& message);
  const std::optional<QString>& message() const { return message_; }
  bool isSuccess() const;
  QString symbol() const;  // "checkmark.circle.fill" or "xmark.circle.fill"
  QLabel* textLabel() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> message_;
  QLabel* icon_;
  QLabel* text_;
};

}  // namespace marlix::app
