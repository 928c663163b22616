// readFileCapped: a file's bytes, read whole only when it is no larger than
// a cap, so a file that never ends (/dev/zero, a pipe kept open) or one far
// larger than any real one is refused after cap + 1 bytes instead of filling
// memory. Stateless.
#pragma once

#include <QByteArray>
#include <QString>

#include "app/core/result.h"

namespace marlix::app {

// The bytes of `path`; fails with "<path>: <reason>" when it cannot be read,
// and with "<path> is larger than <cap> bytes, far more than <what> holds"
// past the cap.
Result<QByteArray> readFileCapped(const QString& path, qint64 cap, const QString& what);

}  // namespace marlix::app
