// Updater: the application's self-updater as the update services drive it.
// start() prepares it without touching the network; the user-initiated
// check looks for a newer application build and tells the user about it.
#pragma once

namespace marlix::app {

class Updater {
 public:
  virtual ~Updater() = default;
  virtual void start() = 0;
  virtual void checkForUpdatesUserInitiated() = 0;
};

}  // namespace marlix::app
