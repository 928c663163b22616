// AppState: the window's one model object: connection profiles, query tabs
// and which is active, the sheet flags, the update manager, the local server
// configuration, the status line, the in-memory query history and the
// client-only flag. Main thread only. Each field has its own change signal,
// emitted only on a real change; the derived values are computed on every
// read from the fields. Start-up (the constructor) reads the stored state and
// contacts no server; every failure in it is absorbed. Operations that talk
// to a server start a task and return at once; a task holds its tab and
// profile shared and the state weakly (QPointer). No status text or log line
// ever carries a password, token or SQL text.
#pragma once

#include "app/core/clock.h"
#include "app/net/connection.h"
#include "app/platform/build_info.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/secret_store.h"
#include "app/services/local_server_config.h"
#include "app/services/update_manager.h"
#include "app/state/history_entry.h"
#include "app/state/local_service_control.h"
#include "app/state/query_tab.h"

#include <QList>
#include <QObject>
#include <QSettings>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace marlix::app {

using ConnectionPtr = QSharedPointer<Connection>;
using QueryTabPtr = QSharedPointer<QueryTab>;

class AppState : public QObject {
  Q_OBJECT

 public:
  // What the state works with; the window gives the real ones, tests their
  // own. Files are found through Paths, whose roots tests redirect.
  struct Collaborators {
    // Replaces the keychain store's backing store when given.
    std::shared_ptr<SecretStore> secretStore;
    // The local service manager; not owned, may be null (no local service).
    LocalServiceControl* serverManager = nullptr;
    // For the update manager the state creates (buildInfo and urlOpener required).
    UpdateManager::Environment updateEnvironment;
    QUrl updateFeedURL = UpdateManager::defaultFeedURL();
    // User defaults; none: the application's QSettings.
    std::shared_ptr<QSettings> settings;
    const Clock* clock = &systemClock();
    const BuildInfo* buildInfo = nullptr;  // required, not owned
    FileDialogs* fileDialogs = nullptr;    // the backup's save panel; not owned
  };

  static inline const QString kLocalProfileName = QStringLiteral("Local MarlixSQL");
  static inline const QString kClientOnlyKey = QStringLiteral("MARLIXSQLClientOnly");
  static inline const QString kSavedTabsKey = QStringLiteral("savedQueryTabs");
  static constexpr int kHistoryLimit = 100;

  // Runs the start-up sequence.
  explicit AppState(Collaborators collaborators, QObject* parent = nullptr);
  ~AppState() override;

  // Fields.
  const QList<ConnectionPtr>& connections() const { return connections_; }
  const QList<QueryTabPtr>& queryTabs() const { return queryTabs_; }
  const std::optional<QUuid>& activeTabID() const { return activeTabID_; }
  bool showingNewConnection() const { return showingNewConnection_; }
  bool showingUpdates() const { return showingUpdates_; }
  UpdateManager* updateManager() const { return updateManager_; }
  const std::optional<LocalServerConfig>& localServerConfig() const { return localServerConfig_; }
  const QString& statusMessage() const { return statusMessage_; }
  // Whether the status line tells of a failure (shown in the error colour).
  bool statusIsError() const { return statusIsError_; }
  // Why the saved local server configuration could not be read (it is kept
  // beside as server-config.json.damaged); empty when it read or is missing.
  const QString& localServerConfigProblem() const { return localServerConfigProblem_; }
  const QList<HistoryEntry>& queryHistory() const { return queryHistory_; }
  LocalServiceControl* serverManager() const { return env_.serverManager; }
  bool isClientOnlyInstall() const { return isClientOnlyInstall_; }

  // Written by views directly.
  void setActiveTabID(const std::optional<QUuid>& value);
  void setShowingNewConnection(bool value);
  void setShowingUpdates(bool value);
  void setStatusMessage(const QString& value);
  // The same for a failure: the status line shows it as an error until the
  // next message.
  void setErrorStatus(const QString& value);
  // Empties the in-memory history (it is stored nowhere else).
  void clearQueryHistory() { setQueryHistory({}); }
  // A chosen history entry into the active tab: its own SQL in the editor
  // and the database it ran in in the picker, unless the connected server
  // no longer lists that database: then the picker stays and the status
  // line says so. The user may still change either before running.
  void recallHistory(const HistoryEntry& entry);

  // Derived values.
  bool hasBundledServer() const;
  bool needsLocalServerSetup() const;
  bool needsRemoteConnectionSetup() const;
  bool shouldShowLocalServiceControls() const;
  QueryTabPtr activeTab() const;
  ConnectionPtr activeConnection() const;

