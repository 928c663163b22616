#include "app/services/server_manager.h"

#include "app/core/whole_file.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/core/white_space.h"
#include "app/net/network_layer.h"
#include "app/platform/keychain_store.h"
#include "app/platform/paths.h"
#include "app/services/agent_property_list.h"
#include "app/services/local_server_setup.h"

namespace marlix::app {

namespace {

const QString kInstallFailed = QStringLiteral("Failed to install service: ");

QString launchAgentsFolder() { return Paths::home() + QStringLiteral("/Library/LaunchAgents"); }

// Creates the folder and its parents; the failure names the folder and the
// system's reason.
Result<void> makeFolder(const QString& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()),
                                      ec);
  if (ec)
    return err(QStringLiteral("Could not create the folder %1: %2")
                   .arg(path, QString::fromStdString(ec.message())));
  return {};
}

// The file's text when it is there and valid UTF-8.
std::optional<QString> readUtf8(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Atomic, and the owner's only from the first byte: the file holds secrets.
Result<void> writePrivately(const QString& path, const QByteArray& bytes) {
  auto written = writeWholeFile(path, bytes, FileAccess::ownerOnly);
  if (!written)
    return err(QStringLiteral("Could not write %1: %2").arg(path, written.error().description));
  return {};
}

// What the launcher's "print" says of a loaded job: whether its process
// runs ("state = running"; a launcher that names no state counts a loaded
// job as running) and, when it tells, that process's id.
struct PrintedJob {
  bool processRunning = true;
  std::optional<pid_t> pid;
};

PrintedJob parsePrintedJob(const QByteArray& text) {
  PrintedJob job;
  bool stateSeen = false;
  bool pidSeen = false;
  // Only the job's own properties, one tab in: nested blocks have their own.
  for (const QByteArray& line : text.split('\n')) {
    if (!stateSeen && line.startsWith("\tstate = ")) {
      stateSeen = true;
      job.processRunning = line.mid(9).trimmed() == "running";
    } else if (!pidSeen && line.startsWith("\tpid = ")) {
      pidSeen = true;
      bool ok = false;
      const int pid = line.mid(7).trimmed().toInt(&ok);
      if (ok && pid > 1) job.pid = static_cast<pid_t>(pid);
    }
  }
  if (!job.processRunning) job.pid.reset();
  return job;
}

}  // namespace

ServerManager::Environment ServerManager::Environment::forApplication() {
  Environment env;
  auto build = std::make_shared<AppBuildInfo>();
  env.launcherPath = build->programFolder() + QStringLiteral("/marlix-launchctl");
  env.build = std::move(build);
  env.secrets = KeychainStore::store();
  return env;
}

ServerManager& ServerManager::shared() {
  static QPointer<ServerManager> instance;
  if (!instance)
    instance = new ServerManager(Environment::forApplication(), QCoreApplication::instance());
  return *instance;
}

ServerManager::ServerManager(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  if (!env_.secrets) env_.secrets = KeychainStore::store();
  if (!env_.wireClient) {
    env_.wireClient = [](const QString& host, quint16 port, const QString& user,
                         const std::optional<QString>& password,
                         const std::optional<QString>& adminToken) {
      return std::make_unique<NetworkLayer>(host, port, user, password, adminToken);
    };
  }
  refreshStatus();
}

ServerManager::~ServerManager() = default;

QString ServerManager::daemonPlistURL() { return Paths::installedDaemonPlist(); }

QString ServerManager::installedPlistURL() {
  return launchAgentsFolder() + QLatin1Char('/') + installedPlistLabel + QStringLiteral(".plist");
}

QString ServerManager::bundledPlistURL() {
  return launchAgentsFolder() + QLatin1Char('/') + bundledPlistLabel + QStringLiteral(".plist");
}

QString ServerManager::logFolder() {
  return Paths::home() + QStringLiteral("/Library/Logs/MarlixSQL");
}

std::optional<QString> ServerManager::embeddedServerURL() const {
  if (!env_.build) return std::nullopt;
  return env_.build->bundledServerPath();
}

QString ServerManager::activePlistURL() {
  if (QFileInfo::exists(daemonPlistURL())) return daemonPlistURL();
  if (QFileInfo::exists(installedPlistURL())) return installedPlistURL();
  return bundledPlistURL();
}

QString ServerManager::activeLabel() {
  if (QFileInfo::exists(daemonPlistURL()) || QFileInfo::exists(installedPlistURL()))
    return installedPlistLabel;
  return bundledPlistLabel;
}

QString ServerManager::activeLaunchctlDomain() {
  if (QFileInfo::exists(daemonPlistURL())) return QStringLiteral("system");
  return QStringLiteral("gui/") + QString::number(::getuid());
}

