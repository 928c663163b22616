// KeptMemory: what one session keeps from one request to the next (prepared
// statements and their texts, a driver's transaction and its context, and
// whatever else its requests leave behind, memory the engine keeps for all
// sessions included, until this session ends), counted to the memory limit
// and to the login's share while it lives. Each request ends by handing
// over what its account still holds (allocated less freed,
// allocation_account.h): bytes the session keeps stay taken here, bytes a
// request freed of what earlier ones kept go back, so the next requests of
// every session find the limit as full as the process is. Invariant: the
// limit and the share hold bytes() of it until it is destroyed. Not
// thread-safe: one session, one thread.
#pragma once

#include <cstdint>

namespace marlix {

class MemoryShare;

class KeptMemory {
 public:
  KeptMemory() = default;
  ~KeptMemory();
  KeptMemory(const KeptMemory&) = delete;
  KeptMemory& operator=(const KeptMemory&) = delete;

  // Counts `net` bytes more (fewer when negative, never below none) to
  // `share` (none: the limit alone). Bytes a request held were counted by
  // its account already: they move here, even past the limit.
  void hand_over(std::int64_t net, MemoryShare* share);

  std::uint64_t bytes() const { return bytes_; }

 private:
  // Moves what is kept to `share` when the session now acts for another login.
  void move_to(MemoryShare* share);

  std::uint64_t bytes_ = 0;
  MemoryShare* share_ = nullptr;
};

}  // namespace marlix
