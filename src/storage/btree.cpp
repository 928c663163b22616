/*
 * Keeps an ordered index of (key, page, slot) entries in pages of a shared buffer pool: nodes are
 * read through read_node and changed through write_node, and new pages come from the supply when
 * one is given, else from the pool. Inserts split a full node before descending into it, so a
 * parent always has room for the entry a child's split sends up. Every method that changes the
 * tree, and contains, holds the pool's index write mutex. Lookups descend from the root by
 * separator, and scans then walk right along the leaf chain. Each descent stops after kMaxDepth
 * nodes and reports a damaged index instead of looping.
 */
#include "storage/btree.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <type_traits>
#include <unordered_set>

namespace marlix::storage {

namespace {

// No real tree over 32-bit page ids comes near this depth; a deeper descent
// means the nodes point in a circle.
constexpr int kMaxDepth = 64;

using NodeCopy = std::array<std::uint8_t, kPageSize>;

// Gives, for example, "index is damaged: leaf chain loops at page 7".
std::string damaged(const std::string& what, PageId page_id) {
  return "index is damaged: " + what + " at page " + std::to_string(page_id);
}

}  // namespace

template <class Op>
auto BTree::read_node(PageId page_id, Op&& op) const
    -> Result<std::invoke_result_t<Op, const NodeView&>> {
  // Relaxed: the counter orders no other memory access.
  node_reads_.fetch_add(1, std::memory_order_relaxed);
  auto out =
      pool_->read_page_at(page_id, [&](ConstPageBytes bytes) { return op(NodeView(bytes)); });
  // The pool's error is turned into this module's error; the op's value is passed on only when the
  // read succeeded.
  if (!out.ok()) return err(out.error().to_error());
  return std::move(out).value();
}

template <class Op>
Result<void> BTree::write_node(PageId page_id, Op&& op) {
  // Writes add to the same counter as reads, since each write first fetches the node.
  node_reads_.fetch_add(1, std::memory_order_relaxed);
  auto frame = pool_->fetch(page_id);
  if (!frame.ok()) return err(frame.error().to_error());
  write_pinned(*pool_, *frame, op);
  return {};
}

Result<NewPage> BTree::new_node_page() {
  // With no supply given, each node page comes straight from the pool.
  if (supply_ != nullptr) return supply_->take(*pool_);
  return new_index_page(*pool_);
}

Result<BTree> BTree::create(std::shared_ptr<BufferPool> pool, IndexPageSupply* supply) {
  // Made without a root first, because the root page is allocated through the tree itself;
  // root_page_id_ is set only once that page holds an empty root leaf.
  BTree tree(std::move(pool), kNoPage, supply);
  MARLIX_ASSIGN_OR_RETURN(root, tree.new_node_page());
  write_pinned(*tree.pool_, root.frame, [&](Node& node) {
    node.init(root.page_id, kLeafKind, /*is_root=*/true, kNoPage, kNoPage);
  });
  tree.root_page_id_ = root.page_id;
  return tree;
}

Result<bool> BTree::node_is_full(PageId page_id) const {
  return read_node(page_id, [](const NodeView& node) { return node.is_full(); });
}

Result<PageId> BTree::find_leaf(PageId start, std::int64_t key) const {
  const LeafEntry target = first_of_key(key);
  PageId current = start;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    MARLIX_ASSIGN_OR_RETURN(child, read_node(current, [&](const NodeView& node) {
                              return node.is_internal() ? node.child_for(target) : kNoPage;
                            }));
    // A leaf yields kNoPage as its child, which ends the descent at the current page.
    if (child == kNoPage) return current;
    current = child;
  }
  // kMaxDepth internal nodes in a row without a leaf can only mean the nodes point in a circle.
  return err(damaged("descent does not reach a leaf", start));
}

