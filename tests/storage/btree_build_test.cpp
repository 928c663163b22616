#include "storage/btree_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "storage/entry_sort.h"
#include "storage/index_page_supply.h"
#include "storage/storage_test_util.h"

namespace marlix::storage {
namespace {

using testing_util::Db;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr LeafEntry kLast{kMax, std::numeric_limits<PageId>::max(),
                          std::numeric_limits<SlotId>::max()};

// What a walk of a tree from its root found.
struct Shape {
  std::size_t entries = 0;
  std::vector<PageId> nodes;
  // Entries (leaves) or separators (internal nodes) of each node, by level
  // from the leaves up.
  std::vector<std::vector<std::size_t>> counts;
};

// Walks the whole tree and checks what every reader relies on: entries and
// separators ascending, each child's entries within its separators, every
// leaf at one depth and the leaf chain the leaves in order. `fresh` (a tree
// just built, nothing changed since): also each separator the smallest entry
// under its child, parent links and root flags, no node past `fill`, and
// the nodes of a level differing by one entry at most.
Shape check_tree(Db& db, const BTree& tree, const BuildFill& fill, bool fresh) {
  Shape shape;
  std::vector<PageId> leaves;
  int leaf_depth = -1;
  std::function<void(PageId, PageId, std::optional<LeafEntry>, std::optional<LeafEntry>, int)>
      walk = [&](PageId id, PageId parent, std::optional<LeafEntry> lo,
                 std::optional<LeafEntry> hi, int depth) {
        ASSERT_LT(depth, 64);
        shape.nodes.push_back(id);
        auto bytes = db.cached(id);
        const NodeView node{ConstPageBytes(bytes)};
        ASSERT_EQ(node.page_id(), id);
        EXPECT_EQ(load_u64(bytes.data() + kOffPageLsn), 0u);
        if (fresh) {
          EXPECT_EQ(node.is_root(), id == tree.root_page_id()) << "node " << id;
          EXPECT_EQ(node.parent_page_id(), parent) << "node " << id;
        }
        if (!node.is_internal()) {
          if (leaf_depth < 0) leaf_depth = depth;
          EXPECT_EQ(depth, leaf_depth) << "leaf " << id;
          leaves.push_back(id);
          const std::vector<LeafEntry> entries = node.leaf_entries();
          if (fresh) {
            EXPECT_LE(entries.size(), fill.leaf);
            if (lo && !entries.empty()) {
              EXPECT_EQ(entries.front(), *lo);
            }
          }
          for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) {
              EXPECT_LT(entries[i - 1], entries[i]);
            }
            if (lo) {
              EXPECT_LE(*lo, entries[i]);
            }
            if (hi) {
              EXPECT_LT(entries[i], *hi);
            }
          }
          shape.entries += entries.size();
          if (shape.counts.empty()) shape.counts.resize(1);
          shape.counts[0].push_back(entries.size());
          return;
        }
        const std::size_t n = node.count();
        EXPECT_GE(n, 1u) << "internal node " << id << " with one child";
        if (fresh) {
          EXPECT_LE(n, fill.internal);
        }
        std::vector<InternalEntry> seps;
        for (std::size_t i = 0; i < n; ++i) seps.push_back(node.internal_entry(i));
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) {
            EXPECT_LT(seps[i - 1].separator, seps[i].separator);
          }
          if (lo) {
            EXPECT_LT(*lo, seps[i].separator);
          }
          if (hi) {
            EXPECT_LT(seps[i].separator, *hi);
          }
        }
        walk(node.leftmost_child(), id, lo, n > 0 ? seps[0].separator : hi, depth + 1);
        for (std::size_t i = 0; i < n; ++i)
          walk(seps[i].child, id, seps[i].separator, i + 1 < n ? seps[i + 1].separator : hi,
               depth + 1);
        const std::size_t level = static_cast<std::size_t>(leaf_depth - depth);
        if (shape.counts.size() <= level) shape.counts.resize(level + 1);
        shape.counts[level].push_back(n);
      };
  walk(tree.root_page_id(), kNoPage, std::nullopt, std::nullopt, 0);
  // The chain links the leaves in order and ends at the last.
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    auto bytes = db.cached(leaves[i]);
    EXPECT_EQ(NodeView{ConstPageBytes(bytes)}.next_page_id(),
              i + 1 < leaves.size() ? leaves[i + 1] : kNoPage)
        << "leaf " << i;
  }
  if (fresh) {
    for (const auto& level : shape.counts) {
      const auto [least, most] = std::minmax_element(level.begin(), level.end());
      EXPECT_LE(*most - *least, 1u) << "nodes of one level are filled evenly";
    }
  }
  return shape;
}

