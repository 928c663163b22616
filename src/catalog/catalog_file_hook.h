// Test seam for the catalog file protocol: a function called after each
// numbered step of a save, so crash tests can kill a process at every step.
// Unset (null) in normal operation.
#pragma once

namespace marlix::catalog {

enum class SaveStep {
  kSerialized = 1,
  kDirectoryReady,
  kTempOpened,
  kTempWritten,
  kTempSynced,
  kBackupCopied,
  kBackupSynced,
  kRenamed,
  kMainSynced,
  kDirSynced,
};

using SaveStepHook = void (*)(SaveStep step);
void set_save_step_hook(SaveStepHook hook);

}  // namespace marlix::catalog
