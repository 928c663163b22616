// WireTimeouts: how long the framed JSON client waits. Every wait has its own
// timer; tests inject short ones.
#pragma once

#include <chrono>

namespace marlix::app {

struct WireTimeouts {
  // From the start of a connect until the connection is ready.
  std::chrono::milliseconds connect{8000};
  // A send that makes no progress for this long (the peer stopped reading).
  std::chrono::milliseconds send{8000};
  // From the end of the send until the reply's 4-byte header is complete.
  std::chrono::milliseconds header{8000};
  // From the end of the header until the reply's body is complete.
  std::chrono::milliseconds body{8000};
  // Pause before a refused, unreachable or unknown endpoint is tried again
  // while the connect timer runs.
  std::chrono::milliseconds connectRetry{250};
};

}  // namespace marlix::app
