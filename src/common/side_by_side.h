// side_by_side: n pieces of work run at once, each on a thread of its own
// (the calling thread takes the first), returning once all are done. A
// thread that cannot be started leaves its piece to the calling thread, so
// every piece runs exactly once whatever the system allows.
#pragma once

#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace marlix {

// Calls fn(i) for each i in [0, n).
template <class Fn>
void side_by_side(std::size_t n, const Fn& fn) {
  std::vector<std::optional<std::thread>> helpers(n);
  for (std::size_t i = 1; i < n; ++i) {
    try {
      helpers[i].emplace([&fn, i] { fn(i); });
    } catch (const std::system_error&) {
      // Run below, on this thread.
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!helpers[i]) fn(i);
  for (std::optional<std::thread>& t : helpers)
    if (t) t->join();
}

}  // namespace marlix
