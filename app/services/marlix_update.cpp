/*
 * Reads and writes the update feed's release record as JSON and derives what the updater needs
 * from it. fromJson checks each field's presence and type through JsonFields in a fixed order and
 * stops at the first failure, then reads the optional sha256, app and server objects under child
 * paths; toJson writes the same keys back. The build, version, URL and filename accessors prefer
 * the per-package app or server object and fall back to the top-level fields, and isAvailable(),
 * availableSummary() and the URL checks in validate() all go through them.
 */
#include "app/services/marlix_update.h"

#include "app/core/iso8601.h"
#include "app/core/white_space.h"
#include "app/services/json_fields.h"
#include "app/services/update_artifact.h"

#include <QJsonValue>

namespace marlix::app {

namespace {

QString dateText(const QDateTime& d) {
  // Milliseconds are written only when nonzero, so 12:00:00.250 keeps its ".250" while
  // 12:00:00.000 is written with no fraction.
  return formatIso8601DateTime(d, d.time().msec() ? IsoFraction::Milliseconds : IsoFraction::None);
}

// URLs are written in percent-encoded form.
QString urlText(const QUrl& u) { return u.toString(QUrl::FullyEncoded); }

}  // namespace

Result<UpdateChecksums> UpdateChecksums::fromJson(const QJsonObject& object, const QString& path) {
  JsonFields f(object, path);
  UpdateChecksums c;
  // Both digests are required text; the short-circuit stops at the first missing or mistyped one,
  // which f.error() then describes.
  if (!f.text("dmg", &c.dmg) || !f.text("pkg", &c.pkg)) return err(f.error());
  return c;
}

QJsonObject UpdateChecksums::toJson() const { return QJsonObject{{"dmg", dmg}, {"pkg", pkg}}; }

Result<UpdateFeedArtifact> UpdateFeedArtifact::fromJson(const QJsonObject& object,
                                                        const QString& path) {
  JsonFields f(object, path);
  UpdateFeedArtifact a;
  // The four required keys are tried in this order and the first failure ends reading; filename is
  // the only optional one.
  if (!f.text("version", &a.version) || !f.integer("build", &a.build) || !f.url("url", &a.url) ||
      !f.text("sha256", &a.sha256) || !f.optionalText("filename", &a.filename))
    return err(f.error());
  return a;
}

QJsonObject UpdateFeedArtifact::toJson() const {
  QJsonObject o{{"version", version}, {"build", build}, {"url", urlText(url)}, {"sha256", sha256}};
  // Presence, not content, decides: an empty filename is still written.
  if (filename) o.insert(QStringLiteral("filename"), *filename);
  return o;
}

Result<MarlixUpdate> MarlixUpdate::fromJson(const QByteArray& json) {
  // Text that does not parse as a JSON object fails before any field is looked at.
  auto object = JsonFields::parseObject(json);
  if (!object) return err(object.error());
  return fromJson(*object);
}

Result<MarlixUpdate> MarlixUpdate::fromJson(const QJsonObject& object) {
  JsonFields f(object, QString());
  MarlixUpdate u;
  std::optional<QJsonObject> sha, app, server;
  // Eleven reads run in this order and the || chain stops at the first failure, so only that
  // field's error is returned.
  if (!f.text("version", &u.version) || !f.integer("build", &u.build) ||
      !f.text("channel", &u.channel) || !f.date("published_at", &u.publishedAt) ||
      !f.text("minimum_macos", &u.minimumMacOS) || !f.optionalUrl("dmg_url", &u.dmgURL) ||
      !f.optionalUrl("pkg_url", &u.pkgURL) || !f.url("release_notes_url", &u.releaseNotesURL) ||
      !f.optionalObject("sha256", &sha) || !f.optionalObject("app", &app) ||
      !f.optionalObject("server", &server))
    return err(f.error());
  // Nested objects are read only after every top-level key has passed, each with a path naming its
  // key for its errors.
  if (sha) {
    auto c = UpdateChecksums::fromJson(*sha, f.childPath("sha256"));
    if (!c) return err(c.error());
    u.sha256 = *c;
  }
  if (app) {
    auto a = UpdateFeedArtifact::fromJson(*app, f.childPath("app"));
    if (!a) return err(a.error());
    u.app = *a;
  }
  if (server) {
    auto s = UpdateFeedArtifact::fromJson(*server, f.childPath("server"));
    if (!s) return err(s.error());
    u.server = *s;
  }
  return u;
}

QJsonObject MarlixUpdate::toJson() const {
  QJsonObject o{{"version", version},
                {"build", build},
                {"channel", channel},
                {"published_at", dateText(publishedAt)},
                {"minimum_macos", minimumMacOS}};
  if (dmgURL) o.insert(QStringLiteral("dmg_url"), urlText(*dmgURL));
  if (pkgURL) o.insert(QStringLiteral("pkg_url"), urlText(*pkgURL));
  o.insert(QStringLiteral("release_notes_url"), urlText(releaseNotesURL));
  if (sha256) o.insert(QStringLiteral("sha256"), sha256->toJson());
  if (app) o.insert(QStringLiteral("app"), app->toJson());
  if (server) o.insert(QStringLiteral("server"), server->toJson());
  return o;
}

// The app object's URL wins even when dmg_url is also present; with neither, the result is none.
std::optional<QUrl> MarlixUpdate::appURL() const {
  return app ? std::optional<QUrl>(app->url) : dmgURL;
}

std::optional<QUrl> MarlixUpdate::serverURL() const {
  return server ? std::optional<QUrl>(server->url) : pkgURL;
}

QString MarlixUpdate::appFilename() const {
  if (app && app->filename) return *app->filename;
  // The URL's last path segment, percent-decoded; a path ending in "Marlix%20App.dmg" gives
  // "Marlix App.dmg".
  if (dmgURL) return dmgURL->fileName(QUrl::FullyDecoded);
  // Last fallback: app version 2.1 and build 45 give "MarlixSQL-2.1-45.dmg".
  return QStringLiteral("MarlixSQL-") + appVersion() + QLatin1Char('-') +
         QString::number(appBuild()) + QStringLiteral(".dmg");
}

QString MarlixUpdate::serverFilename() const {
  if (server && server->filename) return *server->filename;
  if (pkgURL) return pkgURL->fileName(QUrl::FullyDecoded);
  // Unlike the app name, no build: version 2.1 gives "MarlixSQL-Server-2.1.pkg".
  return QStringLiteral("MarlixSQL-Server-") + serverVersion() + QStringLiteral(".pkg");
}

Result<void, UpdateError> MarlixUpdate::validate() const {
  // Checks run app URL, server URL, app digest, server digest, and the first failure is the one
  // returned.
  if (!appURL()) return err(UpdateError::invalidFeed(QStringLiteral("App update URL is missing.")));
  if (!serverURL())
    return err(UpdateError::invalidFeed(QStringLiteral("Server package URL is missing.")));
  // Digests come from artifactSHA256 for each package; the server digest is checked only after the
  // app digest passes.
  if (auto r = validateSHA256(artifactSHA256(UpdateArtifact::app, *this), QStringLiteral("app"));
      !r)
    return r;
  return validateSHA256(artifactSHA256(UpdateArtifact::server, *this), QStringLiteral("server"));
}

Result<void, UpdateError> MarlixUpdate::validateSHA256(const QString& digest,
                                                       const QString& label) {
  // Surrounding white space is ignored, so a digest with a trailing newline passes when the rest
  // is 64 hexadecimal digits in either case.
  const QString trimmed = trimWhiteSpace(digest);
  // The length test seeds valid and each character can only clear it; a 63-digit digest fails even
  // if every digit is hexadecimal.
  bool valid = trimmed.size() == 64;
  for (QChar c : trimmed) {
    const char16_t u = c.unicode();
    valid = valid && ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'));
  }
  if (!valid)
    return err(UpdateError::invalidFeed(QStringLiteral("The ") + label +
                                        QStringLiteral(" SHA-256 digest is missing or invalid.")));
  return {};
}

bool MarlixUpdate::isAvailable(qint64 currentBuild,
                               std::optional<qint64> installedServerBuild) const {
  // A newer app alone is enough: current build 10 against app build 12 gives true whatever the
  // server build is.
  if (currentBuild < appBuild()) return true;
  // No installed server counts as build 0, so any positive server build reports an update.
  return installedServerBuild.value_or(0) < serverBuild();
}

QString MarlixUpdate::availableSummary(qint64 currentBuild,
                                       std::optional<qint64> installedServerBuild) const {
  // Same tests in the same order as isAvailable, so when both packages are newer the summary names
  // the app.
  if (currentBuild < appBuild())
    return QStringLiteral("MarlixSQL ") + appVersion() + QStringLiteral(" build ") +
           QString::number(appBuild()) + QStringLiteral(" is available");
  if (installedServerBuild.value_or(0) < serverBuild())
    return QStringLiteral("Server package ") + serverVersion() + QStringLiteral(" build ") +
           QString::number(serverBuild()) + QStringLiteral(" is available");
  // Reached only when isAvailable would return false for the same arguments.
  return QStringLiteral("Update available");
}

}  // namespace marlix::app
