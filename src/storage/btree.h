// BTree: a B+-tree over pool pages mapping signed 64-bit keys to row
// locations (heap page id, slot). Equal keys are all kept; nothing is logged,
// the tree is rebuilt from its table whenever the database opens.
//
// Guarantees:
// - Entries are ordered by (key, page id, slot) and so are separators, so
//   insert, remove and contains each take one descent to the only leaf that
//   can hold their entry, however many entries share its key. range_scan
//   returns every entry with low <= key <= high, equal keys in row-location
//   order. remove_each and insert_each_absent change a sorted run of
//   entries with one descent per leaf the run falls in.
// - insert, remove, contains and the runs of all trees over one pool are serialised by
//   the pool's index write mutex. Range scans take no lock: a node is read
//   whole under the pool lock, splits fill the new right node before linking
//   it, and a scan walks right along the leaves, so a concurrent scan sees
//   each entry exactly once.
// - No node stays pinned between steps. Node contents read from the file are
//   bounded; a descent deeper than any real tree or a leaf chain that loops is
//   reported, never followed forever.
//
// A handle is cheap: the pool and the root page id. An insert may move the
// root; the owner stores root_page_id() afterwards. One handle may be shared
// by threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "storage/btree_node.h"
#include "storage/buffer_pool.h"
#include "storage/index_page_supply.h"

namespace marlix::storage {

// Runs `op(Node&)` on the node in a pinned frame and unpins it, dirty:
// write_page marked it so under the lock, so the unpin needs none.
template <class Op>
void write_pinned(BufferPool& pool, FrameId frame, Op&& op) {
  pool.write_page(frame, [&](PageBytes bytes) {
    Node node(bytes);
    op(node);
    return 0;
  });
  pool.unpin(frame, false);
}

class BTree {
 public:
  // With `supply`, the tree's new nodes take its pages first (a rebuild's
  // handle; the supply must outlive it).
  BTree(std::shared_ptr<BufferPool> pool, PageId root_page_id, IndexPageSupply* supply = nullptr)
      : pool_(std::move(pool)), supply_(supply), root_page_id_(root_page_id) {}
  BTree(const BTree& other)
      : pool_(other.pool_), supply_(other.supply_), root_page_id_(other.root_page_id()) {}
  BTree& operator=(const BTree& other) {
    pool_ = other.pool_;
    supply_ = other.supply_;
    root_page_id_.store(other.root_page_id());
    return *this;
  }

  // A new tree whose root is one empty leaf.
  static Result<BTree> create(std::shared_ptr<BufferPool> pool, IndexPageSupply* supply = nullptr);

  PageId root_page_id() const { return root_page_id_.load(); }

  Result<void> insert(std::int64_t key, PageId page_id, SlotId slot);
  // Removes one entry equal in key, page id and slot; false when none exists.
  Result<bool> remove(std::int64_t key, PageId page_id, SlotId slot);
  // Whether an entry equal in key, page id and slot exists.
  Result<bool> contains(std::int64_t key, PageId page_id, SlotId slot) const;
  // Puts the entry in unless it is there already; true when it was added.
  // One descent, as insert.
  Result<bool> insert_if_absent(std::int64_t key, PageId page_id, SlotId slot);
  // Removes every entry of `sorted` (ascending, distinct) that the tree
  // holds; how many it removed. One descent per leaf the entries fall in,
  // not per entry: a run of neighbouring entries costs about one remove.
  Result<std::size_t> remove_each(std::span<const LeafEntry> sorted);
  // Puts in every entry of `sorted` (ascending, distinct) that the tree
  // lacks, a leaf at a time as remove_each (a full leaf is split as insert
  // splits it); how many it added.
  Result<std::size_t> insert_each_absent(std::span<const LeafEntry> sorted);
  // Every entry with low <= key <= high, in leaf order.
  Result<std::vector<LeafEntry>> range_scan(std::int64_t low, std::int64_t high) const;
  // At most `limit` entries e >= start with e.key <= high, ascending: a read
  // in pieces resumes from the entry after the last one it was given.
  Result<std::vector<LeafEntry>> scan_from(const LeafEntry& start, std::int64_t high,
                                           std::size_t limit) const;
  // At most `limit` entries e < end with e.key >= low, descending. `next_end`
  // is where the read goes on (none: nothing is left).
  struct BackPiece {
    std::vector<LeafEntry> entries;
    std::optional<LeafEntry> next_end;
  };
  Result<BackPiece> scan_back(const LeafEntry& end, std::int64_t low, std::size_t limit) const;

