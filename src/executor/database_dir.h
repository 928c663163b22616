// Where a database lives on disk, and the creation and removal of its
// directory. Database names become directory names, so a name is checked
// before any path is formed: no name can address the data root itself or a
// place outside it. Names match existing directories without regard to ASCII
// case (the file system may be case-sensitive; database names are not).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace marlix::executor {

// "invalid database name '{}'" for an empty name, one containing '/', '\',
// NUL or another control character (C0, DEL, C1), and for "." and "..".
Status validate_database_name(std::string_view name);

// The data root: MARLIXSQL_DATA_ROOT when set and valid UTF-8; otherwise
// <home>/Library/Application Support/MarlixSQL, where <home> is HOME when set
// and valid UTF-8, else the home directory of the current user in the
// password database. Read at every call; nothing is cached.
Result<std::string> data_root();

// The directory of database `name` under the data root: an existing entry
// whose name equals `name` without regard to ASCII case (an exact match
// preferred), otherwise `name` as written. The name must be valid.
Result<std::string> database_data_dir(std::string_view name);

// The same match under a given data root (the server engine's own root).
std::string database_dir_in(const std::string& root, std::string_view name);

}  // namespace marlix::executor