  // First-run setup: saves the configuration and the three secrets, installs
  // the service and makes the local profile; reports in the status line.
  void completeLocalServerSetup(const LocalServerConfig& config, const QString& wireToken,
                                const QString& adminToken, const QString& tdsPassword);

  // Profiles. A profile whose secrets or record could not be saved is not
  // kept: false, and the status line says why in words.
  bool addConnection(const ConnectionPtr& connection);
  void removeConnection(const ConnectionPtr& connection);
  // Every profile's secrets, then connections.json; the first failure's
  // words (also shown in the status line), none when all was saved.
  std::optional<QString> saveConnections();

  // Tabs.
  void newTab();
  void closeTab(const QueryTabPtr& tab);
  void saveTabsIfNeeded() { saveTabs(); }

  // Query runs (started here, finished by a task).
  void executeQuery(const QueryTabPtr& tab);
  void cancelQuery(const QueryTabPtr& tab);
  void browseTable(const QString& table, const std::optional<QString>& databaseName);

  // Reports and restart of a profile's server.
  void showRemoteLogs(const ConnectionPtr& connection);
  void showSecurityAudit(const ConnectionPtr& connection, const QString& filter);
  void showIntegrityReport(const ConnectionPtr& connection);
  void restartRemoteEngine(const ConnectionPtr& connection);

  // Databases.
  void createDatabase(const QString& name, const ConnectionPtr& connection);
  void dropDatabase(const QString& name, const ConnectionPtr& connection);

  // SQL backup of one database through the save panel, and its restore.
  void backupDatabaseSQL(const QString& database, const ConnectionPtr& connection);
  void restoreDatabaseSQL(const QString& path, const QString& target,
                          const ConnectionPtr& connection, bool replaceExistingObjects);

  // For the operations of this folder: the shared steps of every operation
  // that reports into tabs and the history. A failed save of the tabs is
  // told in the status line, once per failed save.
  void saveTabs();
  // Inserts at the front and keeps the newest kHistoryLimit entries.
  void recordHistory(const HistoryEntry& entry);
  // A new tab holding `sql`, appended and made active, then `status` shown.
  QueryTabPtr openOperationTab(const QString& title, const QString& sql, const QString& status);
  const Clock& clock() const { return *env_.clock; }
  FileDialogs* fileDialogs() const { return env_.fileDialogs; }
  void setQueryTabs(const QList<QueryTabPtr>& value);

 signals:
  void connectionsChanged();
  void queryTabsChanged();
  void activeTabIDChanged();
  void showingNewConnectionChanged();
  void showingUpdatesChanged();
  void localServerConfigChanged();
  void statusMessageChanged();
  void queryHistoryChanged();

 private:
  void setConnections(const QList<ConnectionPtr>& value);
  void setLocalServerConfig(const std::optional<LocalServerConfig>& value);
  void setQueryHistory(const QList<HistoryEntry>& value);

  std::optional<InstalledDaemonConfiguration> syncInstalledDaemonIfAvailable();
  void ensureLocalConnection(const LocalServerConfig& config, const QString& password,
                             const QString& adminToken);
  // Stores the three local-server secrets in order; the first failure's text.
  static std::optional<QString> saveLocalServerSecrets(const QString& wireToken,
                                                       const QString& adminToken,
                                                       const QString& tdsPassword);
  void loadConnections();
  // Password, then (when that worked) admin token; the failure's words.
  static std::optional<QString> saveConnectionSecret(const Connection& connection);
  void deleteConnectionSecret(const Connection& connection);
  // The saved tabs that read; damage is told at the end of start-up.
  std::optional<QList<QueryTabPtr>> loadTabs();
  // Where damaged saved tabs are kept: "savedQueryTabs.json.damaged" (".N")
  // beside the settings file.
  QString damagedTabsPath() const;

  Collaborators env_;
  QList<ConnectionPtr> connections_;
  QList<QueryTabPtr> queryTabs_;
  std::optional<QUuid> activeTabID_;
  bool showingNewConnection_ = false;
  bool showingUpdates_ = false;
  UpdateManager* updateManager_ = nullptr;  // child
  std::optional<LocalServerConfig> localServerConfig_;
  QString statusMessage_ = QStringLiteral("Ready");
  bool statusIsError_ = false;
  QString localServerConfigProblem_;
  // What start-up found damaged, told once it is over.
  QStringList startupProblems_;
  // Start-up found the secrets' file damaged: a profile without a password
  // may have lost it.
  bool secretsDamaged_ = false;
  // Damaged saved tabs that no copy could be made of yet: the tabs are not
  // saved over them until one is.
  std::optional<QByteArray> unkeptTabs_;
  QList<HistoryEntry> queryHistory_;
  bool isClientOnlyInstall_ = false;
};

}  // namespace marlix::app
