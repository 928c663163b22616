// ObjectPermissionSheet: grants, denies or revokes one permission on one
// table of one database for one login. The pickers list the connection's
// logins, databases and the chosen database's tables as last loaded. Each
// showing picks the first login, database and table again; a user's change
// of the database picks that database's first table (or none). Apply hands
// the values as stored to the permission operation, whose checks report in
// the status line, and always closes the sheet.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

#include "app/net/table_object.h"
#include "app/state/app_state.h"

class QComboBox;
class QPushButton;

namespace marlix::app {

class SegmentedPicker;

class ObjectPermissionSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 480;
  static inline const QString kNote = QStringLiteral(
      "Object permissions apply to the selected table in the connection's active database context. "
      "DENY overrides "
      "database role access.");

  ObjectPermissionSheet(AppState& state, ConnectionPtr connection, QWidget* parent = nullptr);

  const QString& loginName() const { return loginName_; }
  const QString& databaseName() const { return databaseName_; }
  const QString& objectName() const { return objectName_; }
  const QString& permissionState() const { return state_; }
  const QString& permission() const { return permission_; }
  // The tables of the first database named databaseName() exactly.
  QList<TableObject> tablesForDatabase() const;

  QComboBox* loginPicker() const { return loginPicker_; }
  QComboBox* databasePicker() const { return databasePicker_; }
  QComboBox* objectPicker() const { return objectPicker_; }
  SegmentedPicker* statePicker() const { return statePicker_; }
  SegmentedPicker* permissionPicker() const { return permissionPicker_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* cancelButton() const { return cancel_; }

  void apply();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void fill();
  void fillObjects();
  void updateApply();

  QPointer<AppState> appState_;
  const ConnectionPtr connection_;
  QString loginName_;
  QString databaseName_;
  QString objectName_;
  QString state_ = QStringLiteral("GRANT");
  QString permission_ = QStringLiteral("SELECT");
  QComboBox* loginPicker_;
  QComboBox* databasePicker_;
  QComboBox* objectPicker_;
  SegmentedPicker* statePicker_;
  SegmentedPicker* permissionPicker_;
  QPushButton* cancel_;
  QPushButton* apply_;
};

}  // namespace marlix::app