// Everything a reader asks of [low, high], as `tree` answers it.
struct Reads {
  std::vector<LeafEntry> range;
  std::uint64_t count = 0;
  std::vector<std::vector<LeafEntry>> up, down;  // in pieces of 1, 7 and 600
  std::vector<std::optional<LeafEntry>> after;   // entry_after n = 0, 1, half, all - 1, all
  bool operator==(const Reads&) const = default;
};

Reads read_range(const BTree& tree, std::int64_t low, std::int64_t high, bool pieces) {
  Reads out;
  auto range = tree.range_scan(low, high);
  auto count = tree.count_range(low, high);
  EXPECT_TRUE(range.ok() && count.ok());
  if (!range.ok() || !count.ok()) return out;
  out.range = *range;
  out.count = *count;
  const std::uint64_t all = out.range.size();
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, all / 2, all - 1, all}) {
    auto at = tree.entry_after(first_of_key(low), high, n);
    EXPECT_TRUE(at.ok());
    out.after.push_back(at.ok() ? *at : std::nullopt);
  }
  if (!pieces || low > high) return out;
  for (std::size_t limit : {std::size_t{1}, std::size_t{7}, std::size_t{600}}) {
    std::vector<LeafEntry> up;
    std::optional<LeafEntry> from = first_of_key(low);
    while (from) {
      auto piece = tree.scan_from(*from, high, limit);
      EXPECT_TRUE(piece.ok());
      if (!piece.ok()) break;
      up.insert(up.end(), piece->begin(), piece->end());
      if (piece->size() < limit || piece->back() == kLast) break;
      LeafEntry next = piece->back();
      if (next.slot < std::numeric_limits<SlotId>::max()) {
        ++next.slot;
      } else {
        ++next.page_id;
        next.slot = 0;
      }
      from = next;
    }
    out.up.push_back(up);
    std::vector<LeafEntry> down;
    std::optional<LeafEntry> end = high < kMax ? first_of_key(high + 1) : kLast;
    while (end) {
      auto piece = tree.scan_back(*end, low, limit);
      EXPECT_TRUE(piece.ok());
      if (!piece.ok()) break;
      down.insert(down.end(), piece->entries.begin(), piece->entries.end());
      end = piece->next_end;
    }
    std::reverse(down.begin(), down.end());
    out.down.push_back(down);
  }
  return out;
}

// Reads both trees alike over many ranges: the whole, ends drawn from the
// entries' keys and from anywhere, single keys and empty ranges. Estimates
// come out of the shape, which differs: the built tree's must be as near the
// count as the path's own guarantee says.
void expect_same_reads(const BTree& built, const BTree& inserted,
                       const std::vector<LeafEntry>& entries, std::mt19937_64& rng,
                       bool check_estimates) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {
      {kMin, kMax}, {kMin, kMin}, {kMax, kMax}, {0, 0}, {-1, 1}, {5, -5}, {kMin, -1}, {0, kMax}};
  for (int i = 0; i < 24 && !entries.empty(); ++i) {
    const std::int64_t a = entries[rng() % entries.size()].key;
    const std::int64_t b =
        i % 3 == 0 ? static_cast<std::int64_t>(rng()) : entries[rng() % entries.size()].key;
    ranges.push_back({std::min(a, b), std::max(a, b)});
    ranges.push_back({a, a});
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto [low, high] = ranges[i];
    SCOPED_TRACE("range " + std::to_string(low) + ".." + std::to_string(high));
    const bool pieces = i < 3 || i % 9 == 0;
    const Reads got = read_range(built, low, high, pieces);
    EXPECT_TRUE(got == read_range(inserted, low, high, pieces));
    EXPECT_EQ(got.count, got.range.size());
    if (check_estimates) {
      auto estimate = built.estimate_range(low, high);
      ASSERT_TRUE(estimate.ok());
      const double exact = static_cast<double>(got.range.size());
      if (exact < 100) {
        EXPECT_EQ(*estimate, got.range.size());
      }
      EXPECT_LE(std::abs(static_cast<double>(*estimate) - exact), std::max(exact / 4, 600.0));
    }
  }
}

