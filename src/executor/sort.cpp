#include "executor/sort.h"

#include <algorithm>
#include <compare>

namespace marlix::executor {

using catalog::Row;

int compare_sort_keys(const Row& a, const Row& b, const std::vector<bool>& ascending) {
  std::size_t n = std::min({a.size(), b.size(), ascending.size()});
  for (std::size_t k = 0; k < n; ++k) {
    std::partial_ordering c = a[k].compare(b[k]);
    if (c == std::partial_ordering::less) return ascending[k] ? -1 : 1;
    if (c == std::partial_ordering::greater) return ascending[k] ? 1 : -1;
  }
  return 0;
}

std::vector<std::size_t> sorted_positions(const std::vector<Row>& keys,
                                          const std::vector<bool>& ascending) {
  const std::size_t n = keys.size();
  std::vector<std::size_t> cur(n), next(n);
  for (std::size_t i = 0; i < n; ++i) cur[i] = i;
  // Bottom-up merge: a right element goes first only when it sorts strictly
  // before the left one, which keeps ties in input order.
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) {
        if (compare_sort_keys(keys[cur[j]], keys[cur[i]], ascending) < 0)
          next[out++] = cur[j++];
        else
          next[out++] = cur[i++];
      }
      while (i < mid) next[out++] = cur[i++];
      while (j < hi) next[out++] = cur[j++];
    }
    cur.swap(next);
  }
  return cur;
}

}  // namespace marlix::executor
