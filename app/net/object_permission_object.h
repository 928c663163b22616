// ObjectPermissionObject: one permission of one login on one object, as the
// ".object_permissions" listing gives it. Plain value; `id` is fresh for
// every record built.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QUuid>

namespace marlix::app {

struct ObjectPermissionObject {
  QUuid id = QUuid::createUuid();
  QString database;    // cell 0
  QString loginName;   // cell 1
  QString objectName;  // cell 2
  QString permission;  // cell 3
  QString state;       // cell 4

  // None unless the row has cells 0 to 4, all non-empty; later cells are
  // ignored.
  static std::optional<ObjectPermissionObject> fromRow(const QStringList& row);
};

}  // namespace marlix::app
