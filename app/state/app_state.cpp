/*
 * Holds the application's observable state, which covers connection profiles, query tabs, the
 * local server configuration, query history and the status line. It stores that state in the
 * profiles file, the settings and the secret store. The constructor loads everything in a fixed
 * order and gathers read problems in startupProblems_, which are shown last as one error status.
 * List-changing methods build a new list and set it whole through setters that emit only on a
 * change. Query, report, database, backup and restore work is handed to helper modules that
 * receive *this.
 */
#include "app/state/app_state.h"

#include "app/core/damaged_file.h"
#include "app/core/uuid_text.h"
#include "app/core/white_space.h"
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

#include <sys/stat.h>

namespace marlix::app {

namespace {

// Shared body of the plain setters: it compares, stores, then emits the given signal through a
// pointer to member, so T needs operator==.
template <class T, class Signal>
void assign(AppState* state, T& field, const T& value, Signal changed) {
  if (field == value) return;
  field = value;
  emit(state->*changed)();
}

// Secret-store accounts for the local server's wire token, admin token and TDS password, written
// together by saveLocalServerSecrets.
const QString kWireTokenAccount = QStringLiteral("local-server-wire-token");
const QString kAdminTokenAccount = QStringLiteral("local-server-admin-token");
const QString kTdsPasswordAccount = QStringLiteral("local-server-tds-password");

}  // namespace

AppState::AppState(Collaborators collaborators, QObject* parent)
    : QObject(parent), env_(std::move(collaborators)) {
  // Missing collaborators get defaults before anything uses them. The secret store is installed
  // before the first KeychainStore call below.
  if (!env_.clock) env_.clock = &systemClock();
  if (!env_.settings) env_.settings = std::make_shared<QSettings>();
  if (env_.secretStore) KeychainStore::setStore(env_.secretStore);
  // The update manager borrows the application's build info when its own environment has none.
  if (!env_.updateEnvironment.buildInfo) env_.updateEnvironment.buildInfo = env_.buildInfo;

  // 1. The fields: the update manager, then the client-only flag (read once).
  updateManager_ = new UpdateManager(env_.updateFeedURL, env_.updateEnvironment, this);
  // The flag is read only here, so a later change to the setting is not seen until the next start.
  isClientOnlyInstall_ = env_.settings->value(kClientOnlyKey, false).toBool();

  // 2. The local server configuration; a damaged file is kept aside and
  // told, never taken for a first run without a word.
  if (auto config = LocalServerConfig::load()) {
    // When load fails without damage there is no file yet, which is a first run and reports
    // nothing.
    localServerConfig_ = *config;
  } else if (auto damage = LocalServerConfig::damage()) {
    const QString name = QFileInfo(LocalServerConfig::filePath()).fileName();
    QString why = *damage;
    // This drops a leading "<name>: " so the note does not name the file twice. For example,
    // "<name>: bad key" becomes "bad key".
    if (why.startsWith(name + QStringLiteral(": "))) why.remove(0, name.size() + 2);
    localServerConfigProblem_ =
        damagedFileNote(name, why, keepDamagedCopy(LocalServerConfig::filePath()));
    startupProblems_.append(localServerConfigProblem_);
  }

  // The secrets, before anything saves one: a damaged store keeps what it
  // can read and a copy of the rest, and the profiles it lost a password of
  // say so when they connect.
  if (const QString damage = KeychainStore::store()->keepDamage(); !damage.isEmpty()) {
    // Set before loadConnections, which uses it to mark profiles whose password is now empty.
    secretsDamaged_ = true;
    startupProblems_.append(damage);
  }

  // 3-5. An installed daemon wins over the file; then profiles; then the
  // local profile the daemon signs in with.
  const std::optional<InstalledDaemonConfiguration> daemon = syncInstalledDaemonIfAvailable();
  loadConnections();
  // This runs after loadConnections so that an existing profile can be reused instead of
  // duplicated.
  if (daemon) ensureLocalConnection(daemon->config, daemon->tdsPassword, daemon->adminToken);

  // 6. Tabs, the first one active.
  auto tabs = loadTabs();
  // Without saved tabs there is one empty tab, so the list is never empty and first() is valid.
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
  // The same text as a current error still emits here, because it turns the error into a plain
  // message.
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
  // Without build info there is no bundled server.
  return env_.buildInfo && env_.buildInfo->bundledServerPath().has_value();
}

bool AppState::needsLocalServerSetup() const {
  // Local setup is offered only on a full install with a bundled server and no configuration yet.
  return !localServerConfig_ && !isClientOnlyInstall_ && hasBundledServer();
}

bool AppState::needsRemoteConnectionSetup() const {
  // Remote setup is offered when no local server can exist and no profile is saved.
  return (isClientOnlyInstall_ || !hasBundledServer()) && connections_.isEmpty();
}

bool AppState::shouldShowLocalServiceControls() const {
  return !isClientOnlyInstall_ && hasBundledServer() && localServerConfig_.has_value();
}

QueryTabPtr AppState::activeTab() const {
  // Returns null when no tab is active or the id matches no tab.
  if (!activeTabID_) return {};
  for (const QueryTabPtr& tab : queryTabs_)
    if (tab->id() == *activeTabID_) return tab;
  return {};
}

ConnectionPtr AppState::activeConnection() const {
  // The first connected profile in list order; other connected ones are not considered.
  for (const ConnectionPtr& c : connections_)
    if (c->isConnected()) return c;
  return {};
}

std::optional<QString> AppState::saveLocalServerSecrets(const QString& wireToken,
                                                        const QString& adminToken,
                                                        const QString& tdsPassword) {
  // References paired with their accounts. The loop stops at the first failure, and secrets saved
  // before it stay saved.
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
  // The configuration file is written before the secrets. State and status change only once both
  // have succeeded.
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
  // Candidates are profiles that look like the local one: named as the local profile, or on the
  // TDS port at a loopback or the configured host.
  QSet<QUuid> candidates;
  for (const ConnectionPtr& c : connections_) {
    const bool loopbackOrConfigured = c->host() == QLatin1String("localhost") ||
                                      c->host() == QLatin1String("127.0.0.1") ||
                                      c->host() == config.host;
    if (c->name() == kLocalProfileName || (c->port() == config.tdsPort && loopbackOrConfigured))
      candidates.insert(c->id());
  }

  ConnectionPtr chosen;
  // An exact host and port match wins, then the first candidate in list order, then a new blank
  // profile. For example, with config db.local:1433, a db.local:1433 profile is chosen over a
  // localhost:1433 one.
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

  // The chosen profile's fields are overwritten, and it is left disconnected so that its old
  // session does not go on with outdated settings.
  chosen->setName(kLocalProfileName);
  chosen->setHost(config.host);
  chosen->setPort(config.tdsPort);
  chosen->setUsername(config.tdsUsername);
  chosen->setPassword(password);
  chosen->setAdminToken(adminToken);
  chosen->setDefaultDatabase(config.databaseName);
  chosen->disconnect();

  QList<ConnectionPtr> list = connections_;
  // Only a newly created profile is appended.
  if (!list.contains(chosen)) list.append(chosen);

  QList<ConnectionPtr> kept;
  for (const ConnectionPtr& c : list) {
    // Every other candidate is dropped along with its secrets, so duplicates of the local profile
    // collapse into one.
    if (c->id() == chosen->id() || !candidates.contains(c->id())) {
      kept.append(c);
      continue;
    }
    // A failing deletion is reported and the loop goes on; the profile goes anyway.
    auto removed = KeychainStore::deleteSecret(KeychainStore::profileAccount(c->id()));
    // The admin secret is deleted only once the password's deletion succeeded.
    if (removed) removed = KeychainStore::deleteSecret(KeychainStore::profileAdminAccount(c->id()));
    if (!removed) setStatusMessage(removed.error().errorDescription());
  }
  setConnections(kept);
  // saveConnections also writes the chosen profile's new password and admin token to the store.
  saveConnections();
}

void AppState::completeLocalServerSetup(const LocalServerConfig& config, const QString& wireToken,
                                        const QString& adminToken, const QString& tdsPassword) {
  LocalServerConfig copy = config;
  // Each completed setup is stamped with the current time.
  copy.configuredAt = env_.clock->now();
  const QString prefix = QStringLiteral("Setup failed: ");
  if (auto saved = copy.save(); !saved) return setStatusMessage(prefix + saved.error());
  if (auto failed = saveLocalServerSecrets(wireToken, adminToken, tdsPassword))
    return setStatusMessage(prefix + *failed);
  setLocalServerConfig(copy);
  // The service is installed and started before the profile is updated, and its outcome is told
  // later.
  if (env_.serverManager)
    env_.serverManager->installAndStartIfNeeded(copy, wireToken, adminToken, tdsPassword);
  ensureLocalConnection(copy, tdsPassword, adminToken);
  // A system daemon is not started here, so there is no start to wait for.
  if (copy.serviceMode == LocalServiceMode::systemDaemon)
    return setStatusMessage(
        QStringLiteral("Setup saved. Install the signed package for boot-time service."));
  const QString configured = QStringLiteral("Local MarlixSQL service configured");
  if (!env_.serverManager) return setStatusMessage(configured);
  // The service's start is told as it ends: a server that cannot listen
  // (its port is taken) is a failed setup, not a configured one.
  setStatusMessage(QStringLiteral("Starting the local MarlixSQL service\u2026"));
  // Until the start settles, the status line shows the starting notice.
  env_.serverManager->whenStartSettled(this, [this,
                                              configured](const std::optional<QString>& failure) {
    if (!failure) return setStatusMessage(configured);
    const QString told = QStringLiteral("The local MarlixSQL service could not start: ") + *failure;
    setErrorStatus(told);
    // The launcher keeps trying: once a try runs, the status line
    // follows the service, unless it has moved on to another notice.
    env_.serverManager->whenRunning(this, [this, told, configured] {
      // This reverts only while the status line still shows this exact error, so a newer notice is
      // never overwritten.
      if (statusIsError_ && statusMessage_ == told) setStatusMessage(configured);
    });
  });
}

// Profiles -----------------------------------------------------------------

std::optional<QString> AppState::saveConnectionSecret(const Connection& connection) {
  // The admin token is saved only after the password saved, and a failure comes back in its
  // words() form.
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
  // A failed deletion is shown as a plain message, not as an error status.
  if (!removed) setStatusMessage(removed.error().errorDescription());
}

bool AppState::addConnection(const ConnectionPtr& given) {
  // A copy: the caller's reference may be an element of the list replaced below.
  const ConnectionPtr connection = given;
  if (!connection) return false;
  // A snapshot for the rollback below.
  const QList<ConnectionPtr> before = connections_;
  QList<ConnectionPtr> list = before;
  list.append(connection);
  setConnections(list);
  std::optional<QString> failure = saveConnectionSecret(*connection);
  // saveConnections rewrites every profile's secrets as well as the file.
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
  // Every profile with this id goes, not only the given object.
  list.removeIf([&](const ConnectionPtr& c) { return c->id() == id; });
  setConnections(list);
  // The secrets go before the file is rewritten, and a failed write is reported by
  // saveConnections.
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
  // No contents means no file, so there are no profiles to load.
  const std::optional<ProfilesFile::Contents> contents = ProfilesFile::readContents();
  if (!contents) return;
  // The damage is recorded here for the start-up note.
  if (contents->damaged()) {
    // The good records are kept; the file as it was is kept beside before
    // the next change replaces it.
    startupProblems_.append(damagedFileNote(QFileInfo(ProfilesFile::path()).fileName(),
                                            contents->unreadable.join(QStringLiteral("; ")),
                                            keepDamagedCopy(ProfilesFile::path())));
  }
  QList<ConnectionPtr> list;
  for (const ConnectionRecord& r : contents->records) {
    // The file holds no secrets; each profile's password and admin token come from the store by
    // its id.
    auto c = ConnectionPtr::create(r.id, r.name, r.host, r.port, r.username, QString(), QString(),
                                   r.defaultDatabase);
    c->setPassword(KeychainStore::loadSecret(KeychainStore::profileAccount(r.id)));
    c->setAdminToken(KeychainStore::loadSecret(KeychainStore::profileAdminAccount(r.id)));
    // After a damaged store, an empty password is taken to be lost and the profile carries the
    // notice.
    if (secretsDamaged_ && c->password().isEmpty())
      c->setPasswordLoss(QStringLiteral(
          "The saved password of this connection was lost with the damaged secrets file. Remove "
          "the connection and add it again with its password."));
    list.append(c);
  }
  setConnections(list);
}

// Tabs ---------------------------------------------------------------------

void AppState::newTab() {
  // The title counts the tabs. For example, three open tabs give "Query 4", whatever titles they
  // already have.
  auto tab = QueryTabPtr::create(QStringLiteral("Query %1").arg(queryTabs_.size() + 1), QString());
  QList<QueryTabPtr> tabs = queryTabs_;
  tabs.append(tab);
  setQueryTabs(tabs);
  setActiveTabID(tab->id());
  saveTabs();
}

void AppState::closeTab(const QueryTabPtr& given) {
  const QueryTabPtr tab = given;  // outlives the list replaced below
  // The last remaining tab is never closed.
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
    // The tab before the closed one becomes active. For example, closing C in [A,B,C,D] makes B
    // active, and closing A makes B, the new first, active.
    qsizetype next = found == 0 ? 0 : found - 1;
    // Guards against an index beyond the shortened list.
    if (next >= remaining.size()) next = 0;
    setActiveTabID(remaining.isEmpty() ? std::nullopt
                                       : std::optional<QUuid>(remaining[next]->id()));
  }
  setQueryTabs(remaining);
  saveTabs();
}