struct Case {
  const char* name;
  std::size_t entries;
  std::function<std::int64_t(std::size_t, std::mt19937_64&)> key;
};

const BuildFill kDefault{};
const BuildFill kPacked{kLeafCapacity, kInternalCapacity};
const BuildFill kTiny{3, 2};  // many levels from few entries

std::vector<Case> cases() {
  auto ascending = [](std::size_t i, std::mt19937_64&) { return static_cast<std::int64_t>(i); };
  return {
      {"empty", 0, ascending},
      {"one entry", 1, ascending},
      {"exactly a default leaf", kDefault.leaf, ascending},
      {"a default leaf and one", kDefault.leaf + 1, ascending},
      {"exactly a packed leaf", kLeafCapacity, ascending},
      {"a packed leaf and one", kLeafCapacity + 1, ascending},
      {"many leaves, keys anywhere", 12000,
       [](std::size_t, std::mt19937_64& r) {
         const auto pick = r() % 40;
         if (pick == 0) return kMin;
         if (pick == 1) return kMax;
         return static_cast<std::int64_t>(r());
       }},
      {"long runs of five keys", 9000,
       [](std::size_t, std::mt19937_64& r) {
         const std::int64_t few[] = {kMin, -1, 0, 1, kMax};
         return few[r() % 5];
       }},
      {"one key only", 3000, [](std::size_t, std::mt19937_64&) { return std::int64_t{-42}; }},
      {"negative, descending in the heap", 5000,
       [](std::size_t i, std::mt19937_64&) { return -static_cast<std::int64_t>(i / 3) - 1; }},
  };
}

// Heap-order entries of a case: locations ascend, as a table's pages give them.
std::vector<LeafEntry> heap_entries(const Case& c, std::mt19937_64& rng) {
  std::vector<LeafEntry> out;
  for (std::size_t i = 0; i < c.entries; ++i)
    out.push_back({c.key(i, rng), static_cast<PageId>(i / 100), static_cast<SlotId>(i % 100)});
  return out;
}

