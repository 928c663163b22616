// The release record of the update feed: the newest release of the desktop
// application (a disk image) and of the server (an installer package). Per
// package members ("app", "server") win over the top-level fallbacks. Plain
// values; reading checks types, validate() checks what the manager needs.
// Only builds decide what is newer; versions are shown, never compared.
#pragma once

#include "app/core/result.h"
#include "app/services/update_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace marlix::app {

// The top-level digests of both packages.
struct UpdateChecksums {
  QString dmg;
  QString pkg;

  static Result<UpdateChecksums> fromJson(const QJsonObject& object,
                                          const QString& path = QString());
  QJsonObject toJson() const;
  bool operator==(const UpdateChecksums&) const = default;
};

// One package of a release.
struct UpdateFeedArtifact {
  QString version;
  qint64 build = 0;
  QUrl url;
  QString sha256;
  std::optional<QString> filename;  // present even when empty

  static Result<UpdateFeedArtifact> fromJson(const QJsonObject& object,
                                             const QString& path = QString());
  QJsonObject toJson() const;
  bool operator==(const UpdateFeedArtifact&) const = default;
};

struct MarlixUpdate {
  QString version;
  qint64 build = 0;
  QString channel;
  QDateTime publishedAt;
  QString minimumMacOS;
  std::optional<QUrl> dmgURL;
  std::optional<QUrl> pkgURL;
  QUrl releaseNotesURL;
  std::optional<UpdateChecksums> sha256;
  std::optional<UpdateFeedArtifact> app;
  std::optional<UpdateFeedArtifact> server;

  // Reads one record from JSON text; unknown keys are ignored.
  static Result<MarlixUpdate> fromJson(const QByteArray& json);
  static Result<MarlixUpdate> fromJson(const QJsonObject& object);
  // The same keys in member order, absent members left out.
  QJsonObject toJson() const;

  std::optional<QUrl> appURL() const;
  std::optional<QUrl> serverURL() const;
  QString appFilename() const;
  QString serverFilename() const;

  qint64 appBuild() const { return app ? app->build : build; }
  QString appVersion() const { return app ? app->version : version; }
  qint64 serverBuild() const { return server ? server->build : build; }
  QString serverVersion() const { return server ? server->version : version; }

  // Both URLs present and both digests 64 hexadecimal digits; the first
  // failure in that order.
  Result<void, UpdateError> validate() const;
  static Result<void, UpdateError> validateSHA256(const QString& digest, const QString& label);

  bool isAvailable(qint64 currentBuild, std::optional<qint64> installedServerBuild) const;
  QString availableSummary(qint64 currentBuild, std::optional<qint64> installedServerBuild) const;

  bool operator==(const MarlixUpdate&) const = default;
};

}  // namespace marlix::app
