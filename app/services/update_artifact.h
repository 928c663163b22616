// UpdateArtifact: which package of a release is meant, with its download
// URL and expected digest taken from a record.
#pragma once

#include "app/core/result.h"
#include "app/services/marlix_update.h"
#include "app/services/update_error.h"

#include <QString>
#include <QUrl>

namespace marlix::app {

enum class UpdateArtifact { app, server };

// invalidFeed "App update URL is missing." / "Server package URL is missing."
Result<QUrl, UpdateError> artifactURL(UpdateArtifact artifact, const MarlixUpdate& update);
// The digest as stored, untrimmed; empty when the record has none.
QString artifactSHA256(UpdateArtifact artifact, const MarlixUpdate& update);
// The local file name of the package (appFilename / serverFilename).
QString artifactFilename(UpdateArtifact artifact, const MarlixUpdate& update);
// "app update" or "server package": the operation in errors and the status line.
QString artifactOperation(UpdateArtifact artifact);

}  // namespace marlix::app