// A tree built from the entries reads exactly as one the same entries were
// inserted into (in heap order, as a table's rows come), and takes inserts
// and removals as that one does, whatever its fill.
TEST(BTreeBuildTest, ReadsAndChangesAsATreeBuiltByInserts) {
  for (const Case& c : cases()) {
    for (const BuildFill* each_fill : {&kDefault, &kPacked, &kTiny}) {
      const BuildFill& fill = *each_fill;
      SCOPED_TRACE(std::string(c.name) + ", fill " + std::to_string(fill.leaf) + "/" +
                   std::to_string(fill.internal));
      if (&fill == &kTiny && c.entries > 5000) continue;  // deep enough with fewer
      Db db(64);  // fewer frames than nodes: pages go through the file
      std::mt19937_64 rng(7);
      const std::vector<LeafEntry> heap = heap_entries(c, rng);
      auto inserted = BTree::create(db.pool);
      ASSERT_TRUE(inserted.ok());
      for (const LeafEntry& e : heap)
        ASSERT_TRUE(inserted->insert(e.key, e.page_id, e.slot).ok());
      std::vector<LeafEntry> sorted = heap;
      sort_entries(sorted);
      auto built = build_tree(db.pool, sorted, nullptr, fill);
      ASSERT_TRUE(built.ok()) << built.error();

      const Shape shape = check_tree(db, *built, fill, /*fresh=*/true);
      EXPECT_EQ(shape.entries, heap.size());
      const std::size_t leaves =
          std::max<std::size_t>(1, (heap.size() + fill.leaf - 1) / fill.leaf);
      EXPECT_EQ(shape.counts[0].size(), leaves) << "the fewest leaves the fill allows";
      EXPECT_EQ(shape.nodes.size(), build_pages(heap.size(), fill)) << "the pages it said it takes";
      expect_same_reads(*built, *inserted, heap, rng, &fill != &kTiny);

      // Half of the entries out, some by one and some by runs; new ones in,
      // some between the old ones, some past either end, by one and by runs.
      std::vector<LeafEntry> shuffled = heap;
      std::shuffle(shuffled.begin(), shuffled.end(), rng);
      const std::size_t half = shuffled.size() / 2;
      std::vector<LeafEntry> by_run(shuffled.begin() + half / 2, shuffled.begin() + half);
      sort_entries(by_run);
      for (BTree* tree : {&*built, &*inserted}) {
        for (std::size_t i = 0; i < half / 2; ++i) {
          auto removed = tree->remove(shuffled[i].key, shuffled[i].page_id, shuffled[i].slot);
          ASSERT_TRUE(removed.ok());
          ASSERT_TRUE(*removed);
        }
        auto removed = tree->remove_each(by_run);
        ASSERT_TRUE(removed.ok());
        EXPECT_EQ(*removed, by_run.size());
      }
      std::vector<LeafEntry> added, added_run;
      for (std::size_t i = 0; i < 1500; ++i) {
        const std::int64_t key = i % 3 == 0 ? static_cast<std::int64_t>(rng())
                                 : heap.empty() ? static_cast<std::int64_t>(i)
                                                : heap[rng() % heap.size()].key;
        (i % 2 == 0 ? added : added_run)
            .push_back({key, static_cast<PageId>(100000 + i), static_cast<SlotId>(i)});
      }
      sort_entries(added_run);
      for (BTree* tree : {&*built, &*inserted}) {
        for (const LeafEntry& e : added) ASSERT_TRUE(tree->insert(e.key, e.page_id, e.slot).ok());
        auto again = tree->insert_if_absent(added[0].key, added[0].page_id, added[0].slot);
        ASSERT_TRUE(again.ok());
        EXPECT_FALSE(*again);
        auto put = tree->insert_each_absent(added_run);
        ASSERT_TRUE(put.ok());
        EXPECT_EQ(*put, added_run.size());
      }
      std::vector<LeafEntry> now(shuffled.begin() + half, shuffled.end());
      now.insert(now.end(), added.begin(), added.end());
      now.insert(now.end(), added_run.begin(), added_run.end());
      sort_entries(now);
      auto all = built->range_scan(kMin, kMax);
      ASSERT_TRUE(all.ok());
      EXPECT_EQ(*all, now);
      EXPECT_EQ(check_tree(db, *built, fill, /*fresh=*/false).entries, now.size());
      expect_same_reads(*built, *inserted, now, rng, false);
    }
  }
}

// Packed nodes split on the next insert that reaches them as any full node
// does: a packed root leaf, a packed leaf under a root, a packed internal
// root.
TEST(BTreeBuildTest, PackedNodesSplitOnTheNextInsert) {
  struct Packed {
    const char* name;
    std::size_t entries;
    BuildFill fill;
  };
  const Packed packed[] = {
      {"a root leaf", kLeafCapacity, kPacked},
      {"leaves under a root", kLeafCapacity * 3, kPacked},
      {"an internal root", kInternalCapacity + 1, {1, kInternalCapacity}},
  };
  for (const Packed& p : packed) {
    SCOPED_TRACE(p.name);
    Db db(32);
    std::vector<LeafEntry> entries;
    for (std::size_t i = 0; i < p.entries; ++i)
      entries.push_back({static_cast<std::int64_t>(i) * 2, 1, static_cast<SlotId>(i)});
    auto tree = build_tree(db.pool, entries, nullptr, p.fill);
    ASSERT_TRUE(tree.ok()) << tree.error();
    auto full = tree->node_is_full(tree->root_page_id());
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(*full, p.entries != kLeafCapacity * 3);
    const PageId root = tree->root_page_id();
    // Into the middle: between two entries of a full node.
    const LeafEntry odd{static_cast<std::int64_t>(p.entries) - 1, 1, 0};
    ASSERT_TRUE(tree->insert(odd.key, odd.page_id, odd.slot).ok());
    if (p.entries != kLeafCapacity * 3) {
      EXPECT_NE(tree->root_page_id(), root) << "the root split";
    }
    entries.push_back(odd);
    sort_entries(entries);
    auto all = tree->range_scan(kMin, kMax);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, entries);
    check_tree(db, *tree, p.fill, /*fresh=*/false);
  }
}