void ServerManager::refreshStatus() {
  setInstalled(QFileInfo::exists(activePlistURL()));
  setSystemDaemon(QFileInfo::exists(daemonPlistURL()));
  QByteArray printed;
  const bool loaded = runLaunchctl({QStringLiteral("print"),
                                    activeLaunchctlDomain() + QLatin1Char('/') + activeLabel()},
                                   &printed) == 0;
  const PrintedJob job = loaded ? parsePrintedJob(printed) : PrintedJob{false, std::nullopt};
  // A loaded job without a process is not running either (a killed server
  // waits for the launcher's next start), except while a start is watched:
  // the launcher may not have started its server yet, and the watch
  // settles what became of it.
  const bool startWatched = isStarting_ && startWatch_ && startWatch_->isActive();
  isLoaded_ = loaded;
  serverPid_ = job.pid;
  // Loaded is not running: the launcher restarts a server that cannot
  // listen again and again. Its own logs tell (the agent's only: a daemon
  // logs where the application does not look).
  std::optional<QString> failure;
  if (loaded && !isSystemDaemon_) {
    const ServerLog::Outcome outcome =
        ServerLog(logFolder()).latestStart(isStarting_ ? watchFrom_ : ServerLog::Offsets{});
    if (outcome.kind == ServerLog::Outcome::Kind::failed) failure = outcome.message;
  }
  setStartFailure(failure);
  setRunning(loaded && !failure && (job.processRunning || startWatched));
  setLastRefresh(env_.clock->now());
  updateStatusWatch();
  if (failure) {
    setStatusMessage(*failure);
  } else if (isRunning_) {
    setStatusMessage(isSystemDaemon_ ? QStringLiteral("MarlixSQL system daemon running")
                                     : QStringLiteral("MarlixSQL user service running"));
  } else if (isInstalled_) {
    setStatusMessage(isSystemDaemon_
                         ? QStringLiteral("MarlixSQL system daemon installed but stopped")
                         : QStringLiteral("MarlixSQL user service installed but stopped"));
  } else {
    setStatusMessage(QStringLiteral("MarlixSQL service not installed"));
  }
}

void ServerManager::start() {
  // Decide on the file system as it is now: on stale fields a list that
  // appeared since the last refresh sent start and install to each other.
  refreshStatus();
  if (isInstalled_ && isSystemDaemon_) {
    setStatusMessage(QStringLiteral("System daemon start requires administrator privileges"));
    return;
  }
  if (isInstalled_) {
    // A loaded agent whose server fails or has ended is loaded afresh, so
    // it starts now instead of after the launcher's pause.
    if (startFailure_ || (isLoaded_ && !isRunning_))
      runLaunchctl({QStringLiteral("unload"), activePlistURL()});
    const int status = loadAndWatch(activePlistURL());
    refreshStatus();
    if (status != 0 && !isRunning_)
      setStatusMessage(QStringLiteral("Failed to start MarlixSQL service"));
    return;
  }
  // Nothing installed: the saved configuration with its secrets, else a
  // generated one, never a server without credentials. The install ends in
  // a refresh when it gets that far; a failure keeps its text.
  Result<LocalServerSetup> saved = LocalServerSetup::load(*env_.secrets);
  if (saved.ok()) {
    install(saved->config, saved->wireToken, saved->adminToken, saved->tdsPassword);
  } else {
    installGenerated(QStringLiteral("default"), 1433);
  }
}

void ServerManager::stop() {
  if (isInstalled_ && isSystemDaemon_) {
    setStatusMessage(QStringLiteral("System daemon stop requires administrator privileges"));
    return;
  }
  if (isInstalled_) runLaunchctl({QStringLiteral("unload"), activePlistURL()});
  if (startWatch_) startWatch_->stop();
  setStarting(false);
  refreshStatus();
}

void ServerManager::restart() {
  refreshStatus();
  if (isSystemDaemon_) {
    restartSystemDaemonThroughAdminAPI();
    return;
  }
  stop();
  start();
}

void ServerManager::installAndStartIfNeeded(const QString& dbName, int port) {
  installGenerated(dbName, port);
}

void ServerManager::installAndStartIfNeeded(const LocalServerConfig& configuration,
                                            const QString& wireToken, const QString& adminToken,
                                            const QString& tdsPassword) {
  install(configuration, wireToken, adminToken, tdsPassword);
}

