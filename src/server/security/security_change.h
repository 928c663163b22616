// A change of several security files at once (DROP LOGIN rewrites the roles,
// the permissions and users.json) that a kill or a power cut at any point
// leaves whole or absent. Every new file is first written and synced under a
// temporary name; then a journal holding every new file's bytes is written,
// synced and renamed to security_change.json in the data root, and the
// folder synced: that sync is the commit point. The temporary files are then
// renamed over the files, the folder synced and the journal removed. A start
// that finds the journal writes every file from it before anything else, so
// a change past its commit point is finished, one before it leaves no trace.
//
// A failure before the commit point refuses the change: the files are as
// they were and the error is returned. A failure after it is returned too,
// but the change stands: it is completed on disk by the next start, and
// until then (or until the folder can be synced, where that was all that
// failed) every save of a security file of that data root is refused, so
// that no later change is made over files the journal will write again.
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

// Replaces the files together. The caller holds each file's lock
// (lock_security_file) and has made the data root. One file is saved as
// replace_security_file saves it. Errors before the commit point read
// "<what> write: {}", "security change write: {}" (the journal) or "security
// change rename: {}" (its rename and the folder sync after it); after it,
// the cause followed by "; the change stands and is completed at the next
// start".
SecurityCommit commit_security_files(const std::filesystem::path& data_root,
                                     const std::vector<SecurityFileChange>& files);

// At start, before anything reads or saves a security file: finishes the
// change whose journal a crash or a failure left (every file written from
// it, then the journal removed), saying so in `notices`. An error (a
// journal that cannot be read or decoded, a file that cannot be written)
// must stop the start: the files may be half changed.
Status finish_security_change(const std::filesystem::path& data_root, std::ostream& notices);

// Before a security file of `data_root` is rewritten: ok, or the error of an
// earlier change that is past its commit point and not yet complete on
// disk. Where only the folder sync failed, it is tried again here.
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
