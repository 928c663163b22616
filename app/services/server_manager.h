// ServerManager: the local database server as a service of the user's
// service launcher. It writes the launch agent that runs the server carried
// beside the app, loads, unloads and queries it through the launcher
// program, recognises a system daemon put in place by the server's package
// (only observed, and asked over the wire to restart), and publishes what it
// found in observable fields. A service the launcher keeps loaded while its
// server cannot start (its port is taken, its data cannot be opened) is not
// running: the server's own last line from its error log is the status.
// After every load the manager watches the server's logs until its start
// is settled (listening, failed or a bounded wait); between starts, while
// the per-user agent is installed, it looks at the logs at a steady pace and
// refreshes when they grew or the server process the launcher named is gone,
// so the fields follow a server that the launcher started again (the port it
// could not bind is free now, or a running server ended and its restart
// fails) and one that was killed within one pace. A loaded service whose
// launcher names no running process is not running. Main thread only;
// nothing throws: every outcome ends in the fields. Setting a field to the
// value it holds emits nothing.
#pragma once

#include <sys/types.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/clock.h"
#include "app/core/random_source.h"
#include "app/platform/build_info.h"
#include "app/platform/secret_store.h"
#include "app/services/local_server_config.h"
#include "app/services/server_log.h"

class QTimer;

namespace marlix::app {

class NetworkLayer;

class ServerManager : public QObject {
  Q_OBJECT
 public:
  static inline const QString installedPlistLabel = QStringLiteral("com.marlixsql.server");
  static inline const QString bundledPlistLabel = QStringLiteral("com.marlixsql.server.bundled");

  // Makes the wire client of a daemon restart (host, wire port, user name,
  // password, admin token); the manager owns what it returns.
  using WireClientFactory = std::function<std::unique_ptr<NetworkLayer>(
      const QString&, quint16, const QString&, const std::optional<QString>&,
      const std::optional<QString>&)>;

  // What the manager needs of its surroundings; tests give their own.
  struct Environment {
    QString launcherPath;                    // the service launcher program
    std::shared_ptr<const BuildInfo> build;  // where the bundled server is
    std::shared_ptr<SecretStore> secrets;    // the local server's three secrets
    WireClientFactory wireClient;            // none: a plain NetworkLayer
    const Clock* clock = &systemClock();
    RandomSource* random = &systemRandomSource();
    std::chrono::milliseconds refreshDelay{2000};  // after a daemon restart request
    // How often, and how long at most, a fresh start is watched in the logs.
    std::chrono::milliseconds startPoll{100};
    std::chrono::milliseconds startWait{20000};
    // How often the logs and the server process of an installed agent are
    // looked at between starts.
    std::chrono::milliseconds statusPoll{1000};

    // The running app's: marlix-launchctl and the server beside the
    // program, the keychain store.
    static Environment forApplication();
  };

  // The one instance of the app, made on first use (needs the Qt
  // application object, which then owns it).
  static ServerManager& shared();

  // Runs refreshStatus() once.
  explicit ServerManager(Environment environment, QObject* parent = nullptr);
  ~ServerManager() override;

  bool isInstalled() const { return isInstalled_; }
  bool isRunning() const { return isRunning_; }
  bool isSystemDaemon() const { return isSystemDaemon_; }
  const QString& statusMessage() const { return statusMessage_; }
  const std::optional<QDateTime>& lastRefresh() const { return lastRefresh_; }
  // The server's own message when the loaded agent's server could not start.
  // The launcher keeps starting it again (the agent keeps it alive) until it
  // is stopped.
  const std::optional<QString>& startFailure() const { return startFailure_; }
  // True from a load until the server's start is settled.
  bool isStarting() const { return isStarting_; }

  // Locations; the active service is chosen afresh from the file system on
  // every call.
  static QString daemonPlistURL();
  static QString installedPlistURL();
  static QString bundledPlistURL();
  static QString logFolder();
  std::optional<QString> embeddedServerURL() const;
  static QString activePlistURL();
  static QString activeLabel();
  static QString activeLaunchctlDomain();

  void refreshStatus();
  // Starts the active service; with nothing installed, installs the agent
  // for the saved configuration or, without one, for a generated one saved
  // as first-run setup saves it.
  void start();
  void stop();
  void restart();
  // Installs and starts an agent for that database and port with the
  // defaults and fresh credentials, saved first as first-run setup does.
  void installAndStartIfNeeded(const QString& dbName, int port);
  // Writes the agent for that configuration unless an equal one is in
  // place, and starts it.
  void installAndStartIfNeeded(const LocalServerConfig& configuration, const QString& wireToken,
                               const QString& adminToken, const QString& tdsPassword);

 signals:
  void isInstalledChanged();
  void isRunningChanged();
  void isSystemDaemonChanged();
  void statusMessageChanged();
  void lastRefreshChanged();
  void startFailureChanged();
  void isStartingChanged();

 private:
  // The full install; false when it ended in a failure text that a
  // following refresh must not replace.
  bool install(const LocalServerConfig& configuration, const QString& wireToken,
               const QString& adminToken, const QString& tdsPassword);
  bool installGenerated(const QString& dbName, int port);
  void restartSystemDaemonThroughAdminAPI();
  // Runs the launcher to its end; its output goes to `output` when given,
  // else it is discarded. -1 when it cannot be started or does not exit
  // normally.
  int runLaunchctl(const QStringList& arguments, QByteArray* output = nullptr);
  // Loads the agent's list and watches the start it causes; the launcher's status.
  int loadAndWatch(const QString& plist);
  void pollStart();
  // Runs the steady look at the logs exactly while an agent is installed
  // and no start is watched.
  void updateStatusWatch();
  void pollStatus();

  void setInstalled(bool value);
  void setRunning(bool value);
  void setSystemDaemon(bool value);
  void setStatusMessage(const QString& value);
  void setLastRefresh(const QDateTime& value);
  void setStartFailure(const std::optional<QString>& value);
  void setStarting(bool value);

  Environment env_;
  bool isInstalled_ = false;
  bool isRunning_ = false;
  bool isSystemDaemon_ = false;
  QString statusMessage_ = QStringLiteral("Checking server...");
  std::optional<QDateTime> lastRefresh_;
  std::optional<QString> startFailure_;
  bool isStarting_ = false;
  // The watch of a start: from where the logs ended before the load.
  QTimer* startWatch_ = nullptr;  // child
  ServerLog::Offsets watchFrom_;
  qint64 watchUntilMs_ = 0;  // on the clock's monotonic time
  // The steady look between starts: where the logs ended at the last one.
  QTimer* statusWatch_ = nullptr;  // child
  ServerLog::Offsets statusSeen_;
  // What the launcher said at the last refresh: the job is loaded, and the
  // id of its running server when it named one.
  bool isLoaded_ = false;
  std::optional<pid_t> serverPid_;
};

}  // namespace marlix::app
