// Index entries into key, page id, slot order.
#include "storage/entry_sort.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <system_error>
#include <thread>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/huge_pages.h"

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

// A stable sort by key, a digit at a time from the lowest. Only the bits in
// which keys differ from the least one are sorted, in as few digits of at
// most kDigitBits as cover them (a million keys: two passes, not three).
void radix_sort_by_key(std::vector<LeafEntry>& entries) {
  constexpr int kDigitBits = 11;
  std::uint64_t lo = ~std::uint64_t{0}, hi = 0;
  for (const LeafEntry& e : entries) {
    lo = std::min(lo, ordered_key(e));
    hi = std::max(hi, ordered_key(e));
  }
  if (entries.empty() || lo == hi) return;  // one key: location order is the order
  const int bits = std::bit_width(hi - lo);
  const int passes = (bits + kDigitBits - 1) / kDigitBits;
  const int digit = (bits + passes - 1) / passes;
  const std::size_t buckets = std::size_t{1} << digit;
  const std::uint64_t mask = buckets - 1;
  // Every pass's counts in one read of the entries.
  std::vector<std::size_t> counts(buckets * static_cast<std::size_t>(passes));
  for (const LeafEntry& e : entries) {
    const std::uint64_t k = ordered_key(e) - lo;
    for (int d = 0; d < passes; ++d) ++counts[d * buckets + ((k >> (d * digit)) & mask)];
  }
  // Each pass scatters entries over thousands of places at once: on huge
  // pages its writes miss the address cache far less.
  std::vector<LeafEntry> other;
  other.reserve(entries.size());
  advise_huge_pages(other);
  other.resize(entries.size());
  std::vector<LeafEntry>* from = &entries;
  std::vector<LeafEntry>* to = &other;
  for (int d = 0; d < passes; ++d) {
    std::size_t* count = counts.data() + d * buckets;
    // A digit every key shares changes no order.
    if (std::find(count, count + buckets, entries.size()) != count + buckets) continue;
    std::size_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) at += std::exchange(count[b], at);
    const int shift = d * digit;
    for (const LeafEntry& e : *from) (*to)[count[((ordered_key(e) - lo) >> shift) & mask]++] = e;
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

void sort_each(std::span<std::vector<LeafEntry>* const> lists) {
  std::vector<std::optional<std::thread>> helpers(lists.size());
  for (std::size_t i = 1; i < lists.size(); ++i) {
    try {
      helpers[i].emplace([list = lists[i]] { sort_entries(*list); });
    } catch (const std::system_error&) {
      // Sorted below, on this thread.
    }
  }
  for (std::size_t i = 0; i < lists.size(); ++i)
    if (!helpers[i]) sort_entries(*lists[i]);
  for (std::optional<std::thread>& t : helpers)
    if (t) t->join();
}

}  // namespace marlix::storage
