// LocalServiceControl: what the application state asks of the local service
// manager: install and start the per-user service for a configuration and
// its three secrets. It reports only through the manager's own status.
#pragma once

#include "app/services/local_server_config.h"

#include <QString>

namespace marlix::app {

class LocalServiceControl {
 public:
  virtual ~LocalServiceControl() = default;
  virtual void installAndStartIfNeeded(const LocalServerConfig& configuration,
                                       const QString& wireToken, const QString& adminToken,
                                       const QString& tdsPassword) = 0;
};

}  // namespace marlix::app
