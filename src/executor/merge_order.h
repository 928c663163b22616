// The stable bottom-up merge that orders every sort of the executor, shared
// so that a TOP's kept rows come out exactly as the full sort orders them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "executor/statement_stop.h"

namespace marlix::executor {

// Positions 0..n-1 by a bottom-up merge of runs of 1, 2, 4 ...: a right
// element goes first only when before(right, left), which keeps ties in input
// order. Each element placed is work (statement_stop.h): once the statement
// is told to stop, the order of the last whole pass comes back, every
// position still in it once, and the caller's statement fails with
// stop_reason().
template <class Before>
std::vector<std::size_t> merge_order(std::size_t n, Before&& before) {
  std::vector<std::size_t> cur(n), next(n);
  for (std::size_t i = 0; i < n; ++i) cur[i] = i;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) {
        if (before(cur[j], cur[i]))
          next[out++] = cur[j++];
        else
          next[out++] = cur[i++];
      }
      while (i < mid) next[out++] = cur[i++];
      while (j < hi) next[out++] = cur[j++];
      if (!note_work(hi - lo).ok()) return cur;
    }
    cur.swap(next);
  }
  return cur;
}

}  // namespace marlix::executor
