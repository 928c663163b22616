// JobFolder: the launcher's state of one label, a folder of its own under
// $XDG_STATE_HOME/MarlixSQL/launchctl (else ~/.local/state/...), kept apart
// from the app folder, whose sub-folders the server takes for databases.
// It holds the loaded property list, the liveness lock and the process ids.
// A job is loaded exactly while someone holds the lock: the supervisor
// takes it and its server inherits it, so a stale id file never counts.
#pragma once

#include <sys/types.h>

#include <QString>

#include <optional>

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
  QString supervisorPidPath() const;  // for unload's signal and for teardown
  QString serverPidPath() const;

  // Makes the folders, mode 0700 (the loaded list holds secrets).
  bool create() const;
  // True while the lock is held by any process.
  bool isLoaded() const;
  std::optional<pid_t> supervisorPid() const;
  std::optional<pid_t> serverPid() const;

 private:
  QString path_;
};

// Writes a decimal process id to `path` through a temporary file and a rename.
bool writePidFile(const QString& path, pid_t pid);
std::optional<pid_t> readPidFile(const QString& path);

}  // namespace marlix::app
