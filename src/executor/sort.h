// ORDER BY ordering. Each row's keys are computed once by the caller; rows
// are then ordered by a merge sort, which is stable and well defined for any
// comparison: the ORDER BY comparison is not a strict weak ordering (NULL,
// byte strings, NaN and unrelated kinds tie with everything), so library
// sorts cannot be used with it. Every row comes out exactly once. Keys that
// are all integers are compared as integers, without Value::compare, in the
// same merge.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "catalog/row_codec.h"

namespace marlix::executor {

// Key by key with Value::compare: the first key that answers less or greater
// decides (a descending key reverses it); equal and incomparable go on to the
// next key. Negative when a sorts first, positive when b does, 0 on a tie.
int compare_sort_keys(std::span<const catalog::Value> a, std::span<const catalog::Value> b,
                      const std::vector<bool>& ascending);

// Positions 0..keys.size()-1 in sorted order; ties keep their input order.
std::vector<std::size_t> sorted_positions(const std::vector<catalog::Row>& keys,
                                          const std::vector<bool>& ascending);
// The same over keys side by side: row i's keys are
// keys[i * width, (i + 1) * width), for keys.size() / width rows (width > 0).
std::vector<std::size_t> sorted_positions(std::span<const catalog::Value> keys, std::size_t width,
                                          const std::vector<bool>& ascending);

// `items` rearranged by positions (every position used once).
template <class T>
std::vector<T> take_in_order(std::vector<T>& items, const std::vector<std::size_t>& order) {
  std::vector<T> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(std::move(items[i]));
  return out;
}

}  // namespace marlix::executor
