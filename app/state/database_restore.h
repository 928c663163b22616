// DatabaseRestore: loads a SQL script, rewrites its head for the target
// database (RestoreScript) and runs it in a new tab like a query typed by
// the user, on the first connected profile; the schema is reloaded after the
// run whatever the script starts with. Main thread only.
#pragma once

#include "app/state/app_state.h"

namespace marlix::app {

class DatabaseRestore {
 public:
  static void restoreDatabaseSQL(AppState& state, const QString& path, const QString& target,
                                 const ConnectionPtr& connection, bool replaceExistingObjects);
};

}  // namespace marlix::app
