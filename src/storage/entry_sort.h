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

// The entries of `parts` laid end to end, sorted as sort_entries would sort
// them, without laying them end to end first: the first pass of the radix
// sort reads the parts (a list read in parts by several threads).
std::vector<LeafEntry> sort_parts(std::span<const std::span<const LeafEntry>> parts);
using EntryParts = std::vector<std::span<const LeafEntry>>;

// sort_entries over each list, the lists side by side on threads of their
// own (the sorts share nothing; each waits on memory more than on the
// processor). A thread that cannot be started leaves its list to the
// calling thread. Returns once every list is sorted.
void sort_each(std::span<std::vector<LeafEntry>* const> lists);

// The same for lists in parts: *out[i] becomes sort_parts(lists[i]).
void sort_each_from_parts(std::span<const EntryParts> lists,
                          std::span<std::vector<LeafEntry>* const> out);

}  // namespace marlix::storage
