#include "storage/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "storage/storage_test_util.h"

namespace marlix::storage {
namespace {

using testing_util::Db;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

using Model = std::multimap<std::int64_t, std::pair<PageId, SlotId>>;

std::vector<LeafEntry> sorted(std::vector<LeafEntry> v) {
  std::sort(v.begin(), v.end(), [](const LeafEntry& a, const LeafEntry& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.page_id != b.page_id) return a.page_id < b.page_id;
    return a.slot < b.slot;
  });
  return v;
}

std::vector<LeafEntry> model_range(const Model& m, std::int64_t low, std::int64_t high) {
  std::vector<LeafEntry> out;
  if (low > high) return out;
  for (auto it = m.lower_bound(low); it != m.end() && it->first <= high; ++it)
    out.push_back({it->first, it->second.first, it->second.second});
  return out;
}

// A node as the pool holds it.
std::array<std::uint8_t, kPageSize> node_bytes(Db& db, PageId id) { return db.cached(id); }

// Scans [low, high] and checks it against the model: the same entries, in
// (key, page id, slot) order.
// The same range is also read in pieces of a few entries, up and down:
// each piece goes on from where the last one ended.
void expect_range(const BTree& tree, const Model& model, std::int64_t low, std::int64_t high) {
  auto got = tree.range_scan(low, high);
  ASSERT_TRUE(got.ok()) << got.error();
  const std::vector<LeafEntry> want = sorted(model_range(model, low, high));
  EXPECT_EQ(*got, want) << "range " << low << ".." << high;
  if (low > high) return;
  for (std::size_t limit : {std::size_t{1}, std::size_t{7}, std::size_t{600}}) {
    std::vector<LeafEntry> up;
    std::optional<LeafEntry> from = first_of_key(low);
    while (from) {
      auto piece = tree.scan_from(*from, high, limit);
      ASSERT_TRUE(piece.ok()) << piece.error();
      ASSERT_LE(piece->size(), limit);
      up.insert(up.end(), piece->begin(), piece->end());
      if (piece->size() < limit) break;
      LeafEntry next = piece->back();
      if (next.slot < std::numeric_limits<SlotId>::max()) {
        ++next.slot;
      } else {
        ++next.page_id;
        next.slot = 0;
      }
      from = next;
    }
    EXPECT_EQ(up, want) << "up in pieces of " << limit;
    std::vector<LeafEntry> down;
    std::optional<LeafEntry> end = high < kMax ? first_of_key(high + 1)
                                               : LeafEntry{kMax, std::numeric_limits<PageId>::max(),
                                                           std::numeric_limits<SlotId>::max()};
    while (end) {
      auto piece = tree.scan_back(*end, low, limit);
      ASSERT_TRUE(piece.ok()) << piece.error();
      ASSERT_LE(piece->entries.size(), limit);
      down.insert(down.end(), piece->entries.begin(), piece->entries.end());
      end = piece->next_end;
    }
    std::reverse(down.begin(), down.end());
    EXPECT_EQ(down, want) << "down in pieces of " << limit;
  }
}

// The number of levels from the root down to a leaf.
int tree_depth(Db& db, const BTree& tree) {
  int depth = 1;
  for (PageId id = tree.root_page_id();; ++depth) {
    auto bytes = node_bytes(db, id);
    NodeView node{ConstPageBytes(bytes)};
    if (!node.is_internal()) return depth;
    id = node.leftmost_child();
  }
}

TEST(BTreeTest, NewTreeIsAnEmptyRootLeaf) {
  Db db(8);
  auto tree = BTree::create(db.pool);
  ASSERT_TRUE(tree.ok()) << tree.error();
  auto bytes = node_bytes(db, tree->root_page_id());
  NodeView root{ConstPageBytes(bytes)};
  EXPECT_EQ(root.page_id(), tree->root_page_id());
  EXPECT_EQ(load_u64(bytes.data() + kOffPageLsn), 0u);
  EXPECT_FALSE(root.is_internal());
  EXPECT_TRUE(root.is_root());
  EXPECT_EQ(root.count(), 0u);
  EXPECT_EQ(root.parent_page_id(), kNoPage);
  EXPECT_EQ(root.next_page_id(), kNoPage);

  for (auto [low, high] : {std::pair{kMin, kMax}, {0, 0}, {5, -5}}) {
    auto got = tree->range_scan(low, high);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->empty());
  }
  auto removed = tree->remove(1, 1, 1);
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(*removed);
}

