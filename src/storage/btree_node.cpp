#include "storage/btree_node.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace marlix::storage {

namespace {

constexpr std::size_t leaf_pos(std::size_t i) { return kHeaderSize + kLeafEntrySize * i; }
constexpr std::size_t internal_pos(std::size_t i) {
  return kInternalEntriesStart + kInternalEntrySize * i;
}

std::int64_t load_i64(const std::uint8_t* p) { return static_cast<std::int64_t>(load_u64(p)); }

}  // namespace

// ---- NodeView ----

std::size_t NodeView::count() const {
  return std::min<std::size_t>(load_u16(data_ + kOffSlotCount), capacity());
}

LeafEntry NodeView::leaf_entry(std::size_t i) const {
  const std::uint8_t* e = data_ + leaf_pos(i);
  return {load_i64(e), load_u32(e + 8), load_u16(e + 12)};
}

InternalEntry NodeView::internal_entry(std::size_t i) const {
  const std::uint8_t* e = data_ + internal_pos(i);
  return {{load_i64(e), load_u32(e + 8), load_u16(e + 12)}, load_u32(e + 14)};
}

std::vector<LeafEntry> NodeView::leaf_entries() const {
  std::vector<LeafEntry> out;
  out.reserve(count());
  for (std::size_t i = 0; i < count(); ++i) out.push_back(leaf_entry(i));
  return out;
}

