// ErrorDetailView: the content area of a tab whose run failed: a headline,
// the position in the SQL text when the message names one ("Location: at
// 3:15"), a hint for a few known failures, and the message in red: whole
// up to kShownCharacters, else its head with a button that copies the whole
// text. The texts are selectable.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace marlix::app {

class ErrorDetailView : public QWidget {
  Q_OBJECT
 public:
  explicit ErrorDetailView(QWidget* parent = nullptr);

  void setMessage(const QString& message);

  // Characters of a message shown; far more than any real one.
  static constexpr qsizetype kShownCharacters = 10000;
  // `message`, or its first kShownCharacters and how many more there are.
  static QString shortened(const QString& message);

  // "SQL parser error" for a message that says "parser error" (any case) or
  // is the lexer's or parser's own "lex error at L:C" / "parse error at
  // L:C"; else "Query failed".
  static QString headline(const QString& message);
  // "Location: at 3:15" from the first case-sensitive "at \d+:\d+".
  static std::optional<QString> location(const QString& message);
  // The hint for a known failure, first matching rule.
  static std::optional<QString> suggestion(const QString& message);

  QLabel* headlineLabel() const { return headline_; }
  QLabel* locationLabel() const { return location_; }
  QLabel* suggestionLabel() const { return suggestion_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* copyWholeButton() const { return copyWhole_; }

 private:
  QLabel* headline_;
  QLabel* location_;
  QLabel* suggestion_;
  QLabel* message_;
  QPushButton* copyWhole_;
  QString whole_;  // the message as set, for the copy
};

}  // namespace marlix::app