  // The entry `n` places after the first entry e >= start (n = 0: that one),
  // if its key is <= high; found by counting along the leaves.
  Result<std::optional<LeafEntry>> entry_after(const LeafEntry& start, std::int64_t high,
                                               std::uint64_t n) const;
  // How many entries have low <= key <= high, counted leaf by leaf.
  Result<std::uint64_t> count_range(std::int64_t low, std::int64_t high) const;
  // About how many: exact when both ends fall in one leaf or in neighbouring
  // ones, otherwise from the fan-out the two descents meet. Two descents,
  // whatever the range holds.
  Result<std::uint64_t> estimate_range(std::int64_t low, std::int64_t high) const;

  // The leftmost leaf under `start` that can hold `key`.
  Result<PageId> find_leaf(PageId start, std::int64_t key) const;
  Result<bool> node_is_full(PageId page_id) const;

  // Nodes this handle has read or written so far (copies start again at 0):
  // what a lookup costs, for tests.
  std::uint64_t node_reads() const { return node_reads_.load(std::memory_order_relaxed); }

 private:
  // Runs `op(const NodeView&)` on a node under one hold of the pool lock.
  template <class Op>
  auto read_node(PageId page_id, Op&& op) const
      -> Result<std::invoke_result_t<Op, const NodeView&>>;
  // Fetches a node, runs `op(Node&)` on it and unpins it as dirty.
  template <class Op>
  Result<void> write_node(PageId page_id, Op&& op);
  // Inserts `entry`, splitting full nodes on the way down; with `only_new`,
  // leaves the tree as it is when the entry is there already. Whether it was
  // added. The caller holds the index write mutex.
  Result<bool> insert_locked(const LeafEntry& entry, bool only_new);
  // Runs `op(const NodeView& leaf, std::size_t first)` on the leaf that can
  // hold `start` (first: the position of `start` in it) and on each leaf to
  // its right while op gives true.
  template <class Op>
  Result<void> walk_leaves(const LeafEntry& start, Op&& op) const;
  // The position of `target` at each level of the descent to it: the child
  // taken and the node's children, or, at the leaf, its lower bound and the
  // leaf's entries.
  struct Level {
    std::size_t at, of;
  };
  Result<std::vector<Level>> descent(const LeafEntry& target) const;
  // The leaf and index of the entry equal to `target`; none when there is
  // none. The caller holds the index write mutex.
  Result<std::optional<std::pair<PageId, std::size_t>>> find_entry(const LeafEntry& target) const;
  // The leaf that can hold `target` and the entry that ends what it may
  // hold (none: the tree's last leaf). The caller holds the index write mutex.
  struct LeafRange {
    PageId leaf;
    std::optional<LeafEntry> end;
  };
  Result<LeafRange> leaf_range(const LeafEntry& target) const;
  // How many of `sorted` from the first fall before `end`; one at least.
  static std::size_t run_before(std::span<const LeafEntry> sorted,
                                const std::optional<LeafEntry>& end);
  // Splits the full root; root_page_id_ becomes the new root.
  Result<void> split_root();
  // Splits the full child `child` of `parent`; returns the new right node and
  // the separator that went up into `parent`.
  Result<InternalEntry> split_child(PageId parent, PageId child);
  // Allocates the right half of a split of `full` (a copy of the node) and
  // cuts the node on `full_id` to its left half. Returns (separator, R).
  Result<InternalEntry> split_node(PageId full_id, PageId right_parent, bool cut_is_root,
                                   PageId cut_parent);

  // A page for a new node: from the supply when there is one.
  Result<NewPage> new_node_page();

  std::shared_ptr<BufferPool> pool_;
  IndexPageSupply* supply_ = nullptr;  // not owned
  // Changed only under the pool's index write mutex; atomic so that one handle
  // may be shared by a writer and concurrent readers.
  std::atomic<PageId> root_page_id_;
  mutable std::atomic<std::uint64_t> node_reads_{0};
};

}  // namespace marlix::storage
