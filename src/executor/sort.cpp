/*
 * Orders rows for ORDER BY as a list of positions. Both sorted_positions overloads hand order_rows
 * two accessors: one for key k of row i, one for row i's whole key span. order_rows looks at every
 * key once. When all of them are Int, it copies them into a flat integer array and merges on that;
 * otherwise it merges with compare_sort_keys. The row overload skips order_rows and uses
 * compare_sort_keys directly when the rows differ in length.
 */
#include "executor/sort.h"

#include <algorithm>
#include <compare>
#include <cstdint>

#include "executor/merge_order.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;

namespace {

// The order of n rows of `width` compared keys each, row i's key k at
// key(i, k): as integers when every one is an Int (Value::compare then
// orders them as integers), else by compare_sort_keys over row(i).
template <class Key, class RowOf>
std::vector<std::size_t> order_rows(std::size_t n, std::size_t width,
                                    const std::vector<bool>& ascending, Key&& key, RowOf&& row) {
  // ints starts true, so no rows or a width of 0 take the integer path; with width 0 every pair
  // ties and the input order stays.
  bool ints = true;
  for (std::size_t i = 0; i < n && ints; ++i)
    for (std::size_t k = 0; k < width && ints; ++k)
      ints = key(i, k).kind() == catalog::ValueKind::Int;
  if (!ints) {
    return merge_order(n, [&](std::size_t a, std::size_t b) {
      return compare_sort_keys(row(a), row(b), ascending) < 0;
    });
  }
  // The keys are laid out row by row: with width 2, row 3's second key sits at flat[7].
  std::vector<std::int64_t> flat(n * width);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < width; ++k) flat[i * width + k] = key(i, k).as_int();
  if (width == 1) {
    if (ascending[0])
      return merge_order(n, [&](std::size_t a, std::size_t b) { return flat[a] < flat[b]; });
    return merge_order(n, [&](std::size_t a, std::size_t b) { return flat[a] > flat[b]; });
  }
  return merge_order(n, [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < width; ++k) {
      const std::int64_t x = flat[a * width + k], y = flat[b * width + k];
      // Descending with x = 5, y = 3: (5 < 3) == false gives true, so 5 sorts first.
      if (x != y) return (x < y) == static_cast<bool>(ascending[k]);
    }
    // All keys equal gives false, so the stable merge keeps the pair's input order.
    return false;
  });
}

}  // namespace

int compare_sort_keys(std::span<const Value> a, std::span<const Value> b,
                      const std::vector<bool>& ascending) {
  // Keys past the shorter row or past the directions given are not compared, so such rows tie on
  // them.
  std::size_t n = std::min({a.size(), b.size(), ascending.size()});
  for (std::size_t k = 0; k < n; ++k) {
    std::partial_ordering c = a[k].compare(b[k]);
    // Equivalent and unordered both fall through to the next key.
    if (c == std::partial_ordering::less) return ascending[k] ? -1 : 1;
    if (c == std::partial_ordering::greater) return ascending[k] ? 1 : -1;
  }
  return 0;
}

std::vector<std::size_t> sorted_positions(const std::vector<Row>& keys,
                                          const std::vector<bool>& ascending) {
  // Rows of one length compare the same number of keys each: integers may
  // be compared as such.
  auto row = [&](std::size_t i) { return std::span<const Value>(keys[i]); };
  // A single row whose length differs from the first sends the whole sort through
  // compare_sort_keys.
  for (const Row& r : keys) {
    if (r.size() != keys[0].size()) {
      return merge_order(keys.size(), [&](std::size_t a, std::size_t b) {
        return compare_sort_keys(row(a), row(b), ascending) < 0;
      });
    }
  }
  // Capping by ascending.size() reads only the keys compare_sort_keys would compare.
  const std::size_t width = std::min(keys.empty() ? 0 : keys[0].size(), ascending.size());
  return order_rows(
      keys.size(), width, ascending,
      [&](std::size_t i, std::size_t k) -> const Value& { return keys[i][k]; }, row);
}

std::vector<std::size_t> sorted_positions(std::span<const Value> keys, std::size_t width,
                                          const std::vector<bool>& ascending) {
  // Values short of a full row at the end are left out: 7 values of width 3 give 2 rows.
  const std::size_t n = keys.size() / width;
  return order_rows(
      n, std::min(width, ascending.size()), ascending,
      [&](std::size_t i, std::size_t k) -> const Value& { return keys[i * width + k]; },
      [&](std::size_t i) { return keys.subspan(i * width, width); });
}

}  // namespace marlix::executor
