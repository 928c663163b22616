// The labelled pickers of the role and permission sheets: a caption and a
// drop-down of names whose item data is the same name, filled silently, and
// the login and database pickers both sheets open with.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

class QVBoxLayout;

namespace marlix::app {

class Connection;

// A drop-down named `label` for accessibility, in a row after its caption.
QWidget* labelledPicker(const QString& label, QWidget* picker, QWidget* parent);
QComboBox* namePicker(const QString& label, QWidget* parent);
// Replaces the entries with `names` and selects `current` (none when it is
// not among them), without any signal.
void fillNamePicker(QComboBox* picker, const QStringList& names, const QString& current);
// A name picker named `label` in its labelled row at the end of `column`.
QComboBox* addNamePicker(QVBoxLayout* column, const QString& label, QWidget* parent);

// The "Login" and "Database" pickers, in that order on a sheet.
struct LoginDatabasePickers {
  QComboBox* login = nullptr;
  QComboBox* database = nullptr;

  static LoginDatabasePickers add(QVBoxLayout* column, QWidget* parent);
  // Lists the connection's logins and databases as last loaded and picks
  // the first of each (empty when there is none) into *login and *database.
  void fill(const Connection& connection, QString* loginName, QString* databaseName) const;
};

}  // namespace marlix::app
