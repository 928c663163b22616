// Bottom-up bulk build of a B-tree.
#include "storage/btree_build.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace marlix::storage {

namespace {

// Where node `j` of `count` nodes sharing `items` items starts: even shares.
std::size_t share_begin(std::size_t j, std::size_t count, std::size_t items) {
  return static_cast<std::size_t>(static_cast<std::uint64_t>(j) * items / count);
}

std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// The parent of each node of a level, by the shares of the level above.
std::vector<PageId> parents_of(std::size_t count, const std::vector<PageId>* above) {
  if (above == nullptr) return std::vector<PageId>(count, kNoPage);
  std::vector<PageId> out(count);
  std::size_t p = 0;
  for (std::size_t j = 0; j < count; ++j) {
    while (p + 1 < above->size() && share_begin(p + 1, above->size(), count) <= j) ++p;
    out[j] = (*above)[p];
  }
  return out;
}

// Nodes per level of a tree of `entries` (at least one) entries, the leaves
// first, up to the root.
std::vector<std::size_t> level_nodes(std::size_t entries, std::size_t leaf_fill, std::size_t fan) {
  std::vector<std::size_t> nodes{ceil_div(entries, leaf_fill)};
  while (nodes.back() > 1) nodes.push_back(ceil_div(nodes.back(), fan));
  return nodes;
}

std::size_t leaf_fill_of(const BuildFill& fill) {
  return std::clamp<std::size_t>(fill.leaf, 1, kLeafCapacity);
}
std::size_t fan_of(const BuildFill& fill) {
  return std::clamp<std::size_t>(fill.internal, 1, kInternalCapacity) + 1;
}

}  // namespace

std::size_t build_pages(std::size_t entries, BuildFill fill) {
  if (entries == 0) return 1;  // the empty root
  std::size_t pages = 0;
  for (std::size_t n : level_nodes(entries, leaf_fill_of(fill), fan_of(fill))) pages += n;
  return pages;
}

Result<BTree> build_tree(std::shared_ptr<BufferPool> pool, std::span<const LeafEntry> sorted,
                         IndexPageSupply* supply, BuildFill fill) {
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (!(sorted[i - 1] < sorted[i])) return err("index build: entries out of order");
  auto take = [&]() -> Result<NewPage> {
    return supply != nullptr ? supply->take(*pool) : new_index_page(*pool);
  };
  if (sorted.empty()) {
    MARLIX_ASSIGN_OR_RETURN(root, take());
    write_pinned(*pool, root.frame, [&](Node& node) {
      node.init(root.page_id, kLeafKind, /*is_root=*/true, kNoPage, kNoPage);
    });
    return BTree(std::move(pool), root.page_id);
  }

  const std::vector<std::size_t> nodes =
      level_nodes(sorted.size(), leaf_fill_of(fill), fan_of(fill));
  const std::size_t levels = nodes.size();

  // The internal nodes' pages first, from the root down, each left an empty
  // leaf until it is written, so that every node is written knowing its
  // parent.
  std::vector<std::vector<PageId>> ids(levels);
  for (std::size_t k = levels; k-- > 1;) {
    for (std::size_t j = 0; j < nodes[k]; ++j) {
      MARLIX_ASSIGN_OR_RETURN(page, take());
      write_pinned(*pool, page.frame, [&](Node& node) {
        node.init(page.page_id, kLeafKind, /*is_root=*/false, kNoPage, kNoPage);
      });
      ids[k].push_back(page.page_id);
    }
  }

  // The leaves, left to right: each one's right neighbour is taken before
  // it is written.
  // firsts[j]: the smallest entry under node j of the level last written.
  std::vector<LeafEntry> firsts(nodes[0]);
  {
    const std::size_t count = nodes[0];
    const std::vector<PageId> parent = parents_of(count, levels > 1 ? &ids[1] : nullptr);
    MARLIX_ASSIGN_OR_RETURN(first_page, take());
    NewPage here = first_page;
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t b = share_begin(j, count, sorted.size());
      const std::size_t e = share_begin(j + 1, count, sorted.size());
      Result<NewPage> next = j + 1 < count ? take() : Result<NewPage>(NewPage{kNoPage, {}});
      const PageId next_id = next.ok() ? next->page_id : kNoPage;
      write_pinned(*pool, here.frame, [&](Node& node) {
        node.init(here.page_id, kLeafKind, /*is_root=*/levels == 1, parent[j], next_id);
        node.leaf_assign(sorted.subspan(b, e - b));
      });
      if (!next.ok()) return err(std::move(next).error());
      firsts[j] = sorted[b];
      ids[0].push_back(here.page_id);
      here = *next;
    }
  }

  // Each internal level over the one below it: child c's separator is the
  // smallest entry under it.
  std::vector<InternalEntry> entries;
  for (std::size_t k = 1; k < levels; ++k) {
    const std::size_t count = nodes[k];
    const std::size_t below = nodes[k - 1];
    const std::vector<PageId> parent = parents_of(count, k + 1 < levels ? &ids[k + 1] : nullptr);
    std::vector<LeafEntry> level_firsts(count);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t b = share_begin(j, count, below);
      const std::size_t e = share_begin(j + 1, count, below);
      entries.clear();
      for (std::size_t c = b + 1; c < e; ++c) entries.push_back({firsts[c], ids[k - 1][c]});
      auto frame = pool->fetch(ids[k][j]);
      if (!frame.ok()) return err(frame.error().to_error());
      write_pinned(*pool, *frame, [&](Node& node) {
        node.init(ids[k][j], kInternalKind, /*is_root=*/k + 1 == levels, parent[j], kNoPage);
        node.internal_assign(ids[k - 1][b], entries);
      });
      level_firsts[j] = firsts[b];
    }
    firsts = std::move(level_firsts);
  }
  return BTree(std::move(pool), ids[levels - 1][0]);
}

}  // namespace marlix::storage