TEST(BTreeTest, FullRootLeafSplitsIntoHalvesUnderANewRoot) {
  Db db(16);
  auto tree = BTree::create(db.pool);
  ASSERT_TRUE(tree.ok());
  const PageId old_root = tree->root_page_id();
  for (std::int64_t k = 1; k <= 583; ++k)
    ASSERT_TRUE(tree->insert(k, static_cast<PageId>(k), 0).ok());
  EXPECT_EQ(tree->root_page_id(), old_root);
  auto full = tree->node_is_full(old_root);
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(*full);

  ASSERT_TRUE(tree->insert(584, 584, 0).ok());
  const PageId new_root = tree->root_page_id();
  ASSERT_NE(new_root, old_root);

  auto root_bytes = node_bytes(db, new_root);
  NodeView root{ConstPageBytes(root_bytes)};
  EXPECT_TRUE(root.is_internal());
  EXPECT_TRUE(root.is_root());
  EXPECT_EQ(root.parent_page_id(), kNoPage);
  EXPECT_EQ(root.next_page_id(), kNoPage);
  ASSERT_EQ(root.count(), 1u);
  EXPECT_EQ(root.leftmost_child(), old_root);
  const InternalEntry sep = root.internal_entry(0);
  EXPECT_EQ(sep.separator, (LeafEntry{292, 292, 0}));

  auto left_bytes = node_bytes(db, old_root);
  NodeView left{ConstPageBytes(left_bytes)};
  EXPECT_FALSE(left.is_root());
  EXPECT_EQ(left.parent_page_id(), new_root);
  EXPECT_EQ(left.next_page_id(), sep.child);
  ASSERT_EQ(left.count(), 291u);
  EXPECT_EQ(left.leaf_entry(0).key, 1);
  EXPECT_EQ(left.leaf_entry(290).key, 291);

  auto right_bytes = node_bytes(db, sep.child);
  NodeView right{ConstPageBytes(right_bytes)};
  EXPECT_FALSE(right.is_internal());
  EXPECT_EQ(right.parent_page_id(), new_root);
  EXPECT_EQ(right.next_page_id(), kNoPage);
  ASSERT_EQ(right.count(), 293u) << "292..583 and then 584";
  EXPECT_EQ(right.leaf_entry(0).key, 292);
  EXPECT_EQ(right.leaf_entry(292).key, 584);
}

