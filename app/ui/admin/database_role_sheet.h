// DatabaseRoleSheet: gives one login one database role in one database. The
// pickers list the connection's logins and databases as last loaded; the
// sheet never talks to the server itself. Each showing picks the first login
// and database again (the role keeps its value). Apply hands the values as
// stored to the role operation and always closes the sheet.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/state/app_state.h"

class QComboBox;
class QPushButton;

namespace marlix::app {

class SegmentedPicker;

class DatabaseRoleSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 430;
  static inline const QString kNote = QStringLiteral(
      "Database roles provide the baseline permissions for a login inside one database. "
      "Object-level DENY entries "
      "still override grants.");

  DatabaseRoleSheet(AppState& state, ConnectionPtr connection, QWidget* parent = nullptr);

  const QString& loginName() const { return loginName_; }
  const QString& databaseName() const { return databaseName_; }
  const QString& role() const { return role_; }

  QComboBox* loginPicker() const { return loginPicker_; }
  QComboBox* databasePicker() const { return databasePicker_; }
  SegmentedPicker* rolePicker() const { return rolePicker_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* cancelButton() const { return cancel_; }

  void apply();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void fill();
  void updateApply();

  QPointer<AppState> state_;
  const ConnectionPtr connection_;
  QString loginName_;
  QString databaseName_;
  QString role_ = QStringLiteral("db_datareader");
  QComboBox* loginPicker_;
  QComboBox* databasePicker_;
  SegmentedPicker* rolePicker_;
  QPushButton* cancel_;
  QPushButton* apply_;
};

}  // namespace marlix::app
