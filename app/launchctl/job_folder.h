// JobFolder: the launcher's state of one label, a folder of its own under
// $XDG_STATE_HOME/MarlixSQL/launchctl (else ~/.local/state/...), kept apart
// from the app folder, whose sub-folders the server takes for databases.
// It holds the loaded property list, the liveness lock and the process
// stamps. A job is loaded exactly while someone holds the lock: the
// supervisor takes it and its server inherits it, so a stale id file never
// counts. A recorded process is named only while its stamp matches the live
// process, so an id file naming another process never gets it signalled.
#pragma once

#include <sys/types.h>

#include <QString>

#include <optional>

#include "app/core/result.h"
#include "app/launchctl/process_stamp.h"

namespace marlix::app {

class JobFolder {
 public:
  explicit JobFolder(const QString& label);

  // The folder of all labels.
  static QString root();

  const QString& path() const { return path_; }
  QString plistPath() const;          // the job as loaded, mode 0600
  QString lockPath() const;           // held while the supervisor or its server lives
  QString loadLockPath() const;       // serialises load and unload of the label
  QString supervisorPidPath() const;  // the supervisor's stamp
  QString serverPidPath() const;      // the server's stamp, its parent the supervisor

  // Makes the folders, mode 0700 (the loaded list holds secrets), after
  // check().
  Result<void> create() const;
  // Refuses the folder of all labels, this folder or a file of it that is a
  // symbolic link or not owned by this user (what is missing is fine): the
  // launcher would otherwise write, lock or trust what another put there.
  Result<void> check() const;
  // True while the lock is held by any process.
  bool isLoaded() const;
  // The supervisor, by its own stamp or else as the parent of the live
  // server it started; none when neither holds.
  std::optional<pid_t> supervisorPid() const;
  // The server, while its stamp holds.
  std::optional<pid_t> serverPid() const;

 private:
  QString path_;
};

// Writes the stamp to `path` through a temporary file and a rename.
bool writePidFile(const QString& path, const ProcessStamp& stamp);
// The stamp recorded at `path`, not yet checked; a symbolic link is not read.
std::optional<ProcessStamp> readPidFile(const QString& path);

}  // namespace marlix::app