TEST(BTreeTest, LeafAndInternalEntryLayouts) {
  std::array<std::uint8_t, kPageSize> bytes{};
  Node leaf{PageBytes(bytes)};
  leaf.init(9, kLeafKind, false, 3, kNoPage);
  leaf.leaf_insert({7, 2, 2});
  leaf.leaf_insert({7, 1, 1});  // equal keys in row-location order
  leaf.leaf_insert({7, 1, 0});
  leaf.leaf_insert({-1, 0xA0B0C0D0, 0x0102});
  ASSERT_EQ(leaf.count(), 4u);
  EXPECT_EQ(leaf.leaf_entry(0), (LeafEntry{-1, 0xA0B0C0D0, 0x0102}));
  EXPECT_EQ(leaf.leaf_entry(1), (LeafEntry{7, 1, 0}));
  EXPECT_EQ(leaf.leaf_entry(2), (LeafEntry{7, 1, 1}));
  EXPECT_EQ(leaf.leaf_entry(3), (LeafEntry{7, 2, 2}));
  // -1 little-endian, then page id, then slot: 14 bytes from byte 24.
  const std::array<std::uint8_t, 14> first = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xD0, 0xC0, 0xB0, 0xA0, 0x02, 0x01};
  EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin() + 24));
  EXPECT_EQ(load_u32(bytes.data() + 16), 3u);  // parent over the heap's free_start/free_end
  leaf.leaf_remove(0);
  EXPECT_EQ(leaf.count(), 3u);
  EXPECT_TRUE(std::all_of(bytes.begin() + 24 + 42, bytes.begin() + 24 + 56, [](auto b) {
    return b == 0;
  })) << "the former last entry is zeroed";

  std::array<std::uint8_t, kPageSize> ibytes{};
  Node inner{PageBytes(ibytes)};
  inner.init(10, kInternalKind, true, kNoPage, kNoPage);
  inner.set_leftmost_child(100);
  inner.internal_insert({{50, 9, 1}, 102});
  inner.internal_insert({{50, 9, 0}, 101});  // equal keys: by location
  inner.internal_insert({{kMin, 0xA0B0C0D0, 0x0102}, 103});
  EXPECT_EQ(ibytes[12], 1);
  EXPECT_EQ(load_u32(ibytes.data() + 24), 100u);
  EXPECT_EQ(inner.internal_entry(0), (InternalEntry{{kMin, 0xA0B0C0D0, 0x0102}, 103}));
  EXPECT_EQ(inner.internal_entry(1), (InternalEntry{{50, 9, 0}, 101}));
  EXPECT_EQ(inner.internal_entry(2), (InternalEntry{{50, 9, 1}, 102}));
  // Key, page id, slot, child: 18 bytes from byte 28.
  const std::array<std::uint8_t, 18> sep = {0,    0,    0,    0,    0,    0,   0, 0x80, 0xD0,
                                            0xC0, 0xB0, 0xA0, 0x02, 0x01, 103, 0, 0,    0};
  EXPECT_TRUE(std::equal(sep.begin(), sep.end(), ibytes.begin() + 28));
  // Descent by the whole triple: an entry equal to a separator goes right of
  // it, one below it left; a key's first entry goes left of all its equals.
  EXPECT_EQ(inner.child_for({50, 9, 1}), 102u);
  EXPECT_EQ(inner.child_for({50, 9, 0}), 101u);
  EXPECT_EQ(inner.child_for({50, 8, 0xFFFF}), 103u);
  EXPECT_EQ(inner.child_for({51, 0, 0}), 102u);
  EXPECT_EQ(inner.child_for(first_of_key(50)), 103u);
  EXPECT_EQ(inner.child_for(first_of_key(kMin)), 100u);
  EXPECT_EQ(kInternalCapacity, 453u);

  // A damaged count is bounded by the capacity.
  store_u16(ibytes.data() + kOffSlotCount, 0xFFFF);
  EXPECT_EQ(inner.count(), kInternalCapacity);
  EXPECT_TRUE(inner.is_full());
  EXPECT_EQ(leaf.capacity(), 583u);
}

// A leaf's batch removal and insertion against a sorted set, over random
// batches that fall before, inside, across and after the leaf's entries,
// hold entries it has or lacks, and fill it: the same entries, bytes past
// the count zeroed, and the insertion stopping where the next would not fit.
TEST(BTreeTest, LeafBatchesMatchASortedSet) {
  std::mt19937 rng(7);
  std::array<std::uint8_t, kPageSize> bytes{};
  Node leaf{PageBytes(bytes)};
  leaf.init(9, kLeafKind, false, kNoPage, kNoPage);
  std::set<LeafEntry> model;
  auto random_entry = [&] {
    return LeafEntry{static_cast<std::int64_t>(rng() % 900), static_cast<PageId>(rng() % 3), static_cast<SlotId>(rng() % 2)};
  };
  for (int round = 0; round < 3000; ++round) {
    std::set<LeafEntry> batch;
    const std::size_t size = rng() % 4 == 0 ? 1 + rng() % 200 : 1 + rng() % 4;
    for (std::size_t k = 0; k < size; ++k) batch.insert(random_entry());
    const std::vector<LeafEntry> sorted(batch.begin(), batch.end());
    if (rng() % 2 == 0) {
      std::size_t removed = 0;
      for (const LeafEntry& e : sorted) removed += model.erase(e);
      ASSERT_EQ(leaf.leaf_remove_each(sorted), removed) << "round " << round;
    } else {
      std::size_t through = 0;
      for (const LeafEntry& e : sorted) {
        if (!model.contains(e)) {
          if (model.size() >= kLeafCapacity) break;
          model.insert(e);
        }
        ++through;
      }
      ASSERT_EQ(leaf.leaf_insert_each_absent(sorted), through) << "round " << round;
    }
    ASSERT_EQ(leaf.leaf_entries(), std::vector<LeafEntry>(model.begin(), model.end()))
        << "round " << round;
    const std::size_t end = 24 + leaf.count() * kLeafEntrySize;
    ASSERT_TRUE(std::all_of(bytes.begin() + end, bytes.end(), [](auto b) { return b == 0; }))
        << "round " << round;
  }
}

