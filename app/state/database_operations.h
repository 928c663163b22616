// DatabaseOperations: CREATE DATABASE and DROP DATABASE on one profile's
// server. The name is trimmed and validated first (a refusal only sets the
// status line); then a new tab holds the statement and its outcome, the
// status line and history report it, and a success updates the profile's
// default database (and, for a drop, every tab's context naming it), reloads
// the schema and saves profiles and tabs. The statement goes straight over
// the profile's client. Main thread only.
#pragma once

#include "app/state/app_state.h"

namespace marlix::app {

class DatabaseOperations {
 public:
  static void createDatabase(AppState& state, const QString& name, const ConnectionPtr& connection);
  static void dropDatabase(AppState& state, const QString& name, const ConnectionPtr& connection);
};

}  // namespace marlix::app
