// collect_tree_pages: a defensive walk over a possibly damaged tree.
#include "storage/tree_pages.h"

#include <vector>

#include "storage/btree_node.h"

namespace marlix::storage {

namespace {

// True only when the header names `id` itself, the page LSN is 0 and the kind byte is leaf or
// internal; a heap page holding rows fails on its LSN.
bool node_of_its_own(ConstPageBytes bytes, PageId id) {
  const std::uint8_t kind = bytes[kOffNodeKind];
  return NodeView(bytes).page_id() == id && page_lsn_of(bytes) == 0 &&
         (kind == kLeafKind || kind == kInternalKind);
}

}  // namespace

bool reads_as_node(BufferPool& pool, PageId page_id) {
  auto sound = pool.read_page_at(
      page_id, [&](ConstPageBytes bytes) { return node_of_its_own(bytes, page_id); });
  // A failed read counts as not a node, so the caller gets false rather than an error.
  return sound.ok() && *sound;
}

void collect_tree_pages(BufferPool& pool, PageId root, const std::function<bool(PageId)>& usable,
                        std::unordered_set<PageId>& out, PageId file_pages) {
  // Skipping pages already in `out` keeps a cyclic or shared link from being walked twice, so the
  // walk always ends.
  auto wanted = [&](PageId id) { return id != kNoPage && !out.count(id) && usable(id); };
  std::vector<PageId> todo{root};
  while (!todo.empty()) {
    const PageId id = todo.back();
    todo.pop_back();
    if (!wanted(id)) continue;
    std::vector<PageId> next;
    bool internal = false;
    auto sound = pool.read_page_at(id, [&](ConstPageBytes bytes) {
      const NodeView node(bytes);
      if (!node_of_its_own(bytes, id)) return false;
      internal = node.is_internal();
      if (internal) {
        next.push_back(node.leftmost_child());
        for (std::size_t i = 0; i < node.count(); ++i) next.push_back(node.internal_entry(i).child);
      } else {
        next.push_back(node.next_page_id());
      }
      return true;
    });
    // An unreadable page, or one that fails the node test, ends only this branch: it is not
    // inserted and its links are dropped.
    if (!sound.ok() || !*sound) continue;
    out.insert(id);
    if (internal && file_pages != 0 && wanted(next.front())) {
      const PageId first = next.front();
      auto leaf = pool.read_page_at(first, [&](ConstPageBytes bytes) {
        return node_of_its_own(bytes, first) && !NodeView(bytes).is_internal();
      });
      if (leaf.ok() && *leaf) {
        // The leaves are the tree's bulk: the first one read stands for them.
        todo.push_back(first);
        // Siblings go into `out` unread only when inside the file; e.g. children 10, 11, 12 with
        // file_pages 12: 10 is walked, 11 is taken, 12 is left out.
        for (std::size_t i = 1; i < next.size(); ++i)
          if (next[i] < file_pages && wanted(next[i])) out.insert(next[i]);
        continue;
      }
    }
    todo.insert(todo.end(), next.begin(), next.end());
  }
}

}  // namespace marlix::storage
