// The stamp the server's installer package leaves on the machine,
// "install-version.json" under the system's Application Support folder
// (Paths::installStamp). The application only reads it; any failure means
// no server is installed.
#pragma once

#include "app/core/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace marlix::app {

struct ServerInstallMetadata {
  QString version;
  qint64 build = 0;
  std::optional<QDateTime> installedAt;

  static QString installedMetadataURL();
  static Result<ServerInstallMetadata> fromJson(const QByteArray& json);
  QJsonObject toJson() const;
  // The stamp at installedMetadataURL(), or none on any failure.
  static std::optional<ServerInstallMetadata> loadInstalled();

  bool operator==(const ServerInstallMetadata&) const = default;
};

}  // namespace marlix::app
