/*
 * Reads the tail of each server log from an offset and judges the latest start: a listening line
 * after the last banner in the output log means listening, otherwise a last error-log line
 * beginning "Failed to " means failed, otherwise unknown.
 */
#include "app/services/server_log.h"

#include <QFile>
#include <QFileInfo>

namespace marlix::app {

namespace {

// More than any one start writes; older bytes cannot change the outcome.
constexpr qint64 kTail = 64 * 1024;

QString textFrom(const QString& path, qint64 from) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const qint64 size = file.size();
  // A file that shrank (rotated or cut) is read from its start.
  qint64 start = from <= size ? from : 0;
  // Reading from 10 in a 200000-byte file starts at 134464 (200000 − 65536), while in a 1000-byte
  // file it stays at 10.
  start = std::max(start, size - kTail);
  if (!file.seek(start)) return QString();
  return QString::fromUtf8(file.readAll());
}

}  // namespace

ServerLog::Offsets ServerLog::ends() const {
  return {QFileInfo(folder_ + QStringLiteral("/server.log")).size(),
          QFileInfo(folder_ + QStringLiteral("/server_error.log")).size()};
}

ServerLog::Outcome ServerLog::latestStart(Offsets from) const {
  const QString output = textFrom(folder_ + QStringLiteral("/server.log"), from.output);
  // With no banner this is -1, so the search below covers the whole tail.
  const qsizetype banner = output.lastIndexOf(QStringLiteral("Starting MarlixSQL Server..."));
  if (output.indexOf(QStringLiteral(" listening on "), std::max<qsizetype>(banner, 0)) >= 0)
    return {Outcome::Kind::listening, QString()};
  const QString errors = textFrom(folder_ + QStringLiteral("/server_error.log"), from.errors);
  const QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (!lines.isEmpty() && lines.last().startsWith(QStringLiteral("Failed to ")))
    return {Outcome::Kind::failed, lines.last().trimmed()};
  return {};
}

}  // namespace marlix::app
