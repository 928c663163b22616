// Index entries into key, page id, slot order.
#include "storage/entry_sort.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace marlix::storage {

namespace {

bool in_location_order(const std::vector<LeafEntry>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const LeafEntry& a = entries[i - 1];
    const LeafEntry& b = entries[i];
    if (a.page_id > b.page_id || (a.page_id == b.page_id && a.slot >= b.slot)) return false;
  }
  return true;
}

// The key with its sign bit flipped: unsigned order is then signed order.
std::uint64_t ordered_key(const LeafEntry& e) {
  return static_cast<std::uint64_t>(e.key) ^ (std::uint64_t{1} << 63);
}

// A stable sort by key, a byte at a time from the lowest.
void radix_sort_by_key(std::vector<LeafEntry>& entries) {
  constexpr int kBytes = 8;
  std::array<std::array<std::size_t, 256>, kBytes> counts{};
  for (const LeafEntry& e : entries) {
    const std::uint64_t k = ordered_key(e);
    for (int d = 0; d < kBytes; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
  }
  std::vector<LeafEntry> other(entries.size());
  std::vector<LeafEntry>* from = &entries;
  std::vector<LeafEntry>* to = &other;
  for (int d = 0; d < kBytes; ++d) {
    std::array<std::size_t, 256>& count = counts[d];
    // A byte every key shares changes no order.
    if (std::find(count.begin(), count.end(), entries.size()) != count.end()) continue;
    std::size_t at = 0;
    for (std::size_t& c : count) at += std::exchange(c, at);
    for (const LeafEntry& e : *from) (*to)[count[(ordered_key(e) >> (8 * d)) & 0xFF]++] = e;
    std::swap(from, to);
  }
  if (from != &entries) entries.swap(other);
}

}  // namespace

void sort_entries(std::vector<LeafEntry>& entries) {
  if (std::is_sorted(entries.begin(), entries.end())) return;
  if (in_location_order(entries))
    radix_sort_by_key(entries);
  else
    std::sort(entries.begin(), entries.end());
}

}  // namespace marlix::storage