TEST(BTreeTest, RangesAndDeletesByExactEntry) {
  Db db(16);
  auto tree = BTree::create(db.pool);
  ASSERT_TRUE(tree.ok());
  Model model;
  const std::int64_t keys[] = {kMin, kMin, -1, 0, 0, 1, 7, 7, kMax, kMax};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    ASSERT_TRUE(tree->insert(keys[i], static_cast<PageId>(i), static_cast<SlotId>(i)).ok());
    model.insert({keys[i], {static_cast<PageId>(i), static_cast<SlotId>(i)}});
  }
  const std::pair<std::int64_t, std::int64_t> ranges[] = {
      {kMin, kMax}, {kMin, kMin}, {kMax, kMax}, {-1, 0}, {0, -1}, {kMax, kMin}, {2, 6}, {7, 7}};
  for (auto [low, high] : ranges) expect_range(*tree, model, low, high);

  auto same_key = tree->range_scan(7, 7);
  ASSERT_TRUE(same_key.ok());
  ASSERT_EQ(same_key->size(), 2u);
  EXPECT_EQ((*same_key)[0].page_id, 6u) << "equal keys come in row-location order";

  struct Del {
    std::int64_t key;
    PageId page;
    SlotId slot;
    bool found;
  };
  const Del dels[] = {{7, 7, 6, false}, {7, 6, 7, false},   {7, 99, 7, false}, {7, 7, 7, true},
                      {7, 7, 7, false}, {kMax, 9, 9, true}, {kMin, 0, 0, true}};
  for (const Del& d : dels) {
    auto r = tree->remove(d.key, d.page, d.slot);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, d.found) << d.key << "/" << d.page << "/" << d.slot;
    if (d.found) {
      for (auto it = model.find(d.key); it != model.end() && it->first == d.key; ++it)
        if (it->second == std::pair{d.page, d.slot}) {
          model.erase(it);
          break;
        }
    }
  }
  expect_range(*tree, model, kMin, kMax);
}

