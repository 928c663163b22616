// DatabaseRoleObject: one login's role in one database, as the
// ".database_roles" listing gives it. Plain value; `id` is fresh for every
// record built.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QUuid>

namespace marlix::app {

struct DatabaseRoleObject {
  QUuid id = QUuid::createUuid();
  QString database;   // cell 0
  QString loginName;  // cell 1
  QString role;       // cell 2

  // None unless the row has cells 0 to 2, all non-empty; later cells are
  // ignored.
  static std::optional<DatabaseRoleObject> fromRow(const QStringList& row);
};

}  // namespace marlix::app
