// Bulk build of a B-tree from all its entries at once, bottom-up: the
// leaves left to right, then each level of internal nodes over the one
// below it, up to one root.
//
// Guarantees: the tree is one that inserts could have made, so every read,
// insert and removal treats it as any other: the node layouts of
// btree_node.h, each leaf linked to its right neighbour, each separator the
// smallest entry under its child, each node at most its fill (a full node
// splits on a later insert as always), each internal node with two children
// at least, and parent links and root flags as a split leaves them. Each
// level's entries are spread evenly over its nodes, so the last node is no
// emptier than the others.
// At most two nodes are pinned at a time (a leaf and its right neighbour,
// taken first so that the leaf links it). A failure (a page the pool cannot
// give, a node it cannot read back) ends the build; the pages it took hold
// well-formed nodes of a tree nothing names.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "common/result.h"
#include "storage/btree.h"
#include "storage/btree_node.h"
#include "storage/buffer_pool.h"
#include "storage/index_page_supply.h"

namespace marlix::storage {

// How many entries the build puts in a node, at most (values out of
// [1, capacity] are brought into it). Nine tenths by default: a later insert
// finds room in its leaf for a while instead of splitting it at once, and the
// tree takes a ninth more pages than a packed one.
struct BuildFill {
  std::size_t leaf = kLeafCapacity * 9 / 10;
  std::size_t internal = kInternalCapacity * 9 / 10;  // separators
};

// A new tree holding exactly `sorted`, which must be in the tree's order
// (ascending by key, page id, slot) and distinct: entries out of order are
// refused before any page is taken. With `supply`, its pages are taken
// first, as BTree's new nodes take them; the handle returned has none.
Result<BTree> build_tree(std::shared_ptr<BufferPool> pool, std::span<const LeafEntry> sorted,
                         IndexPageSupply* supply = nullptr, BuildFill fill = {});

// The pages build_tree takes for a tree of `entries` entries (one node per
// page), each from its supply when it has one: trees built at once on runs
// of a supply's pages cut to these counts take the pages one build after
// another would take.
std::size_t build_pages(std::size_t entries, BuildFill fill = {});

}  // namespace marlix::storage