// Differential test against std::multimap across many leaf splits, with
// random keys and with long runs of equal keys that straddle separators.
TEST(BTreeTest, MatchesAMultimapOverRandomAndDuplicatedKeys) {
  struct Case {
    const char* name;
    int inserts;
    std::function<std::int64_t(std::mt19937_64&)> key;
  };
  const std::int64_t few[] = {kMin, -1, 0, 1, kMax};
  const Case cases[] = {
      {"random keys over the whole range", 4000,
       [](std::mt19937_64& r) {
         const auto pick = r() % 50;
         if (pick == 0) return kMin;
         if (pick == 1) return kMax;
         return static_cast<std::int64_t>(r());
       }},
      {"five keys, thousands of duplicates each", 6000,
       [&](std::mt19937_64& r) { return few[r() % 5]; }},
      {"one key only", 3000, [](std::mt19937_64&) { return std::int64_t{42}; }},
      {"small range, heavy duplicates", 5000,
       [](std::mt19937_64& r) { return static_cast<std::int64_t>(r() % 20) - 10; }},
      {"ascending with runs", 4000,
       [n = std::int64_t{0}](std::mt19937_64& r) mutable {
         if (r() % 8 == 0) ++n;
         return n;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Db db(64);  // fewer frames than nodes: pages go through the file
    std::mt19937_64 rng(99);
    auto tree = BTree::create(db.pool);
    ASSERT_TRUE(tree.ok());
    Model model;
    std::vector<LeafEntry> inserted;
    auto key_gen = c.key;
    for (int i = 0; i < c.inserts; ++i) {
      const LeafEntry e{key_gen(rng), static_cast<PageId>(i), static_cast<SlotId>(i % 65536)};
      ASSERT_TRUE(tree->insert(e.key, e.page_id, e.slot).ok());
      model.insert({e.key, {e.page_id, e.slot}});
      inserted.push_back(e);
    }
    expect_range(*tree, model, kMin, kMax);
    auto range_from = [&](std::int64_t a, std::int64_t b) {
      expect_range(*tree, model, std::min(a, b), std::max(a, b));
    };
    for (int i = 0; i < 40; ++i) {
      const LeafEntry& a = inserted[rng() % inserted.size()];
      const LeafEntry& b = inserted[rng() % inserted.size()];
      range_from(a.key, b.key);
      range_from(a.key, a.key);
    }

    // Remove half of the entries (each exactly once) and some that never existed.
    std::shuffle(inserted.begin(), inserted.end(), rng);
    for (std::size_t i = 0; i < inserted.size() / 2; ++i) {
      const LeafEntry& e = inserted[i];
      auto r = tree->remove(e.key, e.page_id, e.slot);
      ASSERT_TRUE(r.ok());
      ASSERT_TRUE(*r) << "entry " << e.key << "/" << e.page_id << " not found";
      for (auto it = model.find(e.key);; ++it)
        if (it->second == std::pair{e.page_id, e.slot}) {
          model.erase(it);
          break;
        }
      if (i % 7 == 0) {
        auto again = tree->remove(e.key, e.page_id, e.slot);
        ASSERT_TRUE(again.ok());
        EXPECT_FALSE(*again) << "an entry is removed only once";
        auto stranger = tree->remove(e.key, e.page_id + 1000000, e.slot);
        ASSERT_TRUE(stranger.ok());
        EXPECT_FALSE(*stranger);
      }
    }
    expect_range(*tree, model, kMin, kMax);
    for (int i = 0; i < 20; ++i) {
      const LeafEntry& a = inserted[rng() % inserted.size()];
      range_from(a.key, a.key);
      range_from(a.key, static_cast<std::int64_t>(rng()));
    }
  }
}

// A long run of one key among others, entered in random order: each entry
// is found, removed and put back with one descent, never by walking the run.
TEST(BTreeTest, EntriesOfALongRunCostOneDescentEach) {
  Db db(512);
  auto tree = BTree::create(db.pool);
  ASSERT_TRUE(tree.ok());
  std::mt19937_64 rng(7);
  std::vector<LeafEntry> run, others;
  for (std::uint32_t i = 0; i < 30000; ++i) run.push_back({5, i / 50, static_cast<SlotId>(i % 50)});
  for (std::uint32_t i = 0; i < 3000; ++i)
    others.push_back({static_cast<std::int64_t>(i % 11), 100000 + i, 0});
  std::vector<LeafEntry> all = run;
  all.insert(all.end(), others.begin(), others.end());
  std::shuffle(all.begin(), all.end(), rng);
  Model model;
  for (const LeafEntry& e : all) {
    ASSERT_TRUE(tree->insert(e.key, e.page_id, e.slot).ok());
    model.insert({e.key, {e.page_id, e.slot}});
  }
  expect_range(*tree, model, kMin, kMax);
  const int depth = tree_depth(db, *tree);
  ASSERT_GE(depth, 2);

  // The nodes one step on a fresh handle reads or writes: the descent (depth
  // nodes), and for a change the leaf written.
  auto reads = [&](auto step) {
    BTree handle(db.pool, tree->root_page_id());
    step(handle);
    return handle.node_reads();
  };
  std::shuffle(run.begin(), run.end(), rng);
  for (std::size_t i = 0; i < run.size(); ++i) {
    const LeafEntry& e = run[i];
    const auto found = reads([&](BTree& t) {
      auto r = t.contains(e.key, e.page_id, e.slot);
      ASSERT_TRUE(r.ok() && *r) << e.page_id << "/" << e.slot;
    });
    ASSERT_LE(found, static_cast<std::uint64_t>(depth)) << "entry " << i;
    const auto removed = reads([&](BTree& t) {
      auto r = t.remove(e.key, e.page_id, e.slot);
      ASSERT_TRUE(r.ok() && *r) << e.page_id << "/" << e.slot;
    });
    ASSERT_LE(removed, static_cast<std::uint64_t>(depth + 1)) << "entry " << i;
    const auto absent = reads([&](BTree& t) {
      auto r = t.contains(e.key, e.page_id, e.slot);
      ASSERT_TRUE(r.ok() && !*r);
    });
    ASSERT_LE(absent, static_cast<std::uint64_t>(depth)) << "entry " << i;
    // Every tenth goes back and out again, as a rollback and its redo would.
    if (i % 10 == 0) {
      const auto back = reads([&](BTree& t) {
        auto r = t.insert_if_absent(e.key, e.page_id, e.slot);
        ASSERT_TRUE(r.ok() && *r);
        auto again = t.insert_if_absent(e.key, e.page_id, e.slot);
        ASSERT_TRUE(again.ok() && !*again) << "an entry goes in once";
      });
      ASSERT_LE(back, static_cast<std::uint64_t>(2 * (depth + 1))) << "entry " << i;
      auto r = tree->remove(e.key, e.page_id, e.slot);
      ASSERT_TRUE(r.ok() && *r);
    }
  }
  model.erase(5);
  for (const LeafEntry& e : others)
    if (e.key == 5) model.insert({e.key, {e.page_id, e.slot}});
  expect_range(*tree, model, kMin, kMax);
  expect_range(*tree, model, 5, 5);
}

// Sorted runs of removals and additions leave the tree as the same changes
// made one at a time do: the same entries, the same counts, whatever the
// keys' duplicates, entries missing or held already, and leaves that fill
// and split part way through a run.
TEST(BTreeTest, RunsOfEntriesMatchOneAtATime) {
  struct Case {
    const char* name;
    int entries;
    std::function<std::int64_t(std::mt19937_64&)> key;
  };
  const Case cases[] = {
      {"random keys", 6000,
       [](std::mt19937_64& r) { return static_cast<std::int64_t>(r() % 100000); }},
      {"two keys", 8000, [](std::mt19937_64& r) { return static_cast<std::int64_t>(r() % 2); }},
      {"one key", 5000, [](std::mt19937_64&) { return std::int64_t{7}; }},
      {"extremes", 3000, [](std::mt19937_64& r) { return r() % 2 ? kMin : kMax; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db(128);  // fewer frames than nodes: pages go through the file
    std::mt19937_64 rng(5);
    auto batched = BTree::create(db.pool);
    auto single = BTree::create(db.pool);
    ASSERT_TRUE(batched.ok() && single.ok());
    Model model;
    std::vector<LeafEntry> all;
    for (int i = 0; i < c.entries; ++i) {
      const LeafEntry e{c.key(rng), static_cast<PageId>(rng() % 5000), static_cast<SlotId>(i)};
      ASSERT_TRUE(batched->insert(e.key, e.page_id, e.slot).ok());
      ASSERT_TRUE(single->insert(e.key, e.page_id, e.slot).ok());
      model.insert({e.key, {e.page_id, e.slot}});
      all.push_back(e);
    }
    auto same = [&] {
      auto a = batched->range_scan(kMin, kMax);
      auto b = single->range_scan(kMin, kMax);
      ASSERT_TRUE(a.ok() && b.ok());
      EXPECT_EQ(*a, *b);
      expect_range(*batched, model, kMin, kMax);
    };
    // Out: a random half, a contiguous block and entries the tree never had.
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<LeafEntry> out(all.begin(), all.begin() + c.entries / 2);
    for (int i = 0; i < 50; ++i) out.push_back({c.key(rng), 900000u + i, 0});
    out = sorted(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    auto removed = batched->remove_each(out);
    ASSERT_TRUE(removed.ok()) << removed.error();
    std::size_t one_by_one = 0;
    for (const LeafEntry& e : out) {
      auto r = single->remove(e.key, e.page_id, e.slot);
      ASSERT_TRUE(r.ok());
      one_by_one += *r ? 1 : 0;
    }
    EXPECT_EQ(*removed, one_by_one);
    EXPECT_EQ(*removed, static_cast<std::size_t>(c.entries / 2));
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.entries / 2); ++i) {
      for (auto it = model.find(all[i].key);; ++it) {
        if (it->second == std::pair{all[i].page_id, all[i].slot}) {
          model.erase(it);
          break;
        }
      }
    }
    same();
    // In: what went out, entries still held, and a dense block of new ones
    // between two neighbours, more than a few leaves hold.
    std::vector<LeafEntry> in(all.begin(), all.begin() + c.entries / 2 + 100);
    const std::int64_t dense = all.front().key;
    for (std::uint32_t i = 0; i < 2000; ++i)
      in.push_back({dense, 800000u + i / 100, static_cast<SlotId>(i % 100)});
    in = sorted(in);
    in.erase(std::unique(in.begin(), in.end()), in.end());
    auto added = batched->insert_each_absent(in);
    ASSERT_TRUE(added.ok()) << added.error();
    one_by_one = 0;
    for (const LeafEntry& e : in) {
      auto r = single->insert_if_absent(e.key, e.page_id, e.slot);
      ASSERT_TRUE(r.ok());
      one_by_one += *r ? 1 : 0;
    }
    EXPECT_EQ(*added, one_by_one);
    EXPECT_EQ(*added, static_cast<std::size_t>(c.entries / 2 + 2000));
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.entries / 2); ++i)
      model.insert({all[i].key, {all[i].page_id, all[i].slot}});
    for (std::uint32_t i = 0; i < 2000; ++i)
      model.insert({dense, {800000u + i / 100, static_cast<SlotId>(i % 100)}});
    same();
    for (int i = 0; i < 10; ++i) {
      const std::int64_t k = all[rng() % all.size()].key;
      expect_range(*batched, model, k, k);
    }
  }
}

// A run of neighbouring entries costs a descent per leaf it touches, not
// one per entry, going out and coming back.
TEST(BTreeTest, ARunOfNeighboursCostsADescentPerLeaf) {
  Db db(512);
  auto tree = BTree::create(db.pool);
  ASSERT_TRUE(tree.ok());
  std::vector<LeafEntry> all;
  for (std::uint32_t i = 0; i < 40000; ++i)
    all.push_back({i % 2, i / 100, static_cast<SlotId>(i % 100)});
  for (const LeafEntry& e : all) ASSERT_TRUE(tree->insert(e.key, e.page_id, e.slot).ok());
  const int depth = tree_depth(db, *tree);
  ASSERT_GE(depth, 2);
  // 1,000 rows of neighbouring pages: 500 entries of each key.
  std::vector<LeafEntry> run;
  for (const LeafEntry& e : all)
    if (e.page_id >= 200 && e.page_id < 210) run.push_back(e);
  run = sorted(run);
  ASSERT_EQ(run.size(), 1000u);
  // Leaves are at least half full: 500 entries lie on at most 3 leaves per key.
  const std::uint64_t bound = 2 * 3 * static_cast<std::uint64_t>(depth + 1);
  BTree out(db.pool, tree->root_page_id());
  auto removed = out.remove_each(run);
  ASSERT_TRUE(removed.ok() && *removed == run.size());
  EXPECT_LE(out.node_reads(), bound);
  BTree in(db.pool, tree->root_page_id());
  auto added = in.insert_each_absent(run);
  ASSERT_TRUE(added.ok() && *added == run.size());
  EXPECT_LE(in.node_reads(), bound);
  auto whole = tree->range_scan(kMin, kMax);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, sorted(all));
}

