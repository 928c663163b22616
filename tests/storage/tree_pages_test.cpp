#include "storage/tree_pages.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>
#include <vector>

#include "storage/btree_build.h"
#include "storage/btree_node.h"
#include "storage/storage_test_util.h"

namespace marlix::storage {
namespace {

using testing_util::Db;

// A four-level tree of small nodes, written to the file and no longer
// cached: its root and the nodes one level above the leaves.
struct StoredTree {
  PageId root = kNoPage;
  std::vector<PageId> above_leaves;
};

StoredTree store_tree(Db& db) {
  std::vector<LeafEntry> entries;
  for (std::int64_t i = 0; i < 100; ++i) entries.push_back({i, 7, static_cast<SlotId>(i)});
  auto tree = build_tree(db.pool, entries, nullptr, BuildFill{4, 3});
  EXPECT_TRUE(tree.ok());
  StoredTree out{tree.ok() ? tree->root_page_id() : kNoPage, {}};
  std::vector<PageId> level{out.root};
  while (!level.empty()) {
    std::vector<PageId> below;
    for (PageId id : level) {
      const auto bytes = db.cached(id);
      const NodeView node{ConstPageBytes(bytes)};
      if (!node.is_internal()) continue;
      const std::size_t before = below.size();
      below.push_back(node.leftmost_child());
      for (std::size_t i = 0; i < node.count(); ++i) below.push_back(node.internal_entry(i).child);
      const auto child = db.cached(below[before]);
      if (!NodeView(ConstPageBytes(child)).is_internal()) out.above_leaves.push_back(id);
    }
    level = std::move(below);
  }
  // The pool writes pages the durable log covers.
  testing_util::log_some(db);
  EXPECT_TRUE(db.wal->flush_to(db.wal->next_lsn()).ok());
  EXPECT_TRUE(db.pool->flush_all().ok());
  db.reopen_pool(64);
  return out;
}

// What a walk from the root takes, and how many pages it read.
struct Walk {
  std::set<PageId> pages;
  std::uint64_t read = 0;
};

Walk walk(Db& db, PageId root, const std::function<bool(PageId)>& usable, PageId file_pages) {
  db.reopen_pool(64);
  std::unordered_set<PageId> out;
  collect_tree_pages(*db.pool, root, usable, out, file_pages);
  return Walk{std::set<PageId>(out.begin(), out.end()), db.pool->pages_read()};
}

// Given the file's length, the walk takes the same pages while reading one
// leaf per node above the leaves; a sibling it takes unread must lie inside
// the file and be usable.
TEST(TreePagesTest, LeavesAreTakenUnreadOnlyInsideTheFileAndWhenUsable) {
  Db db(64);
  const StoredTree tree = store_tree(db);
  ASSERT_GE(tree.above_leaves.size(), 2u);
  const auto pages = static_cast<PageId>(db.file_pages());
  auto any = [](PageId) { return true; };

  const Walk all = walk(db, tree.root, any, 0);
  const Walk lean = walk(db, tree.root, any, pages);
  EXPECT_EQ(lean.pages, all.pages);
  EXPECT_EQ(all.read, all.pages.size());
  EXPECT_LT(lean.read, all.read);

  // One node above the leaves now names a page past the file's end and a
  // page the caller keeps (a heap page) among its later children.
  const PageId node_id = tree.above_leaves[1];
  PageId kept = kNoPage;
  {
    auto frame = db.pool->fetch(node_id);
    ASSERT_TRUE(frame.ok());
    write_pinned(*db.pool, *frame, [&](Node& node) {
      std::vector<InternalEntry> entries;
      for (std::size_t i = 0; i < node.count(); ++i) entries.push_back(node.internal_entry(i));
      ASSERT_GE(entries.size(), 2u);
      kept = entries[0].child;
      entries[1].child = pages + 5;
      node.internal_assign(node.leftmost_child(), entries);
    });
    ASSERT_TRUE(db.pool->flush_all().ok());
  }
  const Walk damaged = walk(db, tree.root, [&](PageId p) { return p != kept; }, pages);
  EXPECT_FALSE(damaged.pages.count(kept));
  EXPECT_FALSE(damaged.pages.count(pages + 5));
  EXPECT_TRUE(damaged.pages.count(node_id));
}

}  // namespace
}  // namespace marlix::storage
