/*
 * A dialog that picks one login, one database and one of three roles, then passes them to
 * LoginManagement::setDatabaseRole. The login and database names live in fields that change only
 * through the pickers' activated signal and through fill, which runs on each non-spontaneous show.
 * updateApply enables Apply only while both names are non-empty. The role field starts as
 * db_datareader and changes only through the segmented picker's picked signal.
 */
#include "app/ui/admin/database_role_sheet.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/state/login_management.h"
#include "app/ui/admin/labelled_picker.h"
#include "app/ui/admin/segmented_picker.h"
#include "app/ui/admin/sheet_frame.h"

namespace marlix::app {

DatabaseRoleSheet::DatabaseRoleSheet(AppState& state, ConnectionPtr connection, QWidget* parent)
    : QDialog(parent), state_(&state), connection_(std::move(connection)) {
  setWindowTitle(QStringLiteral("Database Role"));
  QVBoxLayout* column = setUpSheetFrame(*this, kWidth);
  column->addWidget(sheetHeader(QStringLiteral("Database Role"),
                                QStringLiteral("person.2.badge.gearshape"),
                                connection_->displayName(), this));
  // The shared helper creates both combo boxes inside the column; the sheet keeps only their
  // pointers.
  const LoginDatabasePickers pickers = LoginDatabasePickers::add(column, this);
  loginPicker_ = pickers.login;
  databasePicker_ = pickers.database;
  // Each entry pairs the caption shown to the user with the role name that role_ stores and apply
  // sends.
  rolePicker_ = new SegmentedPicker(QStringLiteral("Role"),
                                    {{QStringLiteral("Owner"), QStringLiteral("db_owner")},
                                     {QStringLiteral("Reader"), QStringLiteral("db_datareader")},
                                     {QStringLiteral("Writer"), QStringLiteral("db_datawriter")}},
                                    this);
  // The picker is set from role_'s initial value, so it opens on Reader.
  rolePicker_->setValue(role_);
  column->addWidget(labelledPicker(QStringLiteral("Role"), rolePicker_, this));
  column->addWidget(sheetNote(kNote, this));

  cancel_ = sheetButton(QStringLiteral("Cancel"), this);
  apply_ = primarySheetButton(QStringLiteral("Apply"), this);
  column->addLayout(sheetButtonRow(cancel_, apply_));

  // activated is emitted only for a user's choice, so these lambdas track user picks; fill is
  // handed pointers to the same two fields.
  connect(loginPicker_, &QComboBox::activated, this, [this](int index) {
    loginName_ = loginPicker_->itemData(index).toString();
    updateApply();
  });
  connect(databasePicker_, &QComboBox::activated, this, [this](int index) {
    databaseName_ = databasePicker_->itemData(index).toString();
    updateApply();
  });
  connect(rolePicker_, &SegmentedPicker::picked, this,
          [this](const QString& value) { role_ = value; });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, &DatabaseRoleSheet::apply);
  // Both names are still empty at this point, so Apply starts disabled until a fill or a pick sets
  // them.
  updateApply();
}

void DatabaseRoleSheet::showEvent(QShowEvent* event) {
  // Spontaneous shows, such as the window system restoring a minimized window, keep the current
  // picks; only shows the program requests refill the pickers.
  if (!event->spontaneous()) fill();
  QDialog::showEvent(event);
}

void DatabaseRoleSheet::fill() {
  LoginDatabasePickers{loginPicker_, databasePicker_}.fill(*connection_, &loginName_,
                                                           &databaseName_);
  updateApply();
}

void DatabaseRoleSheet::updateApply() {
  apply_->setEnabled(!loginName_.isEmpty() && !databaseName_.isEmpty());
}

void DatabaseRoleSheet::apply() {
  // Also guards direct calls: without both a login and a database, nothing is sent and the dialog
  // stays open.
  if (!apply_->isEnabled()) return;
  if (state_)
    LoginManagement::setDatabaseRole(*state_, role_, loginName_, databaseName_, connection_);
  // The dialog closes whether or not a state still existed to receive the request.
  accept();
}

}  // namespace marlix::app
