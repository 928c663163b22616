/*
 * Converts the installer's stamp between JSON and fields: version text, build integer and an
 * optional installation date; loadInstalled reads it from installedMetadataURL() and folds an
 * unopenable file or a malformed stamp into none.
 */
#include "app/services/server_install_metadata.h"

#include "app/core/iso8601.h"
#include "app/platform/paths.h"
#include "app/services/json_fields.h"

#include <QFile>

namespace marlix::app {

QString ServerInstallMetadata::installedMetadataURL() { return Paths::installStamp(); }

Result<ServerInstallMetadata> ServerInstallMetadata::fromJson(const QByteArray& json) {
  auto object = JsonFields::parseObject(json);
  if (!object) return err(object.error());
  JsonFields f(*object, QString());
  ServerInstallMetadata m;
  // The first missing or mistyped field stops the parse, and f.error() gives its reason.
  if (!f.text("version", &m.version) || !f.integer("build", &m.build) ||
      !f.optionalDate("installed_at", &m.installedAt))
    return err(f.error());
  return m;
}

QJsonObject ServerInstallMetadata::toJson() const {
  QJsonObject o{{"version", version}, {"build", build}};
  // installed_at is left out when unset, which optionalDate reads back as none.
  if (installedAt) o.insert(QStringLiteral("installed_at"), formatIso8601DateTime(*installedAt));
  return o;
}

std::optional<ServerInstallMetadata> ServerInstallMetadata::loadInstalled() {
  QFile file(installedMetadataURL());
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  auto stamp = fromJson(file.readAll());
  if (!stamp) return std::nullopt;
  return *stamp;
}

}  // namespace marlix::app
