/*
 * Stores the local server's settings as indented JSON in the app folder and reads them back with a
 * message for each bad member. decode checks every member's presence, type and range, and encode
 * writes the same keys. save refuses a port outside the range, and it keeps a copy of a damaged
 * existing file before overwriting it. The file stores dates as seconds from a fixed reference
 * epoch. loadInstalledDaemon reads the installed daemon's property list instead of this file.
 */
#include "app/services/local_server_config.h"

#include "app/core/damaged_file.h"
#include "app/core/json_problem.h"
#include "app/core/white_space.h"
#include "app/core/whole_file.h"
#include "app/platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace marlix::app {

namespace {

// Dates in the file count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceEpochMs = 978307200000;
constexpr int kMinPort = 1;
// Example: port 65534 puts the wire port at 65535. Port 65535 would push the wire port out of
// range, so decode and save both refuse it.
constexpr int kMaxPort = 65534;  // the wire port, one more, must exist too

const QString kFileName = QStringLiteral("server-config.json");

QString portRangeError() {
  return QStringLiteral("server-config.json: \"tdsPort\" must be from %1 to %2")
      .arg(kMinPort)
      .arg(kMaxPort);
}

QString missingKey(const QString& key) {
  return QStringLiteral("server-config.json: missing key \"%1\"").arg(key);
}

QString wrongType(const QString& key, const char* expected) {
  return QStringLiteral("server-config.json: \"%1\" must be %2").arg(key, QLatin1String(expected));
}

// A required string member.
Result<QString> stringMember(const QJsonObject& o, const QString& key) {
  auto it = o.constFind(key);
  if (it == o.constEnd()) return err(missingKey(key));
  if (!it->isString()) return err(wrongType(key, "a string"));
  return it->toString();
}

}  // namespace

// A default has a data root under the app folder and is stamped with the current time. Every other
// field keeps the value declared in the header.
LocalServerConfig LocalServerConfig::makeDefault(const Clock& clock) {
  LocalServerConfig config;
  config.dataRoot = Paths::appFolder();
  config.configuredAt = clock.now().toUTC();
  return config;
}

QString LocalServerConfig::effectiveBindHost() const {
  if (bindHost && !trimWhiteSpace(*bindHost).isEmpty()) return *bindHost;
  return QStringLiteral("127.0.0.1");
}

QString LocalServerConfig::filePath() { return Paths::appFolder() + QLatin1Char('/') + kFileName; }

QString LocalServerConfig::installedDaemonPlistURL() { return Paths::installedDaemonPlist(); }

