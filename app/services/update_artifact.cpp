/*
 * Maps an UpdateArtifact to the matching fields of a release record, so the download code can
 * treat the app and the server package alike.
 */
#include "app/services/update_artifact.h"

namespace marlix::app {

Result<QUrl, UpdateError> artifactURL(UpdateArtifact artifact, const MarlixUpdate& update) {
  const bool app = artifact == UpdateArtifact::app;
  // Each record accessor yields an optional URL, and an empty one becomes an invalidFeed error
  // instead of an empty address.
  const std::optional<QUrl> url = app ? update.appURL() : update.serverURL();
  if (!url)
    return err(UpdateError::invalidFeed(app ? QStringLiteral("App update URL is missing.")
                                            : QStringLiteral("Server package URL is missing.")));
  return *url;
}

QString artifactSHA256(UpdateArtifact artifact, const MarlixUpdate& update) {
  if (artifact == UpdateArtifact::app) {
    // The per-package digest wins; the shared sha256 block's dmg or pkg entry is the fallback.
    // With neither, the empty string fails later in verifySHA256 as a missing digest.
    if (update.app) return update.app->sha256;
    return update.sha256 ? update.sha256->dmg : QString();
  }
  if (update.server) return update.server->sha256;
  return update.sha256 ? update.sha256->pkg : QString();
}

QString artifactFilename(UpdateArtifact artifact, const MarlixUpdate& update) {
  return artifact == UpdateArtifact::app ? update.appFilename() : update.serverFilename();
}

QString artifactOperation(UpdateArtifact artifact) {
  return artifact == UpdateArtifact::app ? QStringLiteral("app update")
                                         : QStringLiteral("server package");
}

}  // namespace marlix::app
