/*
 * Builds the three login roles once, on the first call, as a shown label and a stored value, in
 * the order the pickers list them.
 */
#include "app/ui/admin/login_role_entries.h"

namespace marlix::app {

const QList<LoginRoleEntry>& loginRoleEntries() {
  static const QList<LoginRoleEntry> entries{
      {QStringLiteral("Security Admin"), QStringLiteral("security_admin")},
      {QStringLiteral("Developer"), QStringLiteral("developer")},
      {QStringLiteral("Read Only"), QStringLiteral("read_only")},
  };
  return entries;
}

}  // namespace marlix::app
