// Syncing a file or a folder to stable storage by its path. A folder is
// synced for the entries in it (names made, renamed or removed), a file for
// its bytes: what a power cut may no longer take back once this returns.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace marlix {

// Opens `path` read-only (a file or a folder, symbolic links not followed
// at the last step) and fsyncs it, retrying an interrupted sync. The error
// names the path and the failed call.
Status sync_path(const std::filesystem::path& path);

}  // namespace marlix
