/*
 * Implements ListenerStop over a non-blocking eventfd: set() stores the flag, then writes once, so
 * a poller waiting on fd() wakes.
 */
#include "server/listener_stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace marlix::server {

ListenerStop::ListenerStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ListenerStop::~ListenerStop() {
  if (fd_ >= 0) ::close(fd_);
}

void ListenerStop::set() {
  stopped_.store(true);
  if (fd_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

}  // namespace marlix::server