// The lower half stays in full_id, the upper half goes to a new right node whose parent is
// right_parent. The returned (separator, right page) entry is for the caller to add to the parent,
// and cut_is_root and cut_parent become the left half's root flag and parent.
Result<InternalEntry> BTree::split_node(PageId full_id, PageId right_parent, bool cut_is_root,
                                        PageId cut_parent) {
  // A copy of the whole node; the copy stays valid while the halves are written.
  NodeCopy full{};
  {
    node_reads_.fetch_add(1, std::memory_order_relaxed);
    auto frame = pool_->fetch(full_id);
    if (!frame.ok()) return err(frame.error().to_error());
    pool_->read_page(*frame, [&](ConstPageBytes bytes) {
      std::copy(bytes.begin(), bytes.end(), full.begin());
      return 0;
    });
    // Unpinned as unchanged right after the copy; both halves are written through fetches of their
    // own.
    pool_->unpin(*frame, false);
  }
  const NodeView old(full);
  const std::size_t count = old.count();
  // Seven entries give mid 3.
  const std::size_t mid = count / 2;

  MARLIX_ASSIGN_OR_RETURN(right, new_node_page());
  LeafEntry separator{};
  // The right node is complete before anything links to it.
  write_pinned(*pool_, right.frame, [&](Node& node) {
    // Internal: entry mid moves up, its child becomes the right node's leftmost child and entries
    // mid+1 onward follow it; for 7 entries the left keeps 0..2 and the right takes 4..6.
    if (old.is_internal()) {
      const InternalEntry up = old.internal_entry(mid);
      separator = up.separator;
      node.init(right.page_id, kInternalKind, false, right_parent, kNoPage);
      node.set_leftmost_child(up.child);
      for (std::size_t i = mid + 1; i < count; ++i) node.internal_insert(old.internal_entry(i));
    } else {
      // Leaf: the separator is a copy of entry mid, which itself moves to the right leaf along
      // with all after it; the right leaf takes over the old next link.
      separator = old.leaf_entry(mid);
      node.init(right.page_id, kLeafKind, false, right_parent, old.next_page_id());
      for (std::size_t i = mid; i < count; ++i) node.leaf_insert(old.leaf_entry(i));
    }
  });
  MARLIX_TRY(write_node(full_id, [&](Node& node) {
    // Keeps entries 0..mid-1, dropping entry mid too, which for an internal node has moved up; a
    // leaf then links to the new right leaf, keeping the chain in order.
    node.truncate(mid);
    if (!node.is_internal()) node.set_next(right.page_id);
    node.set_is_root(cut_is_root);
    node.set_parent(cut_parent);
  }));
  return InternalEntry{separator, right.page_id};
}

Result<void> BTree::split_root() {
  const PageId old_root = root_page_id();
  MARLIX_ASSIGN_OR_RETURN(new_root, new_node_page());
  // Both halves get the new root as their parent, and the left half stops being the root.
  auto up = split_node(old_root, new_root.page_id, /*cut_is_root=*/false, new_root.page_id);
  if (!up.ok()) {
    // The new root was never linked; leave it as an empty leaf.
    write_pinned(*pool_, new_root.frame, [&](Node& node) {
      node.init(new_root.page_id, kLeafKind, false, kNoPage, kNoPage);
    });
    return err(std::move(up).error());
  }
  write_pinned(*pool_, new_root.frame, [&](Node& node) {
    node.init(new_root.page_id, kInternalKind, /*is_root=*/true, kNoPage, kNoPage);
    node.set_leftmost_child(old_root);
    node.internal_insert(*up);
  });
  // The tree moves to the new root only once it holds both children; on the failure above, the old
  // root stays.
  root_page_id_ = new_root.page_id;
  return {};
}

Result<InternalEntry> BTree::split_child(PageId parent, PageId child) {
  // The child's own root flag and parent are read so the left half keeps them.
  MARLIX_ASSIGN_OR_RETURN(kept, read_node(child, [](const NodeView& node) {
                            return std::pair<bool, PageId>(node.is_root(), node.parent_page_id());
                          }));
  MARLIX_ASSIGN_OR_RETURN(up, split_node(child, parent, kept.first, kept.second));
  // insert_locked calls this only for a parent it has found not full or has just split, so the new
  // entry has room.
  MARLIX_TRY(write_node(parent, [&](Node& node) { node.internal_insert(up); }));
  return up;
}

