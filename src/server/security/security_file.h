// Crash-safe replacement of the security files in the data root (users.json
// and its siblings), which many session threads may save at once. Each file
// has one process-wide mutex; a save writes a uniquely named temporary file
// with mode 0600, syncs it, renames it over the file and syncs the directory,
// so readers see the old or the new content, never a mix. A change that
// answers an error is undone durably: the file as it was is put back and the
// folder synced again, or, where that sync fails too, both logs say that the
// file may hold the refused change after a power cut.
#pragma once

#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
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
// temporary file is left behind. Refused, with that error, while a change of
// several files is not complete on disk (settle_security_change). The
// caller holds the file's lock.
Status replace_security_file(const std::filesystem::path& path, std::string_view bytes,
                             std::string_view what);

// A security file as it was before a change that may still be undone: a
// second name for its content (a hard link in the same folder), or the
// note that it was absent.
struct KeptSecurityFile {
  std::filesystem::path path;
  std::string kept;  // the second name; empty when none was made
  bool was_absent = false;
};

// Before a change that may have to be undone. (Where no hard link can be
// made, nothing is kept and put_back_security_file can only say so.)
KeptSecurityFile keep_security_file(const std::filesystem::path& path);

// Undoes the change: the kept content goes back under its name (a file that
// was absent is removed), then the folder is synced. When that fails, both
// logs (standard error and standard output) say that `what` may hold the
// undone change after a power cut; the error is returned.
Status put_back_security_file(const KeptSecurityFile& kept, std::string_view what);

// The change stays: the second name goes.
void forget_kept_security_file(const KeptSecurityFile& kept);

// Removes the temporary files and kept copies ("<file>.tmp.<pid>.<n>",
// "<file>.old.<pid>.<n>") that a crash or power cut left in `dir`; at start,
// after finish_security_change and before anything saves. Failures are
// written to `notices`.
void remove_security_file_leftovers(const std::filesystem::path& dir, std::ostream& notices);

}  // namespace marlix::server
