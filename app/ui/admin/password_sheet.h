// PasswordSheet: the frame the login editor and the service-login sheet
// share: header, login name, optional extra block, the password typed twice,
// the note, the result banner and the button row with its spinner. The
// primary button is enabled only while canSubmit() holds and nothing runs;
// while an operation runs Cancel is disabled too (the fields stay editable).
// A success closes the sheet; a failure shows in the red banner and the
// sheet stays open. The operation's continuation reaches the sheet only while
// it exists, so closing the window under a running submit is safe. Passwords
// go only to the operation: never to a title, status text or log line.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>

#include "app/state/app_state.h"
#include "app/state/login_provisioning.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace marlix::app {

class ResultBanner;
class Spinner;

class PasswordSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 440;

  // The header symbol and title and the primary button's title.
  struct Texts {
    QString symbol;
    QString title;
    QString primary;
  };

  // The four conditions in order: the trimmed name is not empty, the
  // password keeps the password rules, and the confirmation equals it.
  static bool canSubmit(const QString& loginName, const QString& password,
                        const QString& confirmPassword);

  bool canSubmit() const;
  bool isSubmitting() const { return isSubmitting_; }
  const std::optional<QString>& resultMessage() const { return resultMessage_; }
  // Runs the operation (as the primary button does), when it may.
  void submit();

  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* passwordField() const { return passwordField_; }
  QLineEdit* confirmField() const { return confirmField_; }
  QPushButton* primaryButton() const { return primary_; }
  QPushButton* cancelButton() const { return cancel_; }
  ResultBanner* banner() const { return banner_; }
  Spinner* spinner() const { return spinner_; }

  // For the screenshots: shows `message` as a submission's outcome would.
  void showResultMessage(const std::optional<QString>& message) { setResultMessage(message); }

 protected:
  PasswordSheet(AppState& state, ConnectionPtr connection, const Texts& texts, QWidget* parent);

  // Adds the name block; then the subclass may add its own block; then
  // finishLayout() adds the rest.
  void finishLayout(const QString& note);
  QVBoxLayout* column() const { return column_; }
  AppState* state() const { return state_.data(); }
  const ConnectionPtr& connection() const { return connection_; }

  // Starts the operation; `done` reports it (only while `this` lives).
  // `verifiedName` is the name the success message shows.
  virtual void runOperation(LoginProvisioning::Done done, QString& verifiedName) = 0;

  void reject() override;

 private:
  void setSubmitting(bool value);
  void setResultMessage(const std::optional<QString>& value);
  void updateButtons();

  QPointer<AppState> state_;
  const ConnectionPtr connection_;
  QVBoxLayout* column_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QLineEdit* passwordField_ = nullptr;
  QLineEdit* confirmField_ = nullptr;
  ResultBanner* banner_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* primary_ = nullptr;
  Spinner* spinner_ = nullptr;
  QWidget* spinnerFrame_ = nullptr;
  bool isSubmitting_ = false;
  std::optional<QString> resultMessage_;
};

}  // namespace marlix::app