Result<void> BTree::insert(std::int64_t key, PageId page_id, SlotId slot) {
  std::lock_guard<std::mutex> writer(pool_->index_write_mutex());
  // Plain insert does not check for an equal entry, so its result is dropped.
  MARLIX_TRY(insert_locked(LeafEntry{key, page_id, slot}, /*only_new=*/false));
  return {};
}

Result<bool> BTree::insert_if_absent(std::int64_t key, PageId page_id, SlotId slot) {
  std::lock_guard<std::mutex> writer(pool_->index_write_mutex());
  return insert_locked(LeafEntry{key, page_id, slot}, /*only_new=*/true);
}

// The caller holds the index write mutex. The result is false only when only_new is set and the
// exact entry is already there.
Result<bool> BTree::insert_locked(const LeafEntry& entry, bool only_new) {
  // One read per node on the way down tells whether it is full, whether it
  // is internal and, if so, which child the entry goes to.
  struct Look {
    bool full;
    PageId child;  // kNoPage: the node is a leaf
  };
  auto look = [&](PageId id) {
    return read_node(id, [&](const NodeView& node) {
      return Look{node.is_full(), node.is_internal() ? node.child_for(entry) : kNoPage};
    });
  };
  MARLIX_ASSIGN_OR_RETURN(root, look(root_page_id()));
  Look here = root;
  // A full root is split first, adding a level, so the descent starts below a node with room.
  if (root.full) {
    MARLIX_TRY(split_root());
    MARLIX_ASSIGN_OR_RETURN(again, look(root_page_id()));
    here = again;
  }

  PageId current = root_page_id();
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (here.child == kNoPage) {
      bool added = true;
      MARLIX_TRY(write_node(current, [&](Node& node) {
        const std::size_t at = node.leaf_lower_bound(entry);
        // leaf_lower_bound gives the first entry not less than entry, so equality there means this
        // exact triple exists.
        if (only_new && at < node.count() && node.leaf_entry(at) == entry)
          added = false;
        else
          node.leaf_insert(entry);
      }));
      return added;
    }
    const PageId child = here.child;
    MARLIX_ASSIGN_OR_RETURN(below, look(child));
    // The child is split before the descent enters it, so the leaf finally written always has
    // room.
    if (below.full) {
      MARLIX_ASSIGN_OR_RETURN(up, split_child(current, child));
      // Entries below the separator stay with the left half at child, the others belong to the new
      // right page: with separator key 50, key 40 goes left.
      current = entry < up.separator ? child : up.child;
      MARLIX_ASSIGN_OR_RETURN(next, look(current));
      here = next;
    } else {
      current = child;
      here = below;
    }
  }
  return err(damaged("descent does not reach a leaf", root_page_id()));
}

Result<std::optional<std::pair<PageId, std::size_t>>> BTree::find_entry(
    const LeafEntry& target) const {
  using Found = std::optional<std::pair<PageId, std::size_t>>;
  // Writers are excluded, so the entry can only be in the leaf the descent
  // reaches; the leaf is searched in the read that finds it.
  struct Step {
    PageId child = kNoPage;  // an internal node: where the descent goes on
    std::optional<std::size_t> at;
  };
  PageId current = root_page_id();
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    MARLIX_ASSIGN_OR_RETURN(step, read_node(current, [&](const NodeView& node) {
                              Step s;
                              if (node.is_internal()) {
                                s.child = node.child_for(target);
                                return s;
                              }
                              const std::size_t i = node.leaf_lower_bound(target);
                              if (i < node.count() && node.leaf_entry(i) == target) s.at = i;
                              return s;
                            }));
    // A leaf ends the descent with its page and the entry's index in it, or with nothing when the
    // entry is absent.
    if (step.child == kNoPage) return step.at ? Found(std::pair{current, *step.at}) : Found();
    current = step.child;
  }
  return err(damaged("descent does not reach a leaf", root_page_id()));
}

