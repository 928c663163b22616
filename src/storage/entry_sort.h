// Sorting index entries into a tree's order (key, page id, slot), the order
// a bulk build takes them in.
//
// Entries gathered from a table's pages in chain order usually arrive in
// location order already: those are sorted by key alone, stably, in a few
// linear passes (a radix sort over the key's bytes, passing over the bytes
// every key shares). Others are sorted by comparison. Either way the result
// is the same.
#pragma once

#include <vector>

#include "storage/btree_node.h"

namespace marlix::storage {

void sort_entries(std::vector<LeafEntry>& entries);

}  // namespace marlix::storage