void AppState::saveTabs() {
  const QString prefix = QStringLiteral("Could not save the tabs: ");
  // Damaged saved tabs are not saved over before a copy of them is kept.
  if (unkeptTabs_) {
    // A damaged copy must be kept first. Until it is, unkeptTabs_ stays set and every save stops
    // here without writing.
    const Result<QString> kept = keepDamagedBytes(damagedTabsPath(), *unkeptTabs_);
    if (!kept)
      return setErrorStatus(prefix +
                            QStringLiteral("the damaged saved tabs stay until a copy of "
                                           "them can be kept: ") +
                            kept.error());
    unkeptTabs_.reset();
  }
  QList<TabRecord> records;
  for (const QueryTabPtr& tab : queryTabs_)
    records.append({tab->title(), tab->sql(), tab->selectedDatabase()});
  const QByteArray encoded = TabRecord::encodeList(records);
  env_.settings->setValue(kSavedTabsKey, encoded);
  // Written now, not at some later idle moment, so a failure is known here
  // and told once for this save. The settings' status keeps its first error
  // for good; after one, a save landed when the file was replaced (settings
  // files are written whole and renamed into place).
  const QString fileName = env_.settings->fileName();
  const QByteArray path = QFile::encodeName(fileName);
  // The inode before and after the sync tells whether a replacement landed despite an error
  // status. For example, inode 100 before and 205 after means the new file is in place.
  struct stat before {};
  const bool existed = ::stat(path.constData(), &before) == 0;
  env_.settings->sync();
  if (env_.settings->status() == QSettings::NoError) return;
  struct stat after {};
  if (::stat(path.constData(), &after) == 0 && (!existed || after.st_ino != before.st_ino)) return;
  // errno after sync() is not the failing call's: the settings go on to
  // read their other files (the organisation's, the system's), and a missing
  // one leaves "No such file or directory". The same write, tried again
  // beside the file, gives the real cause.
  QFile current(fileName);
  // The same content is written again through tryWholeFile, and only to learn the cause. If that
  // attempt succeeds, a generic message is shown.
  const QByteArray old = current.open(QIODevice::ReadOnly) ? current.readAll() : QByteArray();
  const auto tried = tryWholeFile(fileName, old + encoded);
  setErrorStatus(prefix + (tried ? QStringLiteral("the settings file could not be written")
                                 : tried.error().words()));
}

