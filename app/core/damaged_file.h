// keepDamagedCopy: before a file that could not be read whole is replaced,
// its bytes are kept beside it as "<name>.damaged" (or "<name>.damaged.N"
// when that name holds other bytes), so what the user had is never lost
// without a copy. Keeping the same bytes twice reuses the first copy.
#pragma once

#include "app/core/result.h"

#include <QString>

namespace marlix::app {

// The copy's path, or the reason no copy could be made (then the caller must
// not replace the file). A missing file needs no copy: the empty text.
Result<QString> keepDamagedCopy(const QString& path);

}  // namespace marlix::app
