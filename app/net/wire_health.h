// WireHealth: the result of a successful health check. Plain value.
#pragma once

#include <QString>

namespace marlix::app {

struct WireHealth {
  QString status;  // always "ok"

  bool operator==(const WireHealth&) const = default;
};

}  // namespace marlix::app