QByteArray LocalServerConfig::encode() const {
  // Sorted keys and fixed indentation mean equal settings always encode to equal bytes. A missing
  // bindHost is omitted rather than written as null.
  QJsonObject o;  // QJsonObject keeps its keys sorted
  o.insert(QStringLiteral("databaseName"), databaseName);
  o.insert(QStringLiteral("tdsPort"), tdsPort);
  o.insert(QStringLiteral("host"), host);
  if (bindHost) o.insert(QStringLiteral("bindHost"), *bindHost);
  o.insert(QStringLiteral("tdsUsername"), tdsUsername);
  o.insert(QStringLiteral("dataRoot"), dataRoot);
  o.insert(QStringLiteral("serviceMode"), rawValue(serviceMode));
  // Example: a time one minute after the reference epoch gives 60000 ms, which is stored as 60.0
  // seconds.
  const qint64 ms = configuredAt.toMSecsSinceEpoch() - kReferenceEpochMs;
  o.insert(QStringLiteral("configuredAt"), static_cast<double>(ms) / 1000.0);
  return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

Result<LocalServerConfig> LocalServerConfig::decode(const QByteArray& json) {
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError)
    return err(QStringLiteral("server-config.json: the file is not valid JSON: ") +
               jsonProblem(parseError, json));
  if (!doc.isObject()) return err(QStringLiteral("server-config.json: not a JSON object"));
  const QJsonObject o = doc.object();
  LocalServerConfig c;

  auto databaseName = stringMember(o, QStringLiteral("databaseName"));
  if (!databaseName) return err(databaseName.error());
  c.databaseName = *databaseName;

  auto port = o.constFind(QStringLiteral("tdsPort"));
  if (port == o.constEnd()) return err(missingKey(QStringLiteral("tdsPort")));
  // A value that is not a number reads as NaN, which fails the whole-number test as well. Example:
  // 1433.5 is "not an integer", while 0 and 65535 fail the range check.
  const double portNumber = port->toDouble(std::nan(""));
  if (!port->isDouble() || std::floor(portNumber) != portNumber)
    return err(wrongType(QStringLiteral("tdsPort"), "an integer"));
  if (portNumber < kMinPort || portNumber > kMaxPort) return err(portRangeError());
  c.tdsPort = static_cast<int>(portNumber);

  auto host = stringMember(o, QStringLiteral("host"));
  if (!host) return err(host.error());
  c.host = *host;

  auto bindHost = o.constFind(QStringLiteral("bindHost"));
  // A null bindHost counts as unset, just like a missing one.
  if (bindHost != o.constEnd() && !bindHost->isNull()) {
    if (!bindHost->isString()) return err(wrongType(QStringLiteral("bindHost"), "a string"));
    c.bindHost = bindHost->toString();
  }

  auto user = stringMember(o, QStringLiteral("tdsUsername"));
  if (!user) return err(user.error());
  c.tdsUsername = *user;

  auto dataRoot = stringMember(o, QStringLiteral("dataRoot"));
  if (!dataRoot) return err(dataRoot.error());
  c.dataRoot = *dataRoot;

  auto mode = stringMember(o, QStringLiteral("serviceMode"));
  if (!mode) return err(mode.error());
  auto parsedMode = localServiceModeFromRaw(*mode);
  if (!parsedMode)
    return err(
        QStringLiteral("server-config.json: unknown \"serviceMode\" value \"%1\"").arg(*mode));
  c.serviceMode = *parsedMode;

  auto at = o.constFind(QStringLiteral("configuredAt"));
  if (at == o.constEnd()) return err(missingKey(QStringLiteral("configuredAt")));
  // Beyond a few million years the date would not survive the conversion.
  const double seconds = at->toDouble(std::nan(""));
  // The negated comparison also rejects NaN, because any comparison with NaN is false.
  if (!at->isDouble() || !(std::fabs(seconds) < 1e14))
    return err(wrongType(QStringLiteral("configuredAt"), "a number of seconds"));
  c.configuredAt = QDateTime::fromMSecsSinceEpoch(
      kReferenceEpochMs + static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
  return c;
}

Result<LocalServerConfig> LocalServerConfig::load() {
  QFile file(filePath());
  if (!file.open(QIODevice::ReadOnly))
    return err(QStringLiteral("Could not read %1: %2").arg(file.fileName(), file.errorString()));
  return decode(file.readAll());
}

// A missing file is not damage. Only a file that exists but fails to read or decode returns its
// error.
std::optional<QString> LocalServerConfig::damage() {
  if (!QFileInfo::exists(filePath())) return std::nullopt;
  auto loaded = load();
  if (loaded) return std::nullopt;
  return loaded.error();
}

Result<void> LocalServerConfig::save() const {
  // The range check comes before any disk work, so an out-of-range port leaves the existing file
  // untouched.
  if (tdsPort < kMinPort || tdsPort > kMaxPort) return err(portRangeError());
  const QString folder = Paths::appFolder();
  if (!QDir().mkpath(folder))
    return err(QStringLiteral("Could not create the folder %1").arg(folder));
  // An unreadable existing file is copied aside before it is overwritten. If that copy cannot be
  // made, nothing is written.
  if (damage()) {
    auto kept = keepDamagedCopy(filePath());
    if (!kept) return err(QStringLiteral("server-config.json is damaged and ") + kept.error());
  }
  const QByteArray bytes = encode();
  auto written = writeWholeFile(filePath(), bytes);
  if (!written)
    return err(QStringLiteral("Could not write %1: %2").arg(filePath(), written.error().words()));
  return {};
}

std::optional<InstalledDaemonConfiguration> LocalServerConfig::loadInstalledDaemon(
    const Clock& clock) {
  QFile file(installedDaemonPlistURL());
  // A missing or unreadable plist means no daemon is installed, so the result is empty rather than
  // an error.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return InstalledDaemonConfiguration::fromPropertyList(file.readAll(), clock);
}

}  // namespace marlix::app
