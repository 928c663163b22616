// Where a database lives on disk, and the creation and removal of its
// directory. Database names become directory names, so a name is checked
// before any path is formed: no name can address the data root itself or a
// place outside it. Names match existing directories without regard to ASCII
// case (the file system may be case-sensitive; database names are not).
//
// A folder's creation and its removal are each durable before the call
// that makes them returns. A new database is made under a hidden name (one
// that no database name matches and that listings skip) and renamed into
// place once it is whole and synced; a removal first takes the folder out of
// the namespace in one rename to a hidden name. So a crash or power cut at
// any moment leaves a database whole under its name or gone, never partly
// made or partly removed, and the hidden folders left go at the next start.
#pragma once

#include <filesystem>
#include <ostream>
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

// Syncs every regular file directly in the database folder `dir`, then
// `dir` itself, then the data root that holds it: the database just made
// is there after a power cut from then on.
Status sync_new_database_dir(const std::filesystem::path& dir);

// A new, empty, private folder under `root` with a hidden name, where a
// database is made before it enters the namespace.
Result<std::filesystem::path> make_hidden_database_dir(const std::filesystem::path& root);

// Puts the database made in the hidden folder `made` in place as `dir`, an
// entry of the same root that does not exist: syncs every regular file in
// `made` and `made` itself, renames it to `dir` (never over an existing
// entry) and syncs the root. When that sync fails, the folder goes back to
// its hidden name and the root is synced again, so that a power cut does not
// bring back a creation that answered an error (where that sync fails as
// well, `notices` says so). On failure the hidden folder is the caller's to
// remove; one left behind is removed at the next start.
Status publish_database_dir(const std::filesystem::path& made, const std::filesystem::path& dir,
                            std::ostream& notices);

// Renames the database folder `dir` to a retired name in the same data
// root, then syncs the root; gives the retired path. When the rename fails
// the folder keeps its name. When the sync fails the folder is renamed back
// (never over an entry made meanwhile) and the root synced again, so that a
// power cut does not take away a database whose drop answered an error, and
// the sync's error is returned. Where the rename back fails as well,
// `notices` says that the database is gone now (its folder stays retired and
// is removed at the next start, finish_interrupted_work); where that sync
// fails, that it may be gone after a power cut.
Result<std::filesystem::path> retire_database_dir(const std::filesystem::path& dir,
                                                  std::ostream& notices);

// Removes a retired folder: each entry in it, then the folder.
Status remove_retired_dir(const std::filesystem::path& retired);

// Whether `entry`, a name directly under a data root, is a hidden folder's:
// a retired one, or one where a database is being made.
bool is_hidden_name(std::string_view entry);

// Finishes what a crash, a power cut or a failure left in hidden folders:
// removes every folder where a database was being made; syncs the data
// root, so that no retirement is undone by a later power cut while its files
// go, then removes every retired folder. Failures are written to `notices`
// and left for the next start.
void finish_interrupted_work(const std::filesystem::path& root, std::ostream& notices);

// Test seam: a function called after each step of a folder's removal, so
// crash tests can stop a process at every step. Unset in normal operation.
enum class DropStep {
  kRetired = 1,   // renamed out of the namespace, not yet synced
  kRetireSynced,  // the rename is durable
  kEntryRemoved,  // one entry of the retired folder removed (once per entry)
  kRemoved,       // the retired folder itself removed
};
using DropStepHook = void (*)(DropStep step);
void set_drop_step_hook(DropStepHook hook);

}  // namespace marlix::executor