Result<bool> BTree::remove(std::int64_t key, PageId page_id, SlotId slot) {
  std::lock_guard<std::mutex> writer(pool_->index_write_mutex());
  MARLIX_ASSIGN_OR_RETURN(found, find_entry(LeafEntry{key, page_id, slot}));
  if (!found) return false;
  // Writers are serialised, so the entry is still at that index.
  MARLIX_TRY(write_node(found->first, [&](Node& node) { node.leaf_remove(found->second); }));
  return true;
}

// Gives the leaf where target belongs and the nearest separator above that leaf, with none for the
// rightmost leaf; entries below that end belong in the same leaf.
Result<BTree::LeafRange> BTree::leaf_range(const LeafEntry& target) const {
  LeafRange out{root_page_id(), std::nullopt};
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    MARLIX_ASSIGN_OR_RETURN(step, read_node(out.leaf, [&](const NodeView& node) {
                              return node.is_internal() ? node.child_range_for(target)
                                                        : NodeView::ChildRange{kNoPage, {}};
                            }));
    if (step.child == kNoPage) return out;
    out.leaf = step.child;
    // A deeper node's range lies inside its parent's: its end, when it has
    // one, is the nearer.
    if (step.end) out.end = step.end;
  }
  return err(damaged("descent does not reach a leaf", root_page_id()));
}

std::size_t BTree::run_before(std::span<const LeafEntry> sorted,
                              const std::optional<LeafEntry>& end) {
  // No end above: the leaf is the rightmost, so every remaining entry goes to it.
  if (!end) return sorted.size();
  // The first entry always: the descent reached its leaf, and separators
  // out of order (a damaged node) must not stop the walk.
  const auto n = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), *end) -
                                          sorted.begin());
  // Sorted keys 3, 5, 9 with end 9 give a run of 2.
  return std::max<std::size_t>(n, 1);
}

// sorted must ascend. Each round handles, in one leaf, the run of entries that belong there, then
// moves past it; entries not found are not counted.
Result<std::size_t> BTree::remove_each(std::span<const LeafEntry> sorted) {
  std::lock_guard<std::mutex> writer(pool_->index_write_mutex());
  std::size_t removed = 0;
  while (!sorted.empty()) {
    MARLIX_ASSIGN_OR_RETURN(range, leaf_range(sorted.front()));
    // Entries at or past end belong to leaves further right and are taken in later rounds.
    const std::span<const LeafEntry> run = sorted.first(run_before(sorted, range.end));
    MARLIX_TRY(write_node(range.leaf, [&](Node& node) { removed += node.leaf_remove_each(run); }));
    sorted = sorted.subspan(run.size());
  }
  return removed;
}

Result<std::size_t> BTree::insert_each_absent(std::span<const LeafEntry> sorted) {
  std::lock_guard<std::mutex> writer(pool_->index_write_mutex());
  std::size_t added = 0;
  while (!sorted.empty()) {
    MARLIX_ASSIGN_OR_RETURN(range, leaf_range(sorted.front()));
    const std::span<const LeafEntry> run = sorted.first(run_before(sorted, range.end));
    std::size_t through = 0;
    MARLIX_TRY(write_node(range.leaf, [&](Node& node) {
      const std::size_t before = node.count();
      // through is the number of run entries to move past; added comes from the change in the
      // leaf's count, so entries already present add nothing.
      through = node.leaf_insert_each_absent(run);
      added += node.count() - before;
    }));
    if (through == 0) {
      // The leaf is full: the single insert splits it on its way down.
      MARLIX_ASSIGN_OR_RETURN(one, insert_locked(run.front(), /*only_new=*/true));
      added += one ? 1 : 0;
      // Moving past at least one entry means every round makes progress.
      through = 1;
    }
    sorted = sorted.subspan(through);
  }
  return added;
}