// Enough ascending keys to split internal nodes too (453 entries each).
TEST(BTreeTest, InternalNodesSplitAndStaySearchable) {
  Db db(256);
  auto tree = BTree::create(db.pool);
  ASSERT_TRUE(tree.ok());
  constexpr std::int64_t kCount = 210000;
  for (std::int64_t k = 0; k < kCount; ++k)
    ASSERT_TRUE(tree->insert(k * 3 - kCount, static_cast<PageId>(k), 0).ok());

  // The root is internal and its children are internal: a second level split.
  auto root_bytes = node_bytes(db, tree->root_page_id());
  NodeView root{ConstPageBytes(root_bytes)};
  ASSERT_TRUE(root.is_internal());
  auto child_bytes = node_bytes(db, root.leftmost_child());
  EXPECT_TRUE(NodeView{ConstPageBytes(child_bytes)}.is_internal());

  auto all = tree->range_scan(kMin, kMax);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kCount));
  for (std::int64_t k = 0; k < kCount; ++k) ASSERT_EQ((*all)[k].key, k * 3 - kCount);
  for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, kCount / 2, kCount - 1}) {
    auto one = tree->range_scan(k * 3 - kCount, k * 3 - kCount + 2);
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].page_id, static_cast<PageId>(k));
    auto removed = tree->remove(k * 3 - kCount, static_cast<PageId>(k), 0);
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(*removed);
  }
}

