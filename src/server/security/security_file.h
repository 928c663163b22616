// Crash-safe replacement of the security files in the data root (users.json
// and its siblings), which many session threads may save at once. Each file
// has one process-wide mutex; a save writes a uniquely named temporary file
// with mode 0600, syncs it, renames it over the file and syncs the directory,
// so readers see the old or the new content, never a mix.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "common/result.h"

namespace marlix::server {

// The mutex of one security file. Hold it from taking the copy of the
// in-memory state to the end of replace_security_file, so the file that the
// last save leaves is never older than the state it copied.
std::unique_lock<std::mutex> lock_security_file(const std::filesystem::path& path);

// Replaces `path` by `bytes`. Errors read "<what> write: {}" (temporary file)
// or "<what> rename: {}" (rename and the directory sync after it); on
// failure the file keeps its previous content (or stays absent) and no
// temporary file is left behind. The caller holds the file's lock.
Status replace_security_file(const std::filesystem::path& path, std::string_view bytes,
                             std::string_view what);

}  // namespace marlix::server