Result<bool> BTree::contains(std::int64_t key, PageId page_id, SlotId slot) const {
  // The writer mutex keeps splits and removals out while the entry is looked for.
  std::lock_guard<std::mutex> writer(pool_->index_write_mutex());
  MARLIX_ASSIGN_OR_RETURN(found, find_entry(LeafEntry{key, page_id, slot}));
  return found.has_value();
}

Result<std::vector<LeafEntry>> BTree::range_scan(std::int64_t low, std::int64_t high) const {
  // No limit on the number of entries returned.
  return scan_from(first_of_key(low), high, std::numeric_limits<std::size_t>::max());
}

// op(node, first) runs once per leaf, with first from leaf_lower_bound(start) in the first leaf
// and 0 after it, and returns true to go on to the right neighbour.
template <class Op>
Result<void> BTree::walk_leaves(const LeafEntry& start, Op&& op) const {
  // Down from the root as find_leaf goes, the leaf read in the same step that
  // finds it; then right along the chain while `op` asks for more.
  struct Walk {
    PageId child = kNoPage;  // an internal node: where the descent goes on
    PageId next = kNoPage;   // a leaf: the right neighbour to read, if any
  };
  PageId node_id = root_page_id();
  int depth = 0;
  // The first leaf is checked apart from this set, by first_leaf.
  std::unordered_set<PageId> visited;  // leaves after the first, for a chain that loops
  PageId first_leaf = kNoPage;
  for (;;) {
    MARLIX_ASSIGN_OR_RETURN(step, read_node(node_id, [&](const NodeView& node) {
                              Walk s;
                              if (node.is_internal()) {
                                s.child = node.child_for(start);
                                return s;
                              }
                              const std::size_t first =
                                  first_leaf == kNoPage ? node.leaf_lower_bound(start) : 0;
                              if (op(node, first)) s.next = node.next_page_id();
                              return s;
                            }));
    if (step.child != kNoPage) {
      // Once a leaf was reached, an internal node can only come from the leaf chain, which points
      // wrongly.
      if (first_leaf != kNoPage || ++depth >= kMaxDepth)
        return err(damaged(first_leaf != kNoPage ? "leaf chain leads to an internal node"
                                                 : "descent does not reach a leaf",
                           root_page_id()));
      node_id = step.child;
      continue;
    }
    if (first_leaf == kNoPage) first_leaf = node_id;
    if (step.next == kNoPage) return {};
    // A neighbour that is the first leaf or a page already walked means the chain goes round.
    if (step.next == first_leaf || !visited.insert(step.next).second)
      return err(damaged("leaf chain loops", step.next));
    node_id = step.next;
  }
}

Result<std::vector<LeafEntry>> BTree::scan_from(const LeafEntry& start, std::int64_t high,
                                                std::size_t limit) const {
  std::vector<LeafEntry> out;
  // A start above high or a zero limit returns empty without reading any node.
  if (start.key > high || limit == 0) return out;
  MARLIX_TRY(walk_leaves(start, [&](const NodeView& node, std::size_t first) {
    const std::size_t count = node.count();
    for (std::size_t i = first; i < count; ++i) {
      const LeafEntry e = node.leaf_entry(i);
      if (e.key > high) return false;
      out.push_back(e);
      // The limit can stop the walk in the middle of a leaf.
      if (out.size() >= limit) return false;
    }
    return true;
  }));
  return out;
}

// Finds the entry n places after the first entry not less than start, if its key is not above
// high; n = 0 gives that first entry itself.
Result<std::optional<LeafEntry>> BTree::entry_after(const LeafEntry& start, std::int64_t high,
                                                    std::uint64_t n) const {
  std::optional<LeafEntry> out;
  if (start.key > high) return out;
  std::uint64_t left = n;
  MARLIX_TRY(walk_leaves(start, [&](const NodeView& node, std::size_t first) {
    const std::size_t count = node.count();
    if (first >= count) return true;
    // Skips whole leaves: with first 2 and count 10, n = 8 skips the 8 entries left and goes on at
    // index 0 of the next leaf with 0 left.
    if (left >= count - first) {
      left -= count - first;
      return true;
    }
    const LeafEntry e = node.leaf_entry(first + static_cast<std::size_t>(left));
    // When the entry found is past high, the result stays empty.
    if (e.key <= high) out = e;
    return false;
  }));
  return out;
}