QString AppState::damagedTabsPath() const {
  // For example, "<settings folder>/<kSavedTabsKey>.json".
  return QFileInfo(env_.settings->fileName()).absolutePath() + QLatin1Char('/') + kSavedTabsKey +
         QStringLiteral(".json");
}

std::optional<QList<QueryTabPtr>> AppState::loadTabs() {
  const QVariant value = env_.settings->value(kSavedTabsKey);
  // An absent key means there are no saved tabs, and the constructor opens the default tab.
  if (!value.isValid()) return std::nullopt;
  TabRecord::Contents contents;
  QByteArray stored;
  if (value.typeId() == QMetaType::QByteArray) {
    stored = value.toByteArray();
    // An empty byte array decodes to no records and no damage, so the default tab opens without a
    // note.
    if (!stored.isEmpty()) contents = TabRecord::decodeList(stored);
  } else {
    const QString text = value.toString();
    // A settings file cut inside the value loses the data's closing mark,
    // and the settings then hand over the rest as text.
    const QString dataMark = QStringLiteral("@ByteArray(");
    if (text.startsWith(dataMark)) {
      // The text after the mark is decoded. A clean decode still gets "cut short" added, so the
      // value counts as damaged and is kept.
      stored = text.mid(dataMark.size()).toLatin1();
      contents = TabRecord::decodeList(stored);
      if (!contents.damaged()) contents.unreadable.append(QStringLiteral("cut short"));
    } else {
      // The text is kept as UTF-8 for the damaged copy.
      stored = text.toUtf8();
      contents.unreadable.append(QStringLiteral("not stored as data"));
    }
  }
  if (contents.damaged()) {
    // The readable tabs come back; what was stored is kept beside before
    // the next save replaces it (that save waits until it is).
    const Result<QString> kept = keepDamagedBytes(damagedTabsPath(), stored);
    // When no copy can be written, the bytes wait in unkeptTabs_ and saveTabs tries again before
    // overwriting them.
    if (!kept) unkeptTabs_ = stored;
    // Exactly what came back, never more than did.
    QStringList back;
    for (const TabRecord& r : contents.records)
      back.append(QStringLiteral("\u201c%1\u201d").arg(r.title));
    // For example, records "A" and "B" give "2 tabs are back (“A”, “B”)".
    const QString cameBack =
        back.isEmpty()
            ? QStringLiteral("no tab could be read, so an empty \u201cQuery 1\u201d opens")
        : back.size() == 1 ? QStringLiteral("1 tab is back (%1)").arg(back.first())
                           : QStringLiteral("%1 tabs are back (%2)")
                                 .arg(back.size())
                                 .arg(back.join(QStringLiteral(", ")));
    startupProblems_.append(
        QStringLiteral("Saved tabs were damaged (%1); ")
            .arg(contents.unreadable.join(QStringLiteral("; "))) +
        cameBack +
        (kept
             ? QStringLiteral(" and what was stored is kept as %1").arg(QFileInfo(*kept).fileName())
             : QStringLiteral("; what was stored stays until a copy of it can be kept: ") +
                   kept.error()));
  }
  // With no readable record the default tab opens, which matches what the damage note says.
  if (contents.records.isEmpty()) return std::nullopt;
  QList<QueryTabPtr> tabs;
  for (const TabRecord& r : contents.records) {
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
  // A null connection is ignored here. Backup and restore pass it on as given.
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
  // Newest entries come first. Once the list is longer than kHistoryLimit, the oldest are dropped.
  history.prepend(entry);
  while (history.size() > kHistoryLimit) history.removeLast();
  setQueryHistory(history);
}

void AppState::recallHistory(const HistoryEntry& entry) {
  const QueryTabPtr tab = activeTab();
  if (!tab) return;
  tab->setSql(entry.userSql());
  if (entry.database) {
    const QString& name = *entry.database;
    const ConnectionPtr connection = activeConnection();
    // Unknown while nothing is connected or listed yet: the entry's choice
    // stands, and the run says whether it is there.
    bool listed = name.isEmpty() || !connection || connection->databases().isEmpty();
    if (connection)
      for (const DatabaseObject& d : connection->databases()) listed = listed || d.name == name;
    if (listed) {
      tab->setSelectedDatabase(name);
    } else {
      const QString current = tab->selectedDatabase();
      // The tab keeps its current database, and an empty one is shown as Default.
      setErrorStatus(QStringLiteral("The database \u201c%1\u201d that query ran in is gone; the "
                                    "tab stays in %2")
                         .arg(name, trimWhiteSpace(current).isEmpty()
                                        ? QStringLiteral("Default")
                                        : QStringLiteral("\u201c%1\u201d").arg(current)));
    }
  }
  // The SQL has changed, so the tabs are saved even when the database stayed the same.
  saveTabs();
}

QueryTabPtr AppState::openOperationTab(const QString& title, const QString& sql,
                                       const QString& status) {
  // The tab list is not saved here; it is written at the next saveTabs.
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