std::size_t NodeView::leaf_lower_bound(const LeafEntry& target) const {
  std::size_t lo = 0, hi = count();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (leaf_entry(mid) < target)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::size_t NodeView::separators_up_to(const LeafEntry& target) const {
  // Separators are in order.
  std::size_t lo = 0, hi = count();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (internal_entry(mid).separator <= target)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

PageId NodeView::child_for(const LeafEntry& target) const {
  const std::size_t lo = separators_up_to(target);
  return lo == 0 ? leftmost_child() : internal_entry(lo - 1).child;
}

NodeView::ChildRange NodeView::child_range_for(const LeafEntry& target) const {
  const std::size_t lo = separators_up_to(target);
  ChildRange out{lo == 0 ? leftmost_child() : internal_entry(lo - 1).child, std::nullopt};
  if (lo < count()) out.end = internal_entry(lo).separator;
  return out;
}

// ---- Node ----

void Node::init(PageId page_id, std::uint8_t kind, bool is_root, PageId parent, PageId next) {
  store_u32(data_ + kOffPageId, page_id);
  store_u64(data_ + kOffPageLsn, 0);
  data_[kOffNodeKind] = kind;
  set_is_root(is_root);
  store_u16(data_ + kOffSlotCount, 0);
  set_parent(parent);
  set_next(next);
}

void Node::set_count(std::size_t count) {
  store_u16(data_ + kOffSlotCount, static_cast<std::uint16_t>(count));
}

void Node::truncate(std::size_t count) { set_count(std::min(count, this->count())); }

void Node::write_leaf_entry(std::size_t i, const LeafEntry& e) {
  std::uint8_t* p = data_ + leaf_pos(i);
  store_u64(p, static_cast<std::uint64_t>(e.key));
  store_u32(p + 8, e.page_id);
  store_u16(p + 12, e.slot);
}

void Node::write_internal_entry(std::size_t i, const InternalEntry& e) {
  std::uint8_t* p = data_ + internal_pos(i);
  store_u64(p, static_cast<std::uint64_t>(e.separator.key));
  store_u32(p + 8, e.separator.page_id);
  store_u16(p + 12, e.separator.slot);
  store_u32(p + 14, e.child);
}

void Node::leaf_insert(const LeafEntry& entry) {
  const std::size_t n = count();
  if (n >= kLeafCapacity) return;  // callers split full nodes first
  const std::size_t pos = leaf_lower_bound(entry);
  std::memmove(data_ + leaf_pos(pos + 1), data_ + leaf_pos(pos), (n - pos) * kLeafEntrySize);
  write_leaf_entry(pos, entry);
  set_count(n + 1);
}

void Node::leaf_remove(std::size_t i) {
  const std::size_t n = count();
  if (i >= n) return;
  std::memmove(data_ + leaf_pos(i), data_ + leaf_pos(i + 1), (n - i - 1) * kLeafEntrySize);
  std::memset(data_ + leaf_pos(n - 1), 0, kLeafEntrySize);
  set_count(n - 1);
}

std::size_t Node::leaf_remove_each(std::span<const LeafEntry> sorted) {
  const std::size_t n = count();
  if (sorted.empty()) return 0;
  // Entries before the first one asked for stay where they are, and once
  // every one asked for is passed the rest moves as one block: removing a
  // few entries reads the leaf from the first of them, not whole.
  std::size_t kept = leaf_lower_bound(sorted.front()), j = 0;
  for (std::size_t i = kept; i < n; ++i) {
    if (j == sorted.size()) {
      if (kept != i)
        std::memmove(data_ + leaf_pos(kept), data_ + leaf_pos(i), (n - i) * kLeafEntrySize);
      kept += n - i;
      break;
    }
    const LeafEntry e = leaf_entry(i);
    while (j < sorted.size() && sorted[j] < e) ++j;
    if (j < sorted.size() && sorted[j] == e) {
      ++j;
      continue;
    }
    if (kept != i) write_leaf_entry(kept, e);
    ++kept;
  }
  if (kept == n) return 0;
  std::memset(data_ + leaf_pos(kept), 0, (n - kept) * kLeafEntrySize);
  set_count(kept);
  return n - kept;
}

std::size_t Node::leaf_insert_each_absent(std::span<const LeafEntry> sorted) {
  if (sorted.empty()) return 0;
  // Each entry's place is found by a search from the last one's, then the
  // leaf is opened from its end: each block of entries between two places
  // moves once, as far as the entries added before it, and nothing before
  // the first place is read or written.
  const std::size_t n = count();
  thread_local std::vector<std::pair<std::size_t, LeafEntry>> added;  // (place among the old, entry)
  added.clear();
  std::size_t from = 0, j = 0;
  for (; j < sorted.size(); ++j) {
    // Entries that go to one place (a run of keys the leaf lacks) find it
    // without a search.
    std::size_t lo = from, hi = from < n && !(leaf_entry(from) < sorted[j]) ? from : n;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (leaf_entry(mid) < sorted[j])
        lo = mid + 1;
      else
        hi = mid;
    }
    from = lo;
    if (lo < n && leaf_entry(lo) == sorted[j]) continue;  // held already
    if (n + added.size() >= kLeafCapacity) break;
    added.emplace_back(lo, sorted[j]);
  }
  if (added.empty()) return j;
  std::size_t end = n;  // old entries [place, end) move by the entries added before them
  for (std::size_t k = added.size(); k-- > 0;) {
    const std::size_t place = added[k].first;
    std::memmove(data_ + leaf_pos(place + k + 1), data_ + leaf_pos(place),
                 (end - place) * kLeafEntrySize);
    write_leaf_entry(place + k, added[k].second);
    end = place;
  }
  set_count(n + added.size());
  return j;
}

void Node::internal_insert(const InternalEntry& entry) {
  const std::size_t n = count();
  if (n >= kInternalCapacity) return;  // callers split full nodes first
  std::size_t pos = 0, hi = n;         // first separator > entry's
  while (pos < hi) {
    const std::size_t mid = (pos + hi) / 2;
    if (internal_entry(mid).separator <= entry.separator)
      pos = mid + 1;
    else
      hi = mid;
  }
  std::memmove(data_ + internal_pos(pos + 1), data_ + internal_pos(pos),
               (n - pos) * kInternalEntrySize);
  write_internal_entry(pos, entry);
  set_count(n + 1);
}

void Node::leaf_assign(std::span<const LeafEntry> sorted) {
  const std::size_t n = std::min(sorted.size(), kLeafCapacity);
  for (std::size_t i = 0; i < n; ++i) write_leaf_entry(i, sorted[i]);
  set_count(n);
}

void Node::internal_assign(PageId leftmost, std::span<const InternalEntry> entries) {
  const std::size_t n = std::min(entries.size(), kInternalCapacity);
  set_leftmost_child(leftmost);
  for (std::size_t i = 0; i < n; ++i) write_internal_entry(i, entries[i]);
  set_count(n);
}

}  // namespace marlix::storage