Result<std::uint64_t> BTree::count_range(std::int64_t low, std::int64_t high) const {
  std::uint64_t n = 0;
  if (low > high) return n;
  MARLIX_TRY(walk_leaves(first_of_key(low), [&](const NodeView& node, std::size_t first) {
    const std::size_t count = node.count();
    if (first >= count) return true;
    // Keys ascend: a leaf whose last key is in the range counts whole.
    if (node.leaf_entry(count - 1).key <= high) {
      n += count - first;
      return true;
    }
    // Binary search for the first entry with key above high; the entries from first up to it are
    // counted.
    std::size_t lo = first, hi = count;  // the first entry past `high`
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (node.leaf_entry(mid).key <= high)
        lo = mid + 1;
      else
        hi = mid;
    }
    n += lo - first;
    return false;
  }));
  return n;
}

// One Level per node from the root down: at is the place taken and of the number of places, count
// for a leaf and count + 1 children for an internal node.
Result<std::vector<BTree::Level>> BTree::descent(const LeafEntry& target) const {
  std::vector<Level> path;
  PageId node_id = root_page_id();
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    struct Here {
      Level step;
      PageId child = kNoPage;
    };
    MARLIX_ASSIGN_OR_RETURN(here, read_node(node_id, [&](const NodeView& node) {
                              Here h;
                              if (!node.is_internal()) {
                                h.step = Level{node.leaf_lower_bound(target), node.count()};
                                return h;
                              }
                              // As child_for: the separators <= target.
                              std::size_t lo = 0, hi = node.count();
                              while (lo < hi) {
                                const std::size_t mid = (lo + hi) / 2;
                                if (node.internal_entry(mid).separator <= target)
                                  lo = mid + 1;
                                else
                                  hi = mid;
                              }
                              // lo is the number of separators not above target, which is also the
                              // index of the child taken, 0 being the leftmost.
                              h.step = Level{lo, node.count() + 1};
                              h.child = lo == 0 ? node.leftmost_child()
                                                : node.internal_entry(lo - 1).child;
                              return h;
                            }));
    path.push_back(here.step);
    if (here.child == kNoPage) return path;
    node_id = here.child;
  }
  return err(damaged("descent does not reach a leaf", root_page_id()));
}

// Estimates the entries with keys from low to high from two descents, reading no leaves between
// them.
Result<std::uint64_t> BTree::estimate_range(std::int64_t low, std::int64_t high) const {
  if (low > high) return std::uint64_t{0};
  MARLIX_ASSIGN_OR_RETURN(a, descent(first_of_key(low)));
  const LeafEntry past =
      high < std::numeric_limits<std::int64_t>::max()
          ? first_of_key(high + 1)
          : LeafEntry{high, std::numeric_limits<PageId>::max(), std::numeric_limits<SlotId>::max()};
  MARLIX_ASSIGN_OR_RETURN(b, descent(past));
  // A split between the descents may make them differ in depth: the shorter
  // one's levels are compared.
  const std::size_t levels = std::min(a.size(), b.size());
  if (levels == 0) return std::uint64_t{0};
  const std::size_t leaf = levels - 1;
  std::size_t split = 0;  // the first level where the two paths part
  while (split < leaf && a[split].at == b[split].at) ++split;
  // Both ends in one leaf: the count is exact, positions 3 and 10 giving 7.
  if (split == leaf) return std::uint64_t{b[leaf].at > a[leaf].at ? b[leaf].at - a[leaf].at : 0};
  // per_child[l]: about the entries under one child of a node at level l,
  // from the sizes of the nodes the descents met below it.
  std::vector<double> per_child(levels, 1.0);
  for (std::size_t l = leaf; l-- > 0;)
    per_child[l] = per_child[l + 1] * (static_cast<double>(a[l + 1].of) + b[l + 1].of) / 2;
  // Children strictly between the two paths at the level where they part are counted whole.
  double n = (static_cast<double>(b[split].at) - a[split].at - 1) * per_child[split];
  for (std::size_t l = split + 1; l < levels; ++l) {
    // Right of the low end's path, left of the high end's.
    const double right = static_cast<double>(a[l].of) - a[l].at - (l < leaf ? 1 : 0);
    n += (std::max(right, 0.0) + static_cast<double>(b[l].at)) * per_child[l];
  }
  // Rounding can leave n below zero; it is clamped to 0.
  return static_cast<std::uint64_t>(std::max(n, 0.0));
}

