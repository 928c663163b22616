/*
 * A dialog that lets the user choose a login, a database, a table of that database, a state
 * (Grant, Deny or Revoke) and a permission, then passes them to
 * LoginManagement::setObjectPermission and closes. Each time the program shows the dialog, the
 * pickers are refilled from the connection's loaded lists with the first login, database and table
 * selected. The choices are kept in member strings, which change only on user picks or on a
 * refill. Apply is enabled only while the login, database and object names are all non-empty.
 */
#include "app/ui/admin/object_permission_sheet.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/state/login_management.h"
#include "app/ui/admin/labelled_picker.h"
#include "app/ui/admin/segmented_picker.h"
#include "app/ui/admin/sheet_frame.h"

namespace marlix::app {

ObjectPermissionSheet::ObjectPermissionSheet(AppState& state, ConnectionPtr connection,
                                             QWidget* parent)
    : QDialog(parent), appState_(&state), connection_(std::move(connection)) {
  setWindowTitle(QStringLiteral("Object Permission"));
  QVBoxLayout* column = setUpSheetFrame(*this, kWidth);
  column->addWidget(sheetHeader(QStringLiteral("Object Permission"), QStringLiteral("lock.doc"),
                                connection_->displayName(), this));
  const LoginDatabasePickers pickers = LoginDatabasePickers::add(column, this);
  loginPicker_ = pickers.login;
  databasePicker_ = pickers.database;
  objectPicker_ = addNamePicker(column, QStringLiteral("Object"), this);
  statePicker_ = new SegmentedPicker(QStringLiteral("State"),
                                     {{QStringLiteral("Grant"), QStringLiteral("GRANT")},
                                      {QStringLiteral("Deny"), QStringLiteral("DENY")},
                                      {QStringLiteral("Revoke"), QStringLiteral("REVOKE")}},
                                     this);
  // The picker shows the member's starting value, so state_ and the picker agree before any pick;
  // the same holds for permission_ below.
  statePicker_->setValue(state_);
  column->addWidget(labelledPicker(QStringLiteral("State"), statePicker_, this));
  permissionPicker_ = new SegmentedPicker(QStringLiteral("Permission"),
                                          {{QStringLiteral("Select"), QStringLiteral("SELECT")},
                                           {QStringLiteral("Insert"), QStringLiteral("INSERT")},
                                           {QStringLiteral("Update"), QStringLiteral("UPDATE")},
                                           {QStringLiteral("Delete"), QStringLiteral("DELETE")},
                                           {QStringLiteral("Alter"), QStringLiteral("ALTER")}},
                                          this);
  permissionPicker_->setValue(permission_);
  column->addWidget(labelledPicker(QStringLiteral("Permission"), permissionPicker_, this));
  column->addWidget(sheetNote(kNote, this));

  cancel_ = sheetButton(QStringLiteral("Cancel"), this);
  apply_ = primarySheetButton(QStringLiteral("Apply"), this);
  column->addLayout(sheetButtonRow(cancel_, apply_));

  // activated fires only for user picks, and every refill runs under a signal blocker, so these
  // handlers never run while the pickers are being filled.
  connect(loginPicker_, &QComboBox::activated, this, [this](int index) {
    loginName_ = loginPicker_->itemData(index).toString();
    updateApply();
  });
  connect(databasePicker_, &QComboBox::activated, this, [this](int index) {
    const QString picked = databasePicker_->itemData(index).toString();
    // Picking the same database again keeps the chosen object.
    if (picked == databaseName_) return;
    databaseName_ = picked;
    // A different database resets the object to its first table. If it has no tables, the object
    // becomes empty, which disables Apply.
    objectName_ = tablesForDatabase().isEmpty() ? QString() : tablesForDatabase().first().name;
    fillObjects();
    updateApply();
  });
  connect(objectPicker_, &QComboBox::activated, this, [this](int index) {
    objectName_ = objectPicker_->itemData(index).toString();
    updateApply();
  });
  // The state and permission pickers always hold a value, so they update their members but never
  // change whether Apply is enabled.
  connect(statePicker_, &SegmentedPicker::picked, this,
          [this](const QString& value) { state_ = value; });
  connect(permissionPicker_, &SegmentedPicker::picked, this,
          [this](const QString& value) { permission_ = value; });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, &ObjectPermissionSheet::apply);
  updateApply();
}

// Searches the connection's current list by exact name and returns the tables of the first match.
// It returns an empty list when no database has that name, including an empty one.
QList<TableObject> ObjectPermissionSheet::tablesForDatabase() const {
  for (const DatabaseObject& d : connection_->databases())
    if (d.name == databaseName_) return d.tables;
  return {};
}

void ObjectPermissionSheet::showEvent(QShowEvent* event) {
  // Shows from the window system, such as restoring a minimised dialog, keep the user's picks.
  // Only shows started by the program reload from the connection.
  if (!event->spontaneous()) fill();
  QDialog::showEvent(event);
}

void ObjectPermissionSheet::fill() {
  // A temporary LoginDatabasePickers wraps the existing combo boxes, so its fill writes the first
  // login and database straight into the members.
  LoginDatabasePickers{loginPicker_, databasePicker_}.fill(*connection_, &loginName_,
                                                           &databaseName_);
  // This must come after the fill above, because tablesForDatabase() looks up databaseName_.
  const QList<TableObject> tables = tablesForDatabase();
  objectName_ = tables.isEmpty() ? QString() : tables.first().name;
  fillObjects();
  updateApply();
}

void ObjectPermissionSheet::fillObjects() {
  QStringList names;
  for (const TableObject& t : tablesForDatabase()) names.append(t.name);
  fillNamePicker(objectPicker_, names, objectName_);
}

void ObjectPermissionSheet::updateApply() {
  // For example, a database with no tables leaves objectName_ empty, so Apply stays disabled even
  // though a login and a database are chosen.
  apply_->setEnabled(!loginName_.isEmpty() && !databaseName_.isEmpty() && !objectName_.isEmpty());
}

void ObjectPermissionSheet::apply() {
  // Re-checks the same rule as updateApply, so nothing is sent while any of the three names is
  // empty.
  if (!apply_->isEnabled()) return;
  if (appState_)
    LoginManagement::setObjectPermission(*appState_, state_, permission_, databaseName_,
                                         objectName_, loginName_, connection_);
  // The dialog closes with an Accepted result as soon as the call returns.
  accept();
}

}  // namespace marlix::app
