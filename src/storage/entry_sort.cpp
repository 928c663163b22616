// Index entries into key, page id, slot order.
#include "storage/entry_sort.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "common/huge_pages.h"
#include "common/side_by_side.h"

namespace marlix::storage {

namespace {

// A list's entries in order, given to `fn` one by one until it returns
// false; the entries of parts laid end to end the same way.
struct OneList {
  const std::vector<LeafEntry>& entries;
  template <class Fn>
  void operator()(Fn&& fn) const {
    for (const LeafEntry& e : entries)
      if (!fn(e)) return;
  }
};
struct Parts {
  std::span<const std::span<const LeafEntry>> parts;
  template <class Fn>
  void operator()(Fn&& fn) const {
    for (std::span<const LeafEntry> part : parts)
      for (const LeafEntry& e : part)
        if (!fn(e)) return;
  }
};

template <class Each>
bool is_sorted(const Each& each) {
  const LeafEntry* prev = nullptr;
  bool sorted = true;
  each([&](const LeafEntry& e) {
    sorted = prev == nullptr || !(e < *prev);
    prev = &e;
    return sorted;
  });
  return sorted;
}

template <class Each>
bool in_location_order(const Each& each) {
  const LeafEntry* prev = nullptr;
  bool ordered = true;
  each([&](const LeafEntry& e) {
    ordered = prev == nullptr || prev->page_id < e.page_id ||
              (prev->page_id == e.page_id && prev->slot < e.slot);
    prev = &e;
    return ordered;
  });
  return ordered;
}

// The key with its sign bit flipped: unsigned order is then signed order.
std::uint64_t ordered_key(const LeafEntry& e) {
  return static_cast<std::uint64_t>(e.key) ^ (std::uint64_t{1} << 63);
}

// A stable sort by key, a digit at a time from the lowest. Only the bits in
// which keys differ from the least one are sorted, in as few digits of at
// most kDigitBits as cover them (a million keys: two passes, not three),
// and a digit every key shares is passed over.
class RadixPlan {
 public:
  template <class Each>
  RadixPlan(const Each& each, std::size_t n) {
    constexpr int kDigitBits = 11;
    std::uint64_t hi = 0;
    each([&](const LeafEntry& e) {
      lo_ = std::min(lo_, ordered_key(e));
      hi = std::max(hi, ordered_key(e));
      return true;
    });
    if (n == 0 || lo_ == hi) return;  // one key: location order is the order
    const int bits = std::bit_width(hi - lo_);
    const int passes = (bits + kDigitBits - 1) / kDigitBits;
    digit_ = (bits + passes - 1) / passes;
    buckets_ = std::size_t{1} << digit_;
    // Every pass's counts in one read of the entries.
    counts_.assign(buckets_ * static_cast<std::size_t>(passes), 0);
    const std::uint64_t mask = buckets_ - 1;
    each([&](const LeafEntry& e) {
      const std::uint64_t k = ordered_key(e) - lo_;
      for (int d = 0; d < passes; ++d) ++counts_[d * buckets_ + ((k >> (d * digit_)) & mask)];
      return true;
    });
    for (int d = 0; d < passes; ++d) {
      std::size_t* count = counts_.data() + d * buckets_;
      if (std::find(count, count + buckets_, n) != count + buckets_) continue;
      std::size_t at = 0;
      for (std::size_t b = 0; b < buckets_; ++b) at += std::exchange(count[b], at);
      digits_.push_back(d);
    }
  }

  // The passes that change the order.
  std::size_t passes() const { return digits_.size(); }

  // Pass `p`: scatters the entries of `each` into `to` by their digit.
  template <class Each>
  void scatter(std::size_t p, const Each& each, LeafEntry* to) {
    const int d = digits_[p];
    std::size_t* at = counts_.data() + d * buckets_;
    const int shift = d * digit_;
    const std::uint64_t mask = buckets_ - 1;
    const std::uint64_t lo = lo_;
    each([&](const LeafEntry& e) {
      to[at[((ordered_key(e) - lo) >> shift) & mask]++] = e;
      return true;
    });
  }

 private:
  std::uint64_t lo_ = ~std::uint64_t{0};
  int digit_ = 0;
  std::size_t buckets_ = 0;
  std::vector<std::size_t> counts_;  // per digit, each bucket's first place
  std::vector<int> digits_;
};

// Room for n entries, about to be scattered over: each pass writes
// thousands of places at once, and on huge pages its writes miss the
// address cache far less.
std::vector<LeafEntry> scatter_room(std::size_t n) {
  std::vector<LeafEntry> room;
  room.reserve(n);
  advise_huge_pages(room);
  room.resize(n);
  return room;
}

}  // namespace

void sort_entries(std::vector<LeafEntry>& entries) {
  const OneList each{entries};
  if (is_sorted(each)) return;
  if (!in_location_order(each)) {
    std::sort(entries.begin(), entries.end());
    return;
  }
  RadixPlan plan(each, entries.size());
  if (plan.passes() == 0) return;
  // The list and one more, in turns; the list is read whole by the first
  // pass before any pass writes it.
  std::vector<LeafEntry> other = scatter_room(entries.size());
  std::vector<LeafEntry>* from = &entries;
  std::vector<LeafEntry>* to = &other;
  for (std::size_t p = 0; p < plan.passes(); ++p) {
    plan.scatter(p, OneList{*from}, to->data());
    std::swap(from, to);
  }
  if (from != &entries) entries.swap(other);
}

std::vector<LeafEntry> sort_parts(std::span<const std::span<const LeafEntry>> parts) {
  std::size_t n = 0;
  for (std::span<const LeafEntry> part : parts) n += part.size();
  const Parts each{parts};
  auto laid_end_to_end = [&] {
    std::vector<LeafEntry> out;
    out.reserve(n);
    for (std::span<const LeafEntry> part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  if (is_sorted(each)) return laid_end_to_end();
  if (!in_location_order(each)) {
    std::vector<LeafEntry> out = laid_end_to_end();
    std::sort(out.begin(), out.end());
    return out;
  }
  RadixPlan plan(each, n);
  if (plan.passes() == 0) return laid_end_to_end();
  // The first pass reads the parts; the passes after it go back and forth
  // between two lists, ending in `out`.
  std::vector<LeafEntry> out = scatter_room(n);
  std::vector<LeafEntry> other = plan.passes() > 1 ? scatter_room(n) : std::vector<LeafEntry>();
  std::vector<LeafEntry>* to = plan.passes() % 2 == 1 ? &out : &other;
  plan.scatter(0, each, to->data());
  for (std::size_t p = 1; p < plan.passes(); ++p) {
    std::vector<LeafEntry>* next = to == &out ? &other : &out;
    plan.scatter(p, OneList{*to}, next->data());
    to = next;
  }
  return out;
}

void sort_each(std::span<std::vector<LeafEntry>* const> lists) {
  side_by_side(lists.size(), [&](std::size_t i) { sort_entries(*lists[i]); });
}

void sort_each_from_parts(std::span<const EntryParts> lists,
                          std::span<std::vector<LeafEntry>* const> out) {
  side_by_side(lists.size(), [&](std::size_t i) { *out[i] = sort_parts(lists[i]); });
}

}  // namespace marlix::storage
