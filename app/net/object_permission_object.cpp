/*
 * Builds a permission record from a listing row, refusing rows with fewer than five cells or with
 * any of the first five empty.
 */
#include "app/net/object_permission_object.h"

namespace marlix::app {

std::optional<ObjectPermissionObject> ObjectPermissionObject::fromRow(const QStringList& row) {
  if (row.size() < 5) return std::nullopt;
  for (int i = 0; i < 5; ++i)
    if (row[i].isEmpty()) return std::nullopt;
  ObjectPermissionObject p;
  p.database = row[0];
  p.loginName = row[1];
  p.objectName = row[2];
  p.permission = row[3];
  p.state = row[4];
  return p;
}

}  // namespace marlix::app
