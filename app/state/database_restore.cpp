/*
 * Restores a SQL script into a named database by opening it as a new query tab and running it. The
 * target name is trimmed and validated, the file is read whole and decoded as UTF-8, and
 * RestoreScript rewrites the script for the target. Any failure before the tab opens only sets the
 * status line.
 */
#include "app/state/database_restore.h"

#include "app/core/white_space.h"
#include "app/state/name_validation.h"
#include "app/state/query_execution.h"
#include "app/state/restore_script.h"

#include <QFile>

namespace marlix::app {

void DatabaseRestore::restoreDatabaseSQL(AppState& state, const QString& path,
                                         const QString& target, const ConnectionPtr& connection,
                                         bool replaceExistingObjects) {
  if (!connection) return;
  const QString name = trimWhiteSpace(target);
  if (auto message = validateDatabaseName(name)) return state.setStatusMessage(*message);

  const QString failed = QStringLiteral("Restore read failed: ");
  QFile file(path);
  // Open failures and read failures both report the file's own error text.
  if (!file.open(QIODevice::ReadOnly)) return state.setStatusMessage(failed + file.errorString());
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    return state.setStatusMessage(failed + file.errorString());
  auto loaded = RestoreScript::decodeUtf8(bytes);
  if (!loaded) return state.setStatusMessage(failed + loaded.error());

  bool listed = false;
  // An exact, case-sensitive match against the cached schema decides whether the tab can start
  // inside the target database.
  for (const DatabaseObject& d : connection->databases()) listed = listed || d.name == name;
  const QString script = RestoreScript::buildRestoreSQL(*loaded, name, connection->databases(),
                                                        replaceExistingObjects);

  auto tab = QueryTabPtr::create(QStringLiteral("Restore ") + name, QString());
  // A database the server does not have yet cannot be USEd ahead of the
  // script's own CREATE DATABASE.
  tab->setSelectedDatabase(listed ? name : QString());
  tab->setSql(script);
  QList<QueryTabPtr> tabs = state.queryTabs();
  tabs.append(tab);
  state.setQueryTabs(tabs);
  state.setActiveTabID(tab->id());
  state.setStatusMessage(QStringLiteral("Restoring ") + name + QStringLiteral("..."));
  // Tabs are saved with the new one before the run starts.
  state.saveTabs();
  // The schema is reloaded after the run whatever its outcome.
  QueryExecution::executeQuery(state, tab, QueryExecution::SchemaReload::always);
}

}  // namespace marlix::app
