// A change of several security files at once (DROP LOGIN rewrites the roles,
// the permissions and users.json) that a kill or a power cut at any point
// leaves whole or absent. Every new file is first written and synced under a
// temporary name; then a journal holding every new file's bytes and a
// CRC-32C over them is written, synced and renamed to security_change.json in
// the data root, and the folder synced: that sync is the commit point. The
// temporary files are then renamed over the files, the folder synced and the
// journal removed. A start that finds the journal writes every file from it
// before anything else, so a change past its commit point is finished, one
// before it leaves no trace. A journal that does not parse or whose checksum
// fails is never applied: the start stops, naming it, with no file changed.
//
// A failure before the commit point refuses the change: the files are as
// they were and the error is returned. A failure after it is returned too,
// but the change stands: every save of a security file of that data root
// first tries to complete it on disk (settle_security_change: the folder
// synced, or the missing files written from the journal) and is refused
// while that fails, so that no later change is made over files the journal
// will write again; the next start completes it too.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/result.h"

namespace marlix::server {

// One file of a change: its name in the data root ("users.json",
// "database_roles.json" or "object_permissions.json"), its new bytes, and
// what errors call it ("login catalog", ...).
struct SecurityFileChange {
  std::string file;
  std::string bytes;
  std::string what;
};

// What a commit did. `stands` is true when the change is made, also when
// `status` is an error (one after the commit point); false means nothing of
// it stays.
struct SecurityCommit {
  Status status;
  bool stands = false;
};

// What an error after the commit point ends with: the change is made, and
// what completes it on disk.
inline constexpr const char* kChangeStands =
    "; the change stands: the next login, role or permission command completes it once the "
    "files can be written again, or the next start does";

// Replaces the files together. The caller holds each file's lock
// (lock_security_file) and has made the data root. One file is saved as
// replace_security_file saves it. Errors before the commit point read
// "<what> write: {}", "security change write: {}" (the journal) or "security
// change rename: {}" (its rename and the folder sync after it); after it,
// the cause followed by kChangeStands.
SecurityCommit commit_security_files(const std::filesystem::path& data_root,
                                     const std::vector<SecurityFileChange>& files);

// At start, before anything reads or saves a security file: finishes the
// change whose journal a crash or a failure left (every file written from
// it, then the journal removed), saying so in `notices`. An error must stop
// the start: a journal that cannot be read, does not parse or fails its
// checksum changes no file, and the error names it and says what the
// operator can do; a file that cannot be written may leave them half
// changed. A journal without a checksum (an earlier release wrote none) is
// applied when it parses: it was synced whole before its rename.
Status finish_security_change(const std::filesystem::path& data_root, std::ostream& notices);

// Before a security file of `data_root` is rewritten, and before a login,
// role or permission command runs: ok, or the error of an earlier change
// that is past its commit point and still cannot be completed on disk. The
// completion is tried here: the folder sync again where only it failed,
// otherwise every file written from the journal.
Status settle_security_change(const std::filesystem::path& data_root);

// Test seam: a function called after each step of a commit, so crash tests
// can stop a process (or cut its power) at every step. Unset normally.
enum class SecurityChangeStep {
  kFileWritten = 1,  // one new file written and synced under its temporary name
  kJournalWritten,   // the journal written and synced under its temporary name
  kJournalRenamed,   // the journal under its name, not yet synced
  kCommitted,        // the folder synced: the change stands
  kFileRenamed,      // one new file under its name (once per file)
  kRenamesSynced,    // the folder synced again
  kJournalRemoved,   // the journal gone, the folder not yet synced
};
using SecurityChangeStepHook = void (*)(SecurityChangeStep step);
void set_security_change_step_hook(SecurityChangeStepHook hook);

}  // namespace marlix::server
