// CreateDatabaseSheet: asks for a new database's name and hands it, exactly
// as typed, to the state's create operation (which trims and validates it
// and reports in the status line); the sheet closes after every submit.
//
// One submit path: Return in the name field submits even while "Create" is
// disabled (the operation then reports the validator's message); Return
// elsewhere and "Create" submit only while the trimmed name is non-empty.
// A submit runs once per key press.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>

#include "app/net/connection.h"

class QLineEdit;
class QPushButton;

namespace marlix::app {

class AppState;

class CreateDatabaseSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 360;

  // `state` is not owned.
  CreateDatabaseSheet(AppState* state, QSharedPointer<Connection> connection,
                      QWidget* parent = nullptr);

  QLineEdit* nameField() const { return name_; }
  QPushButton* createButton() const { return create_; }
  void submit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<AppState> state_;
  QSharedPointer<Connection> connection_;
  QLineEdit* name_;
  QPushButton* create_;
};

}  // namespace marlix::app
