// MemoryShare: what the running requests of one login together hold of the
// server-wide memory limit (memory_limit.h). No login's requests may take
// more than kShareOfLimit of the limit, so that the others always find room.
// Shares are made once per login name and live as long as the process (one
// per login that ever signed in). Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace marlix {

class MemoryShare {
 public:
  // The part of the limit one login's requests may hold together: three
  // quarters.
  static std::uint64_t cap();

  // Takes `bytes`; false, with nothing taken, past cap().
  bool take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes) { taken_.fetch_sub(bytes, std::memory_order_relaxed); }
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> taken_{0};
};

// The share of `login` ("" for connections that have not signed in).
MemoryShare* memory_share_for(std::string_view login);

}  // namespace marlix
