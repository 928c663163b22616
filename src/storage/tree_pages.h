// The pages of an index tree that a rebuild may take back, found by walking
// the tree from its root as the page file and pool now hold it. The tree may
// be unsound (its pages are never logged: after a crash a node may be torn,
// stale or never written), so the walk trusts nothing it reads:
// - a page is taken only when `usable(page)` says so (the caller excludes
//   every heap page the log names), and only once;
// - a page is followed only when it reads as a node of its own: its header
//   names its own page id, its page LSN is 0 (heap pages that hold rows
//   have one above 0) and its kind is leaf or internal;
// - a page that cannot be read (beyond the file's end) ends that branch;
//   the walk never fails and never loops.
// Children of internal nodes and right neighbours of leaves are followed, so
// a root that moved since the catalog was saved still leads to most nodes.
// Given the page file's length in pages, the walk reads no leaf but the
// first under each internal node: when that one reads as a leaf, its
// siblings inside the file are taken unread (in a sound tree they are leaves
// too; in a damaged one, whatever such a page holds is no heap page, and
// the rebuild's scan for orphan nodes finds the nodes under it).
#pragma once

#include <functional>
#include <unordered_set>

#include "storage/buffer_pool.h"

namespace marlix::storage {

// Adds the pages of the tree under `root` to `out` (pages already there are
// not walked again). `file_pages`: the page file's length in pages, which
// lets leaves be taken unread (see above); 0 reads every page taken.
void collect_tree_pages(BufferPool& pool, PageId root, const std::function<bool(PageId)>& usable,
                        std::unordered_set<PageId>& out, PageId file_pages = 0);

// Whether the page reads as a node of its own (the test above); false when
// it cannot be read.
bool reads_as_node(BufferPool& pool, PageId page_id);

}  // namespace marlix::storage
