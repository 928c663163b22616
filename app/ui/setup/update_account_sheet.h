// UpdateAccountSheet: the update feed's account (user name and password for
// HTTP Basic authorisation): entered, tested, stored in the keychain
// accounts "updates-username" and "updates-password", or removed. The user
// name is also cached in the UpdateManager, whose sheets show it. The
// password goes only to the keychain and to the feed request.
//
// Invariants: `isTesting` is true exactly while a saveAndCheck() runs, and
// then the fields, "Clear", "Save" and "Save & Check" are disabled; the
// message is green only when it begins with "Saved". The sheet never closes
// by itself.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace marlix::app {

class Spinner;
class UpdateManager;

class UpdateAccountSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;

  // `updater` is not owned; the sheet does nothing once it is gone.
  explicit UpdateAccountSheet(UpdateManager* updater, QWidget* parent = nullptr);

  QString username() const;
  QString password() const;
  QString message() const { return message_; }
  bool isTesting() const { return isTesting_; }
  // A trimmed user name, a password, and no test running.
  bool canSubmit() const;

  // Stores the trimmed user name, then the password, then caches the user
  // name; the first failing step stops and leaves the earlier ones done.
  void save();
  // Deletes both accounts, then forgets the cached user name and empties the
  // fields; stops at the first failing step.
  void clear();
  // Tests the account against the feed; when accepted, stores it as save()
  // does and checks for updates once. `done` runs when it has ended by any
  // path, unless the sheet is gone.
  void saveAndCheck(std::function<void()> done = {});

  QLineEdit* usernameField() const { return usernameField_; }
  QLineEdit* passwordField() const { return passwordField_; }

 signals:
  // The stored account may have changed: whoever shows hasUpdateCredentials reads it again.
  void accountChanged();
  void messageChanged();
  void testingChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void load();
  bool store();
  void setMessage(const QString& message);
  void setTesting(bool testing);
  void refresh();

  QPointer<UpdateManager> updater_;
  QString message_;
  bool isTesting_ = false;

  QLabel* subtitle_;
  QLineEdit* usernameField_;
  QLineEdit* passwordField_;
  QLabel* messageLabel_;
  QPushButton* clearButton_;
  Spinner* spinner_;
  QPushButton* saveButton_;
  QPushButton* saveAndCheckButton_;
};

}  // namespace marlix::app