bool ServerManager::installGenerated(const QString& dbName, int port) {
  // What the install would do without writing anything comes first, so no
  // configuration is saved for an agent that is never written.
  if (QFileInfo::exists(daemonPlistURL()) || QFileInfo::exists(installedPlistURL())) {
    start();
    return false;
  }
  if (!embeddedServerURL()) {
    setStatusMessage(QStringLiteral("Could not find bundled MarlixSQL server binary"));
    return false;
  }
  const LocalServerSetup setup =
      LocalServerSetup::generated(dbName, port, *env_.clock, *env_.random);
  Result<void> saved = setup.save(*env_.secrets);
  if (!saved.ok()) {
    setStatusMessage(kInstallFailed + saved.error());
    return false;
  }
  return install(setup.config, setup.wireToken, setup.adminToken, setup.tdsPassword);
}

bool ServerManager::install(const LocalServerConfig& configuration, const QString& wireToken,
                            const QString& adminToken, const QString& tdsPassword) {
  if (configuration.serviceMode == LocalServiceMode::systemDaemon) {
    refreshStatus();
    setStatusMessage(QStringLiteral("Boot-time service requires the signed installer package"));
    return false;
  }
  if (QFileInfo::exists(daemonPlistURL()) || QFileInfo::exists(installedPlistURL())) {
    start();
    return true;
  }
  const std::optional<QString> server = embeddedServerURL();
  if (!server) {
    setStatusMessage(QStringLiteral("Could not find bundled MarlixSQL server binary"));
    return false;
  }
  for (const QString& folder : {launchAgentsFolder(), logFolder()}) {
    Result<void> made = makeFolder(folder);
    if (!made.ok()) {
      setStatusMessage(kInstallFailed + made.error());
      return false;
    }
  }
  const AgentPropertyList agent{bundledPlistLabel, *server,    logFolder(), configuration,
                                wireToken,         adminToken, tdsPassword};
  Result<QString> text = agent.text();
  if (!text.ok()) {
    setStatusMessage(kInstallFailed + text.error());
    return false;
  }
  const QString path = bundledPlistURL();
  if (readUtf8(path) == *text) {
    // An equal list may predate private modes: it holds secrets all the same.
    QFile::setPermissions(path, kOwnerOnly);
    start();
    return true;
  }
  runLaunchctl({QStringLiteral("unload"), path});
  Result<void> written = writePrivately(path, text->toUtf8());
  if (!written.ok()) {
    setStatusMessage(kInstallFailed + written.error());
    return false;
  }
  loadAndWatch(path);
  refreshStatus();
  return true;
}

int ServerManager::loadAndWatch(const QString& plist) {
  watchFrom_ = ServerLog(logFolder()).ends();
  watchUntilMs_ = env_.clock->monotonicMs() + env_.startWait.count();
  setStartFailure(std::nullopt);
  setStarting(true);
  updateStatusWatch();  // the start's own watch takes over
  const int status = runLaunchctl({QStringLiteral("load"), QStringLiteral("-w"), plist});
  if (status != 0) {
    // Nothing was started (already loaded, or refused): nothing to wait for.
    setStarting(false);
    return status;
  }
  if (!startWatch_) {
    startWatch_ = new QTimer(this);
    connect(startWatch_, &QTimer::timeout, this, &ServerManager::pollStart);
  }
  startWatch_->start(env_.startPoll);
  return status;
}

void ServerManager::pollStart() {
  const ServerLog::Outcome outcome = ServerLog(logFolder()).latestStart(watchFrom_);
  if (outcome.kind == ServerLog::Outcome::Kind::unknown &&
      env_.clock->monotonicMs() < watchUntilMs_)
    return;
  startWatch_->stop();
  refreshStatus();  // still from the watch's offsets
  setStarting(false);
  updateStatusWatch();
}

void ServerManager::updateStatusWatch() {
  const bool wanted =
      isInstalled_ && !isSystemDaemon_ && !isStarting_ && env_.statusPoll.count() > 0;
  if (!wanted) {
    if (statusWatch_) statusWatch_->stop();
    return;
  }
  if (!statusWatch_) {
    statusWatch_ = new QTimer(this);
    connect(statusWatch_, &QTimer::timeout, this, &ServerManager::pollStatus);
  }
  if (statusWatch_->isActive()) return;
  // What the fields were just read from counts as seen.
  statusSeen_ = ServerLog(logFolder()).ends();
  statusWatch_->start(env_.statusPoll);
}

void ServerManager::pollStatus() {
  // The server writes only when it starts, fails or warns: logs that grew
  // mean its state may have changed, and only then is the launcher asked.
  // A killed server writes nothing: the end of the process the launcher
  // named is the other sign.
  const ServerLog log(logFolder());
  const ServerLog::Offsets ends = log.ends();
  const bool grew = ends.output != statusSeen_.output || ends.errors != statusSeen_.errors;
  const bool gone = serverPid_ && ::kill(*serverPid_, 0) != 0 && errno == ESRCH;
  if (!grew && !gone) return;
  // A start the launcher is making now is looked at again until it has
  // listened or failed: the row does not flash "running" at each retry.
  if (grew && log.latestStart({}).kind == ServerLog::Outcome::Kind::unknown) return;
  statusSeen_ = ends;
  refreshStatus();
}

