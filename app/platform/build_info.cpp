/*
 * Reports the running program's version and build from compile-time macros, and finds the bundled
 * server beside the program.
 */
#include "app/platform/build_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace marlix::app {

QString AppBuildInfo::version() const { return QStringLiteral(MARLIX_APP_VERSION); }

QString AppBuildInfo::build() const { return QStringLiteral(MARLIX_APP_BUILD); }

QString AppBuildInfo::programFolder() const {
  // An empty folder given to the constructor means the running program's own folder.
  return folder_.isEmpty() ? QCoreApplication::applicationDirPath() : folder_;
}

std::optional<QString> AppBuildInfo::bundledServerPath() const {
  const QFileInfo server(QDir(programFolder()).filePath(QStringLiteral("MarlixSQL_Server")));
  if (server.isFile() && server.isExecutable()) return server.absoluteFilePath();
  return std::nullopt;
}

}  // namespace marlix::app
