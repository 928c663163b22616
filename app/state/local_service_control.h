// LocalServiceControl: what the application state asks of the local service
// manager: install and start the per-user service for a configuration and
// its three secrets, and hear how that start ended. It reports only through
// the manager's own status and that one outcome.
#pragma once

#include "app/services/local_server_config.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace marlix::app {

class LocalServiceControl {
 public:
  // Why the start failed, in words; none when the service runs.
  using StartSettled = std::function<void(const std::optional<QString>& failure)>;

  virtual ~LocalServiceControl() = default;
  virtual void installAndStartIfNeeded(const LocalServerConfig& configuration,
                                       const QString& wireToken, const QString& adminToken,
                                       const QString& tdsPassword) = 0;
  // Calls `settled` once, when the start the last install caused is over
  // (at once when none is pending), and only while `context` lives. A
  // control that starts nothing it could watch reports success at once.
  virtual void whenStartSettled(QObject* context, StartSettled settled) {
    (void)context;
    settled(std::nullopt);
  }
  // Calls `running` once, when the service is next seen running (at once
  // when it runs), and only while `context` lives: a start that failed may
  // still succeed at the launcher's next try. A control that watches
  // nothing never calls it.
  virtual void whenRunning(QObject* context, std::function<void()> running) {
    (void)context;
    (void)running;
  }
};

}  // namespace marlix::app
