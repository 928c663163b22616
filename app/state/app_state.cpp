#include "app/state/app_state.h"

#include "app/core/damaged_file.h"
#include "app/core/uuid_text.h"
#include "app/core/whole_file.h"
#include "app/platform/keychain_store.h"
#include "app/state/database_backup.h"
#include "app/state/database_operations.h"
#include "app/state/database_restore.h"
#include "app/state/profiles_file.h"
#include "app/state/query_execution.h"
#include "app/state/remote_reports.h"
#include "app/state/tab_record.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

#include <sys/stat.h>

namespace marlix::app {

namespace {

template <class T, class Signal>
void assign(AppState* state, T& field, const T& value, Signal changed) {
  if (field == value) return;
  field = value;
  emit(state->*changed)();
}

const QString kWireTokenAccount = QStringLiteral("local-server-wire-token");
const QString kAdminTokenAccount = QStringLiteral("local-server-admin-token");
const QString kTdsPasswordAccount = QStringLiteral("local-server-tds-password");

}  // namespace

AppState::AppState(Collaborators collaborators, QObject* parent)
    : QObject(parent), env_(std::move(collaborators)) {
  if (!env_.clock) env_.clock = &systemClock();
  if (!env_.settings) env_.settings = std::make_shared<QSettings>();
  if (env_.secretStore) KeychainStore::setStore(env_.secretStore);
  if (!env_.updateEnvironment.buildInfo) env_.updateEnvironment.buildInfo = env_.buildInfo;

  // 1. The fields: the update manager, then the client-only flag (read once).
  updateManager_ = new UpdateManager(env_.updateFeedURL, env_.updateEnvironment, this);
  isClientOnlyInstall_ = env_.settings->value(kClientOnlyKey, false).toBool();

  // 2. The local server configuration; a damaged file is kept aside and
  // told, never taken for a first run without a word.
  if (auto config = LocalServerConfig::load()) {
    localServerConfig_ = *config;
  } else if (auto damage = LocalServerConfig::damage()) {
    auto kept = keepDamagedCopy(LocalServerConfig::filePath());
    localServerConfigProblem_ =
        QStringLiteral("server-config.json could not be read (%1); ").arg(*damage) +
        (kept ? QStringLiteral("it is kept as %1").arg(QFileInfo(*kept).fileName())
              : QStringLiteral("it stays in place until a copy can be kept: ") + kept.error());
    startupProblems_.append(localServerConfigProblem_);
  }

  // 3-5. An installed daemon wins over the file; then profiles; then the
  // local profile the daemon signs in with.
  const std::optional<InstalledDaemonConfiguration> daemon = syncInstalledDaemonIfAvailable();
  loadConnections();
  if (daemon) ensureLocalConnection(daemon->config, daemon->tdsPassword, daemon->adminToken);

  // 6. Tabs, the first one active.
  auto tabs = loadTabs();
  if (!tabs) tabs = QList<QueryTabPtr>{QueryTabPtr::create(QStringLiteral("Query 1"), QString())};
  setQueryTabs(*tabs);
  setActiveTabID(tabs->first()->id());

  // 7. What could not be read, last, so no start-up message hides it.
  if (!startupProblems_.isEmpty()) setErrorStatus(startupProblems_.join(QStringLiteral("; ")));
}

AppState::~AppState() = default;

void AppState::setActiveTabID(const std::optional<QUuid>& value) {
  assign(this, activeTabID_, value, &AppState::activeTabIDChanged);
}
void AppState::setShowingNewConnection(bool value) {
  assign(this, showingNewConnection_, value, &AppState::showingNewConnectionChanged);
}
void AppState::setShowingUpdates(bool value) {
  assign(this, showingUpdates_, value, &AppState::showingUpdatesChanged);
}
void AppState::setStatusMessage(const QString& value) {
  if (statusMessage_ == value && !statusIsError_) return;
  statusMessage_ = value;
  statusIsError_ = false;
  emit statusMessageChanged();
}
void AppState::setErrorStatus(const QString& value) {
  if (statusMessage_ == value && statusIsError_) return;
  statusMessage_ = value;
  statusIsError_ = true;
  emit statusMessageChanged();
}
void AppState::setConnections(const QList<ConnectionPtr>& value) {
  assign(this, connections_, value, &AppState::connectionsChanged);
}
void AppState::setQueryTabs(const QList<QueryTabPtr>& value) {
  assign(this, queryTabs_, value, &AppState::queryTabsChanged);
}
void AppState::setLocalServerConfig(const std::optional<LocalServerConfig>& value) {
  assign(this, localServerConfig_, value, &AppState::localServerConfigChanged);
}
void AppState::setQueryHistory(const QList<HistoryEntry>& value) {
  assign(this, queryHistory_, value, &AppState::queryHistoryChanged);
}

bool AppState::hasBundledServer() const {
  return env_.buildInfo && env_.buildInfo->bundledServerPath().has_value();
}

bool AppState::needsLocalServerSetup() const {
  return !localServerConfig_ && !isClientOnlyInstall_ && hasBundledServer();
}

bool AppState::needsRemoteConnectionSetup() const {
  return (isClientOnlyInstall_ || !hasBundledServer()) && connections_.isEmpty();
}

bool AppState::shouldShowLocalServiceControls() const {
  return !isClientOnlyInstall_ && hasBundledServer() && localServerConfig_.has_value();
}

QueryTabPtr AppState::activeTab() const {
  if (!activeTabID_) return {};
  for (const QueryTabPtr& tab : queryTabs_)
    if (tab->id() == *activeTabID_) return tab;
  return {};
}

ConnectionPtr AppState::activeConnection() const {
  for (const ConnectionPtr& c : connections_)
    if (c->isConnected()) return c;
  return {};
}

std::optional<QString> AppState::saveLocalServerSecrets(const QString& wireToken,
                                                        const QString& adminToken,
                                                        const QString& tdsPassword) {
  const std::pair<const QString&, const QString&> items[] = {{wireToken, kWireTokenAccount},
                                                             {adminToken, kAdminTokenAccount},
                                                             {tdsPassword, kTdsPasswordAccount}};
  for (const auto& [value, account] : items) {
    auto saved = KeychainStore::saveSecret(value, account);
    if (!saved) return saved.error().errorDescription();
  }
  return std::nullopt;
}

std::optional<InstalledDaemonConfiguration> AppState::syncInstalledDaemonIfAvailable() {
  std::optional<InstalledDaemonConfiguration> daemon =
      LocalServerConfig::loadInstalledDaemon(*env_.clock);
  if (!daemon) return std::nullopt;
  const QString prefix = QStringLiteral("Could not import installed daemon: ");
  if (auto saved = daemon->config.save(); !saved) {
    setStatusMessage(prefix + saved.error());
    return std::nullopt;
  }
  if (auto failed =
          saveLocalServerSecrets(daemon->wireToken, daemon->adminToken, daemon->tdsPassword)) {
    setStatusMessage(prefix + *failed);
    return std::nullopt;
  }
  setLocalServerConfig(daemon->config);
  setStatusMessage(QStringLiteral("Detected installed MarlixSQL system daemon"));
  return daemon;
}

void AppState::ensureLocalConnection(const LocalServerConfig& config, const QString& password,
                                     const QString& adminToken) {
  QSet<QUuid> candidates;
  for (const ConnectionPtr& c : connections_) {
    const bool loopbackOrConfigured = c->host() == QLatin1String("localhost") ||
                                      c->host() == QLatin1String("127.0.0.1") ||
                                      c->host() == config.host;
    if (c->name() == kLocalProfileName || (c->port() == config.tdsPort && loopbackOrConfigured))
      candidates.insert(c->id());
  }

  ConnectionPtr chosen;
  for (const ConnectionPtr& c : connections_)
    if (c->host() == config.host && c->port() == config.tdsPort) {
      chosen = c;
      break;
    }
  if (!chosen)
    for (const ConnectionPtr& c : connections_)
      if (candidates.contains(c->id())) {
        chosen = c;
        break;
      }
  if (!chosen)
    chosen = ConnectionPtr::create(QUuid::createUuid(), QString(), QString(), 0, QString(),
                                   QString(), QString(), QString());

  chosen->setName(kLocalProfileName);
  chosen->setHost(config.host);
  chosen->setPort(config.tdsPort);
  chosen->setUsername(config.tdsUsername);
  chosen->setPassword(password);
  chosen->setAdminToken(adminToken);
  chosen->setDefaultDatabase(config.databaseName);
  chosen->disconnect();

  QList<ConnectionPtr> list = connections_;
  if (!list.contains(chosen)) list.append(chosen);

  QList<ConnectionPtr> kept;
  for (const ConnectionPtr& c : list) {
    if (c->id() == chosen->id() || !candidates.contains(c->id())) {
      kept.append(c);
      continue;
    }
    // A failing deletion is reported and the loop goes on; the profile goes anyway.
    auto removed = KeychainStore::deleteSecret(KeychainStore::profileAccount(c->id()));
    if (removed) removed = KeychainStore::deleteSecret(KeychainStore::profileAdminAccount(c->id()));
    if (!removed) setStatusMessage(removed.error().errorDescription());
  }
  setConnections(kept);
  saveConnections();
}

void AppState::completeLocalServerSetup(const LocalServerConfig& config, const QString& wireToken,
                                        const QString& adminToken, const QString& tdsPassword) {
  LocalServerConfig copy = config;
  copy.configuredAt = env_.clock->now();
  const QString prefix = QStringLiteral("Setup failed: ");
  if (auto saved = copy.save(); !saved) return setStatusMessage(prefix + saved.error());
  if (auto failed = saveLocalServerSecrets(wireToken, adminToken, tdsPassword))
    return setStatusMessage(prefix + *failed);
  setLocalServerConfig(copy);
  if (env_.serverManager)
    env_.serverManager->installAndStartIfNeeded(copy, wireToken, adminToken, tdsPassword);
  ensureLocalConnection(copy, tdsPassword, adminToken);
  if (copy.serviceMode == LocalServiceMode::systemDaemon)
    return setStatusMessage(
        QStringLiteral("Setup saved. Install the signed package for boot-time service."));
  const QString configured = QStringLiteral("Local MarlixSQL service configured");
  if (!env_.serverManager) return setStatusMessage(configured);
  // The service's start is told as it ends: a server that cannot listen
  // (its port is taken) is a failed setup, not a configured one.
  setStatusMessage(QStringLiteral("Starting the local MarlixSQL service\u2026"));
  env_.serverManager->whenStartSettled(
      this, [this, configured](const std::optional<QString>& failure) {
        if (failure)
          setErrorStatus(QStringLiteral("The local MarlixSQL service could not start: ") +
                         *failure);
        else
          setStatusMessage(configured);
      });
}

// Profiles -----------------------------------------------------------------

std::optional<QString> AppState::saveConnectionSecret(const Connection& connection) {
  auto saved = KeychainStore::saveSecret(connection.password(),
                                         KeychainStore::profileAccount(connection.id()));
  if (saved)
    saved = KeychainStore::saveSecret(connection.adminToken(),
                                      KeychainStore::profileAdminAccount(connection.id()));
  if (!saved) return saved.error().words();
  return std::nullopt;
}

void AppState::deleteConnectionSecret(const Connection& connection) {
  auto removed = KeychainStore::deleteSecret(KeychainStore::profileAccount(connection.id()));
  if (removed)
    removed = KeychainStore::deleteSecret(KeychainStore::profileAdminAccount(connection.id()));
  if (!removed) setStatusMessage(removed.error().errorDescription());
}

bool AppState::addConnection(const ConnectionPtr& given) {
  // A copy: the caller's reference may be an element of the list replaced below.
  const ConnectionPtr connection = given;
  if (!connection) return false;
  const QList<ConnectionPtr> before = connections_;
  QList<ConnectionPtr> list = before;
  list.append(connection);
  setConnections(list);
  std::optional<QString> failure = saveConnectionSecret(*connection);
  if (!failure) failure = saveConnections();
  if (!failure) return true;
  // Not saved, so not kept: the list and the file stay as they were, and
  // whatever of its secrets landed goes again.
  setConnections(before);
  (void)KeychainStore::deleteSecret(KeychainStore::profileAccount(connection->id()));
  (void)KeychainStore::deleteSecret(KeychainStore::profileAdminAccount(connection->id()));
  setErrorStatus(QStringLiteral("Could not save the connection: ") + *failure);
  return false;
}

void AppState::removeConnection(const ConnectionPtr& given) {
  const ConnectionPtr connection = given;  // outlives the list replaced below
  if (!connection) return;
  const QUuid id = connection->id();
  QList<ConnectionPtr> list = connections_;
  list.removeIf([&](const ConnectionPtr& c) { return c->id() == id; });
  setConnections(list);
  deleteConnectionSecret(*connection);
  saveConnections();
}

std::optional<QString> AppState::saveConnections() {
  std::optional<QString> failure;
  QList<ConnectionRecord> records;
  for (const ConnectionPtr& c : connections_) {
    // A failure is kept and the next profile goes on.
    if (auto failed = saveConnectionSecret(*c); failed && !failure) failure = failed;
    records.append(c->record());
  }
  if (auto written = ProfilesFile::write(records); !written && !failure) failure = written.error();
  if (failure) setErrorStatus(QStringLiteral("Could not save the connections: ") + *failure);
  return failure;
}

void AppState::loadConnections() {
  const std::optional<ProfilesFile::Contents> contents = ProfilesFile::readContents();
  if (!contents) return;
  if (contents->damaged()) {
    // The good records are kept; the file as it was is kept beside before
    // the next change replaces it.
    auto kept = keepDamagedCopy(ProfilesFile::path());
    startupProblems_.append(
        QStringLiteral("connections.json: could not read ") +
        contents->unreadable.join(QStringLiteral(", ")) + QStringLiteral("; ") +
        (kept ? QStringLiteral("the file is kept as %1").arg(QFileInfo(*kept).fileName())
              : QStringLiteral("no copy of it could be kept: ") + kept.error()));
  }
  QList<ConnectionPtr> list;
  for (const ConnectionRecord& r : contents->records) {
    auto c = ConnectionPtr::create(r.id, r.name, r.host, r.port, r.username, QString(), QString(),
                                   r.defaultDatabase);
    c->setPassword(KeychainStore::loadSecret(KeychainStore::profileAccount(r.id)));
    c->setAdminToken(KeychainStore::loadSecret(KeychainStore::profileAdminAccount(r.id)));
    list.append(c);
  }
  setConnections(list);
}

// Tabs ---------------------------------------------------------------------

void AppState::newTab() {
  auto tab = QueryTabPtr::create(QStringLiteral("Query %1").arg(queryTabs_.size() + 1), QString());
  QList<QueryTabPtr> tabs = queryTabs_;
  tabs.append(tab);
  setQueryTabs(tabs);
  setActiveTabID(tab->id());
  saveTabs();
}

void AppState::closeTab(const QueryTabPtr& given) {
  const QueryTabPtr tab = given;  // outlives the list replaced below
  if (!tab || queryTabs_.size() <= 1) return;
  const QUuid id = tab->id();
  QList<QueryTabPtr> remaining = queryTabs_;
  remaining.removeIf([&](const QueryTabPtr& t) { return t->id() == id; });
  if (activeTabID_ == id) {
    qsizetype found = 0;
    for (qsizetype i = 0; i < queryTabs_.size(); ++i)
      if (queryTabs_[i]->id() == id) {
        found = i;
        break;
      }
    qsizetype next = found == 0 ? 0 : found - 1;
    if (next >= remaining.size()) next = 0;
    setActiveTabID(remaining.isEmpty() ? std::nullopt
                                       : std::optional<QUuid>(remaining[next]->id()));
  }
  setQueryTabs(remaining);
  saveTabs();
}

void AppState::saveTabs() {
  QList<TabRecord> records;
  for (const QueryTabPtr& tab : queryTabs_)
    records.append({tab->title(), tab->sql(), tab->selectedDatabase()});
  env_.settings->setValue(kSavedTabsKey, TabRecord::encodeList(records));
  // Written now, not at some later idle moment, so a failure is known here
  // and told once for this save. The settings' status keeps its first error
  // for good; after one, a save landed when the file was replaced (settings
  // files are written whole and renamed into place).
  const QByteArray path = QFile::encodeName(env_.settings->fileName());
  struct stat before {};
  const bool existed = ::stat(path.constData(), &before) == 0;
  errno = 0;
  env_.settings->sync();
  const int code = errno;
  if (env_.settings->status() == QSettings::NoError) return;
  struct stat after {};
  if (::stat(path.constData(), &after) == 0 && (!existed || after.st_ino != before.st_ino)) return;
  setErrorStatus(QStringLiteral("Could not save the tabs: ") +
                 (code != 0 ? FileWriteError::fileErrorWords(code)
                            : QStringLiteral("the settings file could not be written")));
}

std::optional<QList<QueryTabPtr>> AppState::loadTabs() const {
  const QVariant value = env_.settings->value(kSavedTabsKey);
  if (!value.isValid() || value.typeId() != QMetaType::QByteArray) return std::nullopt;
  const std::optional<QList<TabRecord>> records = TabRecord::decodeList(value.toByteArray());
  if (!records || records->isEmpty()) return std::nullopt;
  QList<QueryTabPtr> tabs;
  for (const TabRecord& r : *records) {
    auto tab = QueryTabPtr::create(r.title, r.sql);
    tab->setSelectedDatabase(r.selectedDatabase);
    tabs.append(tab);
  }
  return tabs;
}

// Operations ------------------------------------------------------------------

void AppState::executeQuery(const QueryTabPtr& tab) { QueryExecution::executeQuery(*this, tab); }
void AppState::cancelQuery(const QueryTabPtr& tab) { QueryExecution::cancelQuery(*this, tab); }
void AppState::browseTable(const QString& table, const std::optional<QString>& databaseName) {
  QueryExecution::browseTable(*this, table, databaseName);
}
void AppState::showRemoteLogs(const ConnectionPtr& connection) {
  if (connection) RemoteReports::showRemoteLogs(*this, connection);
}
void AppState::showSecurityAudit(const ConnectionPtr& connection, const QString& filter) {
  if (connection) RemoteReports::showSecurityAudit(*this, connection, filter);
}
void AppState::showIntegrityReport(const ConnectionPtr& connection) {
  if (connection) RemoteReports::showIntegrityReport(*this, connection);
}
void AppState::restartRemoteEngine(const ConnectionPtr& connection) {
  if (connection) RemoteReports::restartRemoteEngine(*this, connection);
}
void AppState::createDatabase(const QString& name, const ConnectionPtr& connection) {
  if (connection) DatabaseOperations::createDatabase(*this, name, connection);
}
void AppState::dropDatabase(const QString& name, const ConnectionPtr& connection) {
  if (connection) DatabaseOperations::dropDatabase(*this, name, connection);
}
void AppState::backupDatabaseSQL(const QString& database, const ConnectionPtr& connection) {
  DatabaseBackup::backupDatabaseSQL(*this, database, connection);
}
void AppState::restoreDatabaseSQL(const QString& path, const QString& target,
                                  const ConnectionPtr& connection, bool replaceExistingObjects) {
  DatabaseRestore::restoreDatabaseSQL(*this, path, target, connection, replaceExistingObjects);
}

// Shared steps of the operations ---------------------------------------------

void AppState::recordHistory(const HistoryEntry& entry) {
  QList<HistoryEntry> history = queryHistory_;
  history.prepend(entry);
  while (history.size() > kHistoryLimit) history.removeLast();
  setQueryHistory(history);
}

QueryTabPtr AppState::openOperationTab(const QString& title, const QString& sql,
                                       const QString& status) {
  auto tab = QueryTabPtr::create(title, QString());
  tab->setSql(sql);
  QList<QueryTabPtr> tabs = queryTabs_;
  tabs.append(tab);
  setQueryTabs(tabs);
  setActiveTabID(tab->id());
  setStatusMessage(status);
  return tab;
}

}  // namespace marlix::app
