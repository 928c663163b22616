/*
 * Reads back an installed daemon's configuration from its property list, reversing what
 * AgentPropertyList::text writes. It needs a dictionary at the top and at least three text program
 * arguments, with a port inside the configuration file's range. It also needs a dictionary of
 * string environment variables that holds the data root, wire token and TDS password. Any other
 * shape yields no configuration. Optional variables fall back to defaults.
 */
#include "app/services/local_server_config.h"

#include "app/core/strict_int.h"
#include "app/services/property_list.h"

#include <QVariantList>
#include <QVariantMap>

namespace marlix::app {

namespace {

// A list whose every element is text, else none.
std::optional<QStringList> textList(const QVariant& v) {
  // A single non-text element rejects the whole list rather than skipping that element.
  if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
  QStringList out;
  for (const QVariant& e : v.toList()) {
    if (e.typeId() != QMetaType::QString) return std::nullopt;
    out.append(e.toString());
  }
  return out;
}

}  // namespace

std::optional<InstalledDaemonConfiguration> InstalledDaemonConfiguration::fromPropertyList(
    const QByteArray& bytes, const Clock& clock) {
  auto top = PropertyList::read(bytes);
  if (!top || top->typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap plist = top->toMap();

  auto arguments = textList(plist.value(QStringLiteral("ProgramArguments")));
  // Index 0 is the program path and is not kept. Index 1 is the database name and index 2 is the
  // port, as written by AgentPropertyList::text.
  if (!arguments || arguments->size() < 3) return std::nullopt;
  auto port = parseStrictInt64(arguments->at(2));
  // A port the configuration file could not be read back with is refused
  // here already, so adopting the daemon never writes an unreadable file.
  if (!port || *port < 1 || *port > 65534) return std::nullopt;

  const QVariant envValue = plist.value(QStringLiteral("EnvironmentVariables"));
  if (envValue.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap env = envValue.toMap();
  // Requiring every value to be a string means the toString calls below never convert some other
  // type.
  for (const QVariant& v : env)
    if (v.typeId() != QMetaType::QString) return std::nullopt;
  auto variable = [&env](const char* name) -> std::optional<QString> {
    auto it = env.constFind(QLatin1String(name));
    if (it == env.constEnd()) return std::nullopt;
    return it->toString();
  };

  auto dataRoot = variable("MARLIXSQL_DATA_ROOT");
  auto wireToken = variable("MARLIXSQL_WIRE_TOKEN");
  auto tdsPassword = variable("MARLIXSQL_TDS_PASSWORD");
  if (!dataRoot || !wireToken || !tdsPassword) return std::nullopt;

  InstalledDaemonConfiguration out;
  LocalServerConfig& c = out.config;
  c.databaseName = arguments->at(1);
  c.tdsPort = static_cast<int>(*port);
  c.host = variable("MARLIXSQL_ADVERTISED_HOST").value_or(QStringLiteral("127.0.0.1"));
  c.bindHost = variable("MARLIXSQL_BIND_HOST");
  c.tdsUsername = variable("MARLIXSQL_TDS_USER").value_or(QStringLiteral("sa"));
  c.dataRoot = *dataRoot;
  c.serviceMode = LocalServiceMode::systemDaemon;
  // The plist holds no date, so the time of reading becomes the configuration time.
  c.configuredAt = clock.now().toUTC();
  out.wireToken = *wireToken;
  out.adminToken = variable("MARLIXSQL_ADMIN_TOKEN").value_or(QString());
  out.tdsPassword = *tdsPassword;
  return out;
}

}  // namespace marlix::app
