/*
 * Builds a DatabaseRoleObject from the first three cells of a listing row, and rejects short rows
 * or empty cells.
 */
#include "app/net/database_role_object.h"

namespace marlix::app {

std::optional<DatabaseRoleObject> DatabaseRoleObject::fromRow(const QStringList& row) {
  if (row.size() < 3) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (row[i].isEmpty()) return std::nullopt;
  DatabaseRoleObject r;
  r.database = row[0];
  r.loginName = row[1];
  r.role = row[2];
  return r;
}

}  // namespace marlix::app
