// B-tree node layouts over one 8192-byte page.
//
// Both kinds use the shared 24-byte header: node_kind (0 leaf, 1 internal),
// is_root, slot_count = number of entries, parent_page_id at bytes 16..19 and
// next_page_id (leaf: right neighbour; internal: none).
//   Leaf:     entries from byte 24, 14 bytes each: i64 key, u32 page_id, u16 slot.
//   Internal: u32 leftmost child at bytes 24..27, then entries from byte 28,
//             18 bytes each: i64 separator key, u32 page_id, u16 slot,
//             u32 child.
// Entries are ordered by (key, page_id, slot): equal keys sit in row-location
// order, and every entry of a tree is distinct. A separator is such a triple;
// the child of entry i holds the entries from its separator up to, not
// including, the next one; the leftmost child those below the first. So one
// descent by the triple reaches the only leaf that can hold an entry, however
// long its key's run.
//
// Guarantees: the entry count read from a page is bounded by the node's
// capacity before any entry is read, so a damaged count never leads outside
// the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storage/page_layout.h"

namespace marlix::storage {

inline constexpr std::uint8_t kLeafKind = 0;
inline constexpr std::uint8_t kInternalKind = 1;
inline constexpr std::size_t kLeafEntrySize = 14;
inline constexpr std::size_t kLeafCapacity = (kPageSize - kHeaderSize) / kLeafEntrySize;  // 583
inline constexpr std::size_t kOffLeftmostChild = 24;
inline constexpr std::size_t kInternalEntriesStart = 28;
inline constexpr std::size_t kInternalEntrySize = 18;
inline constexpr std::size_t kInternalCapacity =
    (kPageSize - kInternalEntriesStart) / kInternalEntrySize;  // 453

// Compared as (key signed, page_id, slot): the order of a tree's entries.
struct LeafEntry {
  std::int64_t key;
  PageId page_id;
  SlotId slot;
  bool operator==(const LeafEntry&) const = default;
  auto operator<=>(const LeafEntry&) const = default;
};

// The first entry a search for `key` can meet: every entry with that key is
// at or after it.
inline LeafEntry first_of_key(std::int64_t key) { return LeafEntry{key, 0, 0}; }

struct InternalEntry {
  LeafEntry separator;
  PageId child;
  bool operator==(const InternalEntry&) const = default;
};

// Read-only view of a node. Does not own the bytes.
class NodeView {
 public:
  explicit NodeView(ConstPageBytes bytes) : data_(bytes.data()) {}

  PageId page_id() const { return load_u32(data_ + kOffPageId); }
  bool is_internal() const { return data_[kOffNodeKind] == kInternalKind; }
  bool is_root() const { return data_[kOffIsRoot] != 0; }
  PageId parent_page_id() const { return load_u32(data_ + kOffParent); }
  PageId next_page_id() const { return load_u32(data_ + kOffNextPage); }
  PageId leftmost_child() const { return load_u32(data_ + kOffLeftmostChild); }

  std::size_t capacity() const { return is_internal() ? kInternalCapacity : kLeafCapacity; }
  // slot_count, bounded by the capacity.
  std::size_t count() const;
  // At capacity: a full node is split before an insert enters it.
  bool is_full() const { return load_u16(data_ + kOffSlotCount) >= capacity(); }

  // `i` must be below count().
  LeafEntry leaf_entry(std::size_t i) const;
  InternalEntry internal_entry(std::size_t i) const;
  std::vector<LeafEntry> leaf_entries() const;

  // The index of the first leaf entry >= `target` (count() when none is).
  std::size_t leaf_lower_bound(const LeafEntry& target) const;

  // The only child that can hold `target`: past every separator <= target.
  PageId child_for(const LeafEntry& target) const;
  // The same child with the separator that ends what it holds (none for the
  // last child): every entry from `target` up to, not including, that end
  // belongs under the child too.
  struct ChildRange {
    PageId child;
    std::optional<LeafEntry> end;
  };
  ChildRange child_range_for(const LeafEntry& target) const;

 private:
  // The number of separators <= target.
  std::size_t separators_up_to(const LeafEntry& target) const;

 protected:
  const std::uint8_t* data_;
};

// Read-write view of a node. Does not own the bytes.
class Node : public NodeView {
 public:
  explicit Node(PageBytes bytes) : NodeView(bytes), data_(bytes.data()) {}

  // Writes a node header with no entries over the page's header; page_lsn 0.
  void init(PageId page_id, std::uint8_t kind, bool is_root, PageId parent, PageId next);
  void set_is_root(bool is_root) { data_[kOffIsRoot] = is_root ? 1 : 0; }
  void set_parent(PageId parent) { store_u32(data_ + kOffParent, parent); }
  void set_next(PageId next) { store_u32(data_ + kOffNextPage, next); }
  void set_leftmost_child(PageId child) { store_u32(data_ + kOffLeftmostChild, child); }
  // Cuts the node to its first `count` entries (count <= count()).
  void truncate(std::size_t count);

  // Inserts before the first entry greater than the new one. The node must
  // not be full.
  void leaf_insert(const LeafEntry& entry);
  // Removes entry `i` (< count()): later entries move one place toward the
  // start and the former last entry's bytes are zeroed.
  void leaf_remove(std::size_t i);
  // Removes every entry of `sorted` (ascending) the leaf holds, in one pass
  // over the leaf, zeroing the bytes freed; how many it removed.
  std::size_t leaf_remove_each(std::span<const LeafEntry> sorted);
  // Adds the entries of `sorted` (ascending, distinct), from the first, in
  // one pass over the leaf, passing over those it holds already, until one
  // would not fit: how many of `sorted` it went through (added or held).
  std::size_t leaf_insert_each_absent(std::span<const LeafEntry> sorted);
  // Inserts before the first entry whose separator is greater than the new
  // one's. The node must not be full.
  void internal_insert(const InternalEntry& entry);

  // Makes the leaf's entries exactly `sorted` (ascending, distinct, at most
  // the capacity: more are cut off), in one pass: a bulk build's leaf.
  void leaf_assign(std::span<const LeafEntry> sorted);
  // Makes the node's children `leftmost` then those of `entries`
  // (separators ascending, at most the capacity: more are cut off).
  void internal_assign(PageId leftmost, std::span<const InternalEntry> entries);

 private:
  void set_count(std::size_t count);
  void write_leaf_entry(std::size_t i, const LeafEntry& e);
  void write_internal_entry(std::size_t i, const InternalEntry& e);

  std::uint8_t* data_;
};

}  // namespace marlix::storage