TEST(BTreeTest, PoolErrorsAreReportedAsText) {
  Db db(1);
  auto tree = BTree::create(db.pool);
  ASSERT_TRUE(tree.ok());
  auto pinned = db.pool->fetch(tree->root_page_id());
  ASSERT_TRUE(pinned.ok());
  // The only frame holds the root, pinned: a split cannot allocate a page.
  for (std::int64_t k = 0; k < 583; ++k) ASSERT_TRUE(tree->insert(k, 0, 0).ok());
  auto r = tree->insert(1000, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "all buffer pool frames are pinned");
  db.pool->unpin(*pinned, false);
  auto scan = tree->range_scan(kMin, kMax);
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(scan->size(), 583u);

  BTree nowhere(db.pool, 12345);  // a root beyond the end of the file
  auto bad = nowhere.range_scan(0, 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("buffer pool I/O: ", 0), 0u) << bad.error();
}

TEST(BTreeTest, LoopingLeafChainIsReportedNotFollowed) {
  Db db(8);
  auto tree = BTree::create(db.pool);
  ASSERT_TRUE(tree.ok());
  ASSERT_TRUE(tree->insert(1, 1, 1).ok());
  auto f = db.pool->fetch(tree->root_page_id());
  ASSERT_TRUE(f.ok());
  db.pool->write_page(*f, [&](PageBytes b) {
    Node(b).set_next(tree->root_page_id());
    return 0;
  });
  db.pool->unpin(*f, true);
  auto scan = tree->range_scan(0, 5);
  ASSERT_FALSE(scan.ok());
  EXPECT_NE(scan.error().find("index is damaged"), std::string::npos) << scan.error();
  // An exact lookup reads only the leaf its descent reaches.
  auto removed = tree->remove(1, 9, 9);
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(*removed);
}