void ServerManager::restartSystemDaemonThroughAdminAPI() {
  if (!isRunning_) {
    setStatusMessage(QStringLiteral("System daemon start requires administrator privileges"));
    return;
  }
  const std::optional<InstalledDaemonConfiguration> daemon =
      LocalServerConfig::loadInstalledDaemon(*env_.clock);
  LocalServerConfig config;
  if (daemon) {
    config = daemon->config;
  } else {
    Result<LocalServerConfig> saved = LocalServerConfig::load();
    config = saved.ok() ? *saved : LocalServerConfig::makeDefault(*env_.clock);
  }
  const QString adminToken =
      daemon && !daemon->adminToken.isEmpty()
          ? daemon->adminToken
          : KeychainStore::loadSecret(*env_.secrets, LocalServerSetup::kAdminTokenAccount);
  const QString password =
      daemon && !daemon->tdsPassword.isEmpty()
          ? daemon->tdsPassword
          : KeychainStore::loadSecret(*env_.secrets, LocalServerSetup::kTdsPasswordAccount);
  if (adminToken.isEmpty()) {
    setStatusMessage(QStringLiteral("System daemon restart requires the local admin token"));
    return;
  }
  setStatusMessage(QStringLiteral("Requesting system daemon restart..."));

  // A wildcard bind address is not one to connect to: the daemon is local.
  QString host = trimWhiteSpace(config.effectiveBindHost());
  if (host == QLatin1String("0.0.0.0") || host == QLatin1String("::"))
    host = QStringLiteral("127.0.0.1");
  const auto port =
      static_cast<quint16>(std::clamp<qint64>(static_cast<qint64>(config.tdsPort) + 1, 0, 65535));
  auto optional = [](const QString& s) {
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
  };
  NetworkLayer* client =
      env_.wireClient(host, port, config.tdsUsername, optional(password), optional(adminToken))
          .release();
  client->setParent(this);

  auto finish = [this, client](const std::optional<QString>& failure) {
    client->disconnect();
    client->deleteLater();
    if (failure) {
      setStatusMessage(QStringLiteral("System daemon restart failed: ") + *failure);
      return;
    }
    setStatusMessage(QStringLiteral("System daemon restart requested"));
    QTimer::singleShot(env_.refreshDelay, this, [self = QPointer<ServerManager>(this)] {
      if (self) self->refreshStatus();
    });
  };
  client->connect(this, [client, finish, this](Result<void, NetError> connected) {
    if (!connected.ok()) return finish(connected.error().text());
    client->executeAdmin(QStringLiteral(".admin.restart"), this,
                         [finish](Result<WireResponse, NetError> reply) {
                           if (!reply.ok()) return finish(reply.error().text());
                           if (reply->error) return finish(*reply->error);
                           finish(std::nullopt);
                         });
  });
}

int ServerManager::runLaunchctl(const QStringList& arguments, QByteArray* output) {
  QProcess process;
  process.setProgram(env_.launcherPath);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  if (!output) process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start();
  if (!process.waitForStarted(-1)) return -1;
  process.waitForFinished(-1);
  if (output) *output = process.readAllStandardOutput();
  if (process.exitStatus() != QProcess::NormalExit) return -1;
  return process.exitCode();
}

void ServerManager::setInstalled(bool value) {
  if (isInstalled_ == value) return;
  isInstalled_ = value;
  emit isInstalledChanged();
}

void ServerManager::setRunning(bool value) {
  if (isRunning_ == value) return;
  isRunning_ = value;
  emit isRunningChanged();
}

void ServerManager::setSystemDaemon(bool value) {
  if (isSystemDaemon_ == value) return;
  isSystemDaemon_ = value;
  emit isSystemDaemonChanged();
}

void ServerManager::setStatusMessage(const QString& value) {
  if (statusMessage_ == value) return;
  statusMessage_ = value;
  emit statusMessageChanged();
}

void ServerManager::setStartFailure(const std::optional<QString>& value) {
  if (startFailure_ == value) return;
  startFailure_ = value;
  emit startFailureChanged();
}

void ServerManager::setStarting(bool value) {
  if (isStarting_ == value) return;
  isStarting_ = value;
  emit isStartingChanged();
}

void ServerManager::setLastRefresh(const QDateTime& value) {
  if (lastRefresh_ == value) return;
  lastRefresh_ = value;
  emit lastRefreshChanged();
}

}  // namespace marlix::app
