// Files and folders that only the server's own user may read: the data root,
// the database folders and everything written in them. Folders the server
// creates get mode 0700 and files 0600 exactly, whatever the process umask;
// an existing folder that others can read or write is tightened, or refused
// when that cannot be done for good.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <system_error>

#include "common/result.h"

namespace marlix {

inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// open(2) for the server's own files: with O_CREAT in `flags` a missing file
// is created with mode 0600 exactly; an existing file keeps its mode.
// Returns the descriptor, or -1 with errno set.
int open_private(const char* path, int flags);

// Creates `dir` with mode 0700 exactly when it is missing; missing folders
// above it are made 0755 before the umask, as for any parent path. An
// existing directory is left as it is.
std::error_code create_private_directories(const std::filesystem::path& dir);

// Makes the existing folder `dir` 0700 and every regular file directly in it
// 0600 when other users can read, write or enter them, writing one line per
// change to `notices`. Fails, naming the path and what is wrong, when such an
// entry belongs to another user (its owner could open it up again at any
// time, and root's chmod would not stop that) or its mode cannot be changed.
// Symbolic links inside `dir` are left alone; `dir` itself may be one.
Status secure_private_folder(const std::filesystem::path& dir, std::ostream& notices);

}  // namespace marlix
