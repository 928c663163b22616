// ListenerStop: the stop of a server's accept loops. An accept loop waits
// for a connection and for this event's descriptor at once, without a
// time-out, so an idle server makes no periodic wake-ups and a stop is seen
// at once. Once set it stays set. Owns its eventfd; thread-safe.
#pragma once

#include <atomic>

namespace marlix::server {

class ListenerStop {
 public:
  ListenerStop();
  ~ListenerStop();
  ListenerStop(const ListenerStop&) = delete;
  ListenerStop& operator=(const ListenerStop&) = delete;

  // Sets the stop and makes fd() readable for good (it is never read).
  void set();
  bool is_set() const { return stopped_.load(); }
  // Readable once set; -1 when no eventfd could be made, and then a waiter
  // must look at is_set() on its own now and then.
  int fd() const { return fd_; }

 private:
  std::atomic<bool> stopped_{false};
  const int fd_;
};

}  // namespace marlix::server