// The nodes take the supply's pages first and only then new ones; entries
// out of order are refused before any page is taken; a build the pool cannot
// finish fails with the pool's error and leaves no page pinned.
TEST(BTreeBuildTest, PagesComeFromTheSupplyAndFailuresLeaveNothingPinned) {
  Db db(16);
  std::vector<PageId> old_pages;
  for (int i = 0; i < 5; ++i) {
    auto page = db.pool->new_page();
    ASSERT_TRUE(page.ok());
    db.pool->unpin(page->frame, true);
    old_pages.push_back(page->page_id);
  }
  std::vector<LeafEntry> entries;
  for (std::size_t i = 0; i < kDefault.leaf * 8; ++i)
    entries.push_back({static_cast<std::int64_t>(i), 3, static_cast<SlotId>(i)});

  IndexPageSupply supply(old_pages);
  auto tree = build_tree(db.pool, entries, &supply);
  ASSERT_TRUE(tree.ok()) << tree.error();
  EXPECT_EQ(supply.reused(), old_pages.size());
  const Shape shape = check_tree(db, *tree, kDefault, /*fresh=*/true);
  ASSERT_EQ(shape.nodes.size(), 9u) << "8 leaves and their root";
  EXPECT_EQ(build_pages(entries.size()), 9u);
  EXPECT_EQ(build_pages(0), 1u) << "an empty tree is its root";
  std::set<PageId> used(shape.nodes.begin(), shape.nodes.end());
  for (PageId p : old_pages) EXPECT_TRUE(used.count(p)) << "page " << p << " not reused";

  auto next_new = [&] {
    auto page = db.pool->new_page();
    EXPECT_TRUE(page.ok());
    if (!page.ok()) return kNoPage;
    db.pool->unpin(page->frame, true);
    return page->page_id;
  };
  const PageId before = next_new();
  for (const std::vector<LeafEntry>& bad :
       {std::vector<LeafEntry>{{2, 1, 1}, {1, 1, 1}}, std::vector<LeafEntry>{{1, 1, 1}, {1, 1, 1}}}) {
    auto refused = build_tree(db.pool, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "index build: entries out of order");
  }
  EXPECT_EQ(next_new(), before + 1) << "a refused build takes no page";

  // Every frame but one pinned: a leaf and its right neighbour cannot both be.
  Db small(2);
  auto pinned = small.pool->new_page();
  ASSERT_TRUE(pinned.ok());
  auto failed = build_tree(small.pool, entries);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "all buffer pool frames are pinned");
  small.pool->unpin(pinned->frame, true);
  auto built = build_tree(small.pool, entries);
  ASSERT_TRUE(built.ok()) << "the failed build left a frame pinned: " << built.error();
  auto all = built->range_scan(kMin, kMax);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, entries);
}