// Collects up to limit entries below end with keys from low up, in descending order; next_end,
// when set, is the end a further call passes to go on.
Result<BTree::BackPiece> BTree::scan_back(const LeafEntry& end, std::int64_t low,
                                          std::size_t limit) const {
  BackPiece piece;
  LeafEntry bound = end;
  // Leaves hold no link to their left neighbour: each leaf is found by a
  // descent to the last entry below `bound`, and the separator the descent
  // last went right of is the leaf's lower bound, where the next one ends.
  for (int leaves = 0;; ++leaves) {
    // A bound below low means the range is done; only a stop at the limit records where to go on.
    if (bound.key < low || piece.entries.size() >= limit) {
      if (bound.key >= low) piece.next_end = bound;
      return piece;
    }
    std::optional<LeafEntry> lower;
    PageId node_id = root_page_id();
    for (int depth = 0;; ++depth) {
      if (depth >= kMaxDepth) return err(damaged("descent does not reach a leaf", root_page_id()));
      struct Step {
        PageId child = kNoPage;
        std::optional<LeafEntry> separator;
        bool below_low = false;
      };
      MARLIX_ASSIGN_OR_RETURN(step, read_node(node_id, [&](const NodeView& node) {
                                Step s;
                                if (node.is_internal()) {
                                  std::size_t lo = 0, hi = node.count();  // separators < bound
                                  while (lo < hi) {
                                    const std::size_t mid = (lo + hi) / 2;
                                    if (node.internal_entry(mid).separator < bound)
                                      lo = mid + 1;
                                    else
                                      hi = mid;
                                  }
                                  if (lo == 0) {
                                    s.child = node.leftmost_child();
                                  } else {
                                    s.child = node.internal_entry(lo - 1).child;
                                    s.separator = node.internal_entry(lo - 1).separator;
                                  }
                                  return s;
                                }
                                // Walks back from the last entry below bound.
                                for (std::size_t i = node.leaf_lower_bound(bound); i > 0; --i) {
                                  const LeafEntry e = node.leaf_entry(i - 1);
                                  if (e.key < low) {
                                    s.below_low = true;
                                    return s;
                                  }
                                  piece.entries.push_back(e);
                                  if (piece.entries.size() >= limit) return s;
                                }
                                return s;
                              }));
      if (step.child != kNoPage) {
        // Keeps the deepest separator the descent went right of, the tightest lower bound of the
        // leaf reached.
        if (step.separator) lower = step.separator;
        node_id = step.child;
        continue;
      }
      if (step.below_low) return piece;
      if (piece.entries.size() >= limit) {
        // The last entry taken becomes the next end; later calls take entries strictly below it,
        // so it is not returned twice.
        piece.next_end = piece.entries.back();
        return piece;
      }
      break;
    }
    if (!lower) return piece;  // the leftmost leaf
    // Each step moves the bound strictly down; a tree that does not is damaged.
    if (!(*lower < bound) || leaves > 1 << 24)
      return err(damaged("separators out of order", root_page_id()));
    bound = *lower;
  }
}

}  // namespace marlix::storage
