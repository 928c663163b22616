// The app's record of the server it runs on this machine, kept in
// "server-config.json" in the app folder, and the settings of an installed
// system daemon read back from its property list. Plain values; save() and
// the loads are synchronous file operations.
#pragma once

#include "app/core/clock.h"
#include "app/core/result.h"
#include "app/services/local_service_mode.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace marlix::app {

struct InstalledDaemonConfiguration;

struct LocalServerConfig {
  QString databaseName = QStringLiteral("default");
  int tdsPort = 1433;                          // the JSON wire port is one more
  QString host = QStringLiteral("127.0.0.1");  // where the app connects
  std::optional<QString> bindHost;             // where the server listens
  QString tdsUsername = QStringLiteral("sa");
  QString dataRoot;
  LocalServiceMode serviceMode = LocalServiceMode::userAgent;
  QDateTime configuredAt;  // UTC, millisecond precision in the file

  // The defaults: data root in the app folder, configured now.
  static LocalServerConfig makeDefault(const Clock& clock = systemClock());

  // `bindHost` exactly as stored when it holds more than white space, else
  // "127.0.0.1".
  QString effectiveBindHost() const;

  // Writes "server-config.json" in the app folder, creating the folder;
  // atomic, so a failed save leaves the old file whole. Refuses a port the
  // file could not be read back with. A file there that does not read is
  // kept beside as "server-config.json.damaged" first; when that fails,
  // nothing is written.
  Result<void> save() const;

  // The file's JSON: indented, keys sorted, no "bindHost" when absent,
  // "configuredAt" in seconds since 2001-01-01 00:00:00 UTC.
  QByteArray encode() const;
  // Reads the file's JSON: every key but "bindHost" required, each of its
  // type, a known "serviceMode" and a port from 1 to 65534.
  static Result<LocalServerConfig> decode(const QByteArray& json);
  // Reads and decodes "server-config.json" from the app folder.
  static Result<LocalServerConfig> load();
  // Why the file there cannot be read; none when it reads or is missing.
  static std::optional<QString> damage();
  static QString filePath();

  // The installed system daemon's settings, or none when its property list
  // is missing or unusable.
  static std::optional<InstalledDaemonConfiguration> loadInstalledDaemon(
      const Clock& clock = systemClock());
  static QString installedDaemonPlistURL();

  bool operator==(const LocalServerConfig&) const = default;
};

// An installed daemon's record and the three secrets it was given.
struct InstalledDaemonConfiguration {
  LocalServerConfig config;
  QString wireToken;
  QString adminToken;  // empty when the daemon has none
  QString tdsPassword;

  // Builds the configuration from a property list's bytes (XML or binary),
  // or none when anything required is missing or mistyped.
  static std::optional<InstalledDaemonConfiguration> fromPropertyList(const QByteArray& bytes,
                                                                      const Clock& clock);

  bool operator==(const InstalledDaemonConfiguration&) const = default;
};

}  // namespace marlix::app
