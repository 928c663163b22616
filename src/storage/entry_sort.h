// Sorting index entries into a tree's order (key, page id, slot), the order
// a bulk build takes them in.
//
// Entries gathered from a table's pages in chain order usually arrive in
// location order already: those are sorted by key alone, stably, in a few
// linear passes (a radix sort over the bits in which keys differ, passing
// over the digits every key shares). Others are sorted by comparison.
// Either way the result is the same.
#pragma once

#include <span>
#include <vector>

#include "storage/btree_node.h"

namespace marlix::storage {

void sort_entries(std::vector<LeafEntry>& entries);

// sort_entries over each list, the lists side by side on threads of their
// own (the sorts share nothing; each waits on memory more than on the
// processor). A thread that cannot be started leaves its list to the
// calling thread. Returns once every list is sorted.
void sort_each(std::span<std::vector<LeafEntry>* const> lists);

}  // namespace marlix::storage
