// keepDamagedCopy: before a file that could not be read whole is replaced,
// its bytes are kept beside it as "<name>.damaged" (or "<name>.damaged.N"
// when that name holds other bytes), so what the user had is never lost
// without a copy. Keeping the same bytes twice reuses the first copy.
// damagedFileNote gives every such file the same words when it is told.
#pragma once

#include "app/core/result.h"

#include <QByteArray>
#include <QString>

namespace marlix::app {

// The copy's path, or the reason no copy could be made (then the caller must
// not replace the file). A missing file needs no copy: the empty text.
Result<QString> keepDamagedCopy(const QString& path);
// The same for bytes read from somewhere else (a settings value): they are
// kept as "<path>.damaged" (".N"); `path` itself is neither read nor made.
Result<QString> keepDamagedBytes(const QString& path, const QByteArray& bytes);

// "connections.json could not be read whole (why); it is kept as
// connections.json.damaged", or, when no copy could be made, "...; it stays
// in place until a copy of it can be kept: <reason>". `kept` is what
// keepDamagedCopy answered.
QString damagedFileNote(const QString& fileName, const QString& why, const Result<QString>& kept);

}  // namespace marlix::app
