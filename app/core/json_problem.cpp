/*
 * Reports a JSON parse error with its message and a byte position clamped to 1 through the data's
 * size.
 */
#include "app/core/json_problem.h"

#include <algorithm>

namespace marlix::app {

QString jsonProblem(const QJsonParseError& error, const QByteArray& data) {
  if (data.isEmpty()) return QStringLiteral("the file is empty");
  const qsizetype byte = std::clamp<qsizetype>(error.offset, 1, data.size());
  return QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(byte);
}

}  // namespace marlix::app
