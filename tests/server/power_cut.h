// An emulated power cut for tests that run the server in their own process.
// power_cut.cpp wraps fsync and fdatasync: while a PowerCut records, each
// sync notes what it made durable (a folder's entries, a file's bytes) and
// every sync call notes the folders as they were at that moment. cut()
// builds, in another folder, the data root as a disk keeps it:
// - strict: only what was synced survives (what was there when the
//   recording started counts as synced); a file never synced keeps no byte;
// - torn (a seed): each entry of a folder takes, at random, its state as of
//   the folder's last sync, as seen at any sync call since, or as it is now:
//   some unsynced changes of the folder kept, others lost, in any order, as
//   a file system may keep them.
// FailingSyncs makes chosen syncs fail with EIO; a failed sync makes nothing
// durable. Link power_cut.cpp into the test program for both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace marlix::testing {

// Records syncs under `root` while alive; one at a time per process.
class PowerCut {
 public:
  explicit PowerCut(const std::filesystem::path& root);
  ~PowerCut();
  PowerCut(const PowerCut&) = delete;
  PowerCut& operator=(const PowerCut&) = delete;

  // The data root as the disk keeps it if the power went now, built at
  // `to`: strict without a seed, torn with one.
  void cut(const std::filesystem::path& to, std::optional<uint32_t> torn_seed = std::nullopt) const;

 private:
  std::filesystem::path root_;
};

// While alive, the syncs whose path `matches` are counted from 1, and those
// whose number is in `failing` fail with EIO. One at a time per process.
class FailingSyncs {
 public:
  FailingSyncs(std::function<bool(const std::string& path)> matches, std::set<int> failing);
  ~FailingSyncs();
  FailingSyncs(const FailingSyncs&) = delete;
  FailingSyncs& operator=(const FailingSyncs&) = delete;

  // How many syncs matched so far, failed or not.
  int matched() const;
};

}  // namespace marlix::testing
