/*
 * Builds the captioned drop-down rows of the admin sheets. Each row has a caption 80 pixels wide,
 * aligned right and tied to its picker. The name pickers hold the same name as both text and item
 * data, and they are refilled without signals. LoginDatabasePickers adds the Login and Database
 * rows in that order. It fills them from the connection's loaded lists and picks the first entry
 * of each.
 */
#include "app/ui/admin/labelled_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/net/connection.h"

#include "app/ui/fonts.h"
#include "app/ui/theme.h"

namespace marlix::app {

QWidget* labelledPicker(const QString& label, QWidget* picker, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* caption = new QLabel(label, row);
  caption->setFont(Fonts::system(12));
  QPalette p = caption->palette();
  p.setColor(QPalette::WindowText, Theme::marlixSubtext());
  caption->setPalette(p);
  caption->setFixedWidth(80);
  caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The buddy link lets a mnemonic in the caption move focus to the picker.
  caption->setBuddy(picker);
  layout->addWidget(caption);
  // Reparenting puts the picker inside the row. Stretch factor 1 gives it all the width beyond the
  // fixed caption.
  picker->setParent(row);
  layout->addWidget(picker, 1);
  return row;
}

QComboBox* namePicker(const QString& label, QWidget* parent) {
  auto* picker = new QComboBox(parent);
  picker->setAccessibleName(label);
  return picker;
}

void fillNamePicker(QComboBox* picker, const QStringList& names, const QString& current) {
  // The blocker keeps clear(), addItem() and the new selection from emitting index signals, so
  // connected handlers see only the user's picks.
  const QSignalBlocker quiet(picker);
  picker->clear();
  for (const QString& name : names) picker->addItem(name, name);
  // findData() returns -1 for a name that is not listed, which leaves no selection; an empty
  // `current` in an empty list gives the same result.
  picker->setCurrentIndex(picker->findData(current));
}

QComboBox* addNamePicker(QVBoxLayout* column, const QString& label, QWidget* parent) {
  QComboBox* picker = namePicker(label, parent);
  column->addWidget(labelledPicker(label, picker, parent));
  return picker;
}

LoginDatabasePickers LoginDatabasePickers::add(QVBoxLayout* column, QWidget* parent) {
  LoginDatabasePickers pickers;
  pickers.login = addNamePicker(column, QStringLiteral("Login"), parent);
  pickers.database = addNamePicker(column, QStringLiteral("Database"), parent);
  return pickers;
}

void LoginDatabasePickers::fill(const Connection& connection, QString* loginName,
                                QString* databaseName) const {
  QStringList logins, databases;
  for (const ServerLoginObject& l : connection.logins()) logins.append(l.name);
  for (const DatabaseObject& d : connection.databases()) databases.append(d.name);
  *loginName = logins.value(0);
  *databaseName = databases.value(0);
  fillNamePicker(login, logins, *loginName);
  fillNamePicker(database, databases, *databaseName);
}

}  // namespace marlix::app