// One shared handle: writers are serialised by the tree and readers run at
// the same time. Every reader scan sees sorted entries, each once, including
// every entry whose insert had finished before the scan began.
TEST(BTreeTest, ConcurrentWritersAndReadersShareOneTree) {
  Db db(64);
  auto created = BTree::create(db.pool);
  ASSERT_TRUE(created.ok());
  BTree tree = *created;
  constexpr int kWriters = 2, kPerWriter = 3000;
  std::atomic<int> done_inserts{0};
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};

  auto writer = [&](int w) {
    std::mt19937 rng(w);
    for (int i = 0; i < kPerWriter; ++i) {
      const auto key = static_cast<std::int64_t>(rng() % 500);  // heavy duplicates
      if (!tree.insert(key, static_cast<PageId>(w * kPerWriter + i), 0).ok()) ++failures;
      ++done_inserts;
    }
  };
  std::atomic<bool> removing{false};
  auto reader = [&] {
    while (writing.load()) {
      const bool growing = !removing.load();
      const int finished = done_inserts.load();
      auto scan = tree.range_scan(kMin, kMax);
      if (!scan.ok()) {
        ++failures;
        return;
      }
      if (growing && !removing.load() && scan->size() < static_cast<std::size_t>(finished))
        ++failures;
      std::vector<PageId> ids;
      for (std::size_t i = 0; i < scan->size(); ++i) {
        if (i > 0 && !((*scan)[i - 1] < (*scan)[i])) ++failures;
        ids.push_back((*scan)[i].page_id);
      }
      std::sort(ids.begin(), ids.end());
      if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) threads.emplace_back(reader);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) writers.emplace_back(writer, w);
  for (auto& t : writers) t.join();

  // Concurrent removal of every entry by two threads, readers still running.
  auto all = tree.range_scan(kMin, kMax);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kWriters * kPerWriter));
  removing = true;
  std::vector<std::thread> removers;
  for (int part = 0; part < 2; ++part) {
    removers.emplace_back([&, part] {
      for (std::size_t i = part; i < all->size(); i += 2) {
        const LeafEntry& e = (*all)[i];
        auto r = tree.remove(e.key, e.page_id, e.slot);
        if (!r.ok() || !*r) ++failures;
      }
    });
  }
  for (auto& t : removers) t.join();
  writing = false;
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  auto left = tree.range_scan(kMin, kMax);
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());
}

}  // namespace
}  // namespace marlix::storage