// Sorting gives the tree's order whether the entries come in location order
// (sorted by key alone) or not (sorted whole), over keys of every sign and
// size, with runs of equal keys.
TEST(EntrySortTest, GivesTheTreesOrderFromAnyStart) {
  std::mt19937_64 rng(3);
  const std::function<std::int64_t()> keys[] = {
      [&] { return static_cast<std::int64_t>(rng()); },
      [&] { return static_cast<std::int64_t>(rng() % 1000); },
      [&] { return static_cast<std::int64_t>(rng() % 7) - 3; },
      // A range far from zero, wider than one digit of the sort.
      [&] { return -(std::int64_t{1} << 40) + static_cast<std::int64_t>(rng() % 3'000'000); },
      [&] {
        const std::int64_t edge[] = {kMin, kMin + 1, -256, -1, 0, 255, 256, kMax - 1, kMax};
        return edge[rng() % 9];
      },
      [] { return std::int64_t{5}; },
  };
  for (std::size_t k = 0; k < std::size(keys); ++k) {
    for (const bool location_order : {true, false}) {
      SCOPED_TRACE("keys " + std::to_string(k) + (location_order ? ", heap order" : ", shuffled"));
      std::vector<LeafEntry> entries;
      for (std::size_t i = 0; i < 5000; ++i)
        entries.push_back({keys[k](), static_cast<PageId>(i / 70), static_cast<SlotId>(i % 70)});
      if (!location_order) std::shuffle(entries.begin(), entries.end(), rng);
      std::vector<LeafEntry> want = entries;
      std::sort(want.begin(), want.end());
      const std::vector<LeafEntry> given = entries;
      sort_entries(entries);
      EXPECT_EQ(entries, want);
      // The same list in parts, as threads reading a chain in parts give it
      // (some parts empty), and the sorted list in parts.
      for (const std::size_t cuts : {0, 1, 5, 40}) {
        SCOPED_TRACE(std::to_string(cuts) + " cuts");
        for (const std::vector<LeafEntry>* list :
             {&given, static_cast<const std::vector<LeafEntry>*>(&want)}) {
          std::vector<std::size_t> at{0, list->size()};
          for (std::size_t c = 0; c < cuts; ++c) at.push_back(rng() % (list->size() + 1));
          std::sort(at.begin(), at.end());
          EntryParts parts;
          for (std::size_t i = 0; i + 1 < at.size(); ++i)
            parts.push_back(std::span<const LeafEntry>(*list).subspan(at[i], at[i + 1] - at[i]));
          EXPECT_EQ(sort_parts(parts), want);
        }
      }
    }
  }
  std::vector<LeafEntry> none;
  sort_entries(none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(sort_parts(EntryParts{}).empty());
  EXPECT_TRUE(sort_parts(EntryParts{std::span<const LeafEntry>()}).empty());
}

// Lists sorted side by side each come out as sorted alone.
TEST(EntrySortTest, ListsSortedSideBySideComeOutAsAlone) {
  std::mt19937_64 rng(5);
  std::vector<std::vector<LeafEntry>> lists(4);
  for (std::size_t i = 0; i < 20000; ++i) {
    const auto page = static_cast<PageId>(i / 50);
    const auto slot = static_cast<SlotId>(i % 50);
    lists[0].push_back({static_cast<std::int64_t>(rng() % 3'000'000), page, slot});
    lists[1].push_back({static_cast<std::int64_t>(i % 2), page, slot});
    lists[3].push_back({static_cast<std::int64_t>(rng()), page, slot});
  }
  std::shuffle(lists[3].begin(), lists[3].end(), rng);
  std::vector<std::vector<LeafEntry>> want = lists;
  for (auto& w : want) std::sort(w.begin(), w.end());
  // The same lists in parts of 300 entries, sorted side by side into lists
  // of their own.
  std::vector<EntryParts> in_parts(lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i)
    for (std::size_t at = 0; at < lists[i].size(); at += 300)
      in_parts[i].push_back(std::span<const LeafEntry>(lists[i]).subspan(
          at, std::min<std::size_t>(300, lists[i].size() - at)));
  std::vector<std::vector<LeafEntry>> from_parts(lists.size());
  std::vector<std::vector<LeafEntry>*> into;
  for (auto& l : from_parts) into.push_back(&l);
  sort_each_from_parts(in_parts, into);
  for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(from_parts[i], want[i]) << "list " << i;

  std::vector<std::vector<LeafEntry>*> each;
  for (auto& l : lists) each.push_back(&l);
  sort_each(each);
  for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(lists[i], want[i]) << "list " << i;
}

}  // namespace
}  // namespace marlix::storage
