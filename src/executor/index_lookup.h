// Rows of a table found through one of its integer indexes instead of a read
// of the whole table, for the statements that change rows, the foreign-key
// checks and joins.
//
// Guarantees:
// - exact_index offers an index only when its tree misses no row that a
//   comparison with an Int can match: its column is one of the table's, its
//   root is valid and the column is known to hold no Float (the float_free
//   hint; a Float can equal an Int, and the tree holds Int keys only).
// - Locations come back in the order a full scan visits them, each once,
//   whatever duplicate or stale entries the tree holds: a table's pages join
//   its chain only when newly allocated, and a new page takes an id above
//   every page in use, so chain order is page-id order, then slot order.
// - An entry may point at a deleted slot (skipped) or at a slot that now
//   holds another row of the table; callers test every row they are given.
//
// ScanOnly forces every such caller on this thread to read the whole table
// instead: tests run the same statements both ways with it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "catalog/schema.h"
#include "common/result.h"
#include "executor/row_store.h"
#include "executor/select_database.h"

namespace marlix::executor {

// Keys low <= key <= high.
struct KeyRange {
  std::int64_t low, high;
};

// The first index of `table` on the column at `column` whose entries are
// complete for Int comparisons, or none (also while a ScanOnly is alive).
const catalog::IndexInfo* exact_index(const catalog::TableSchema& table, std::size_t column);

// About what reading `table` whole costs, in index probes: a few per page
// its chain may span (its pages share the id range with other tables and
// indexes, so this is an upper bound), and a minimum for a small table.
std::size_t full_read_probes(const catalog::TableSchema& table);

// Sorts locations into scan order and drops repeats.
void sort_in_scan_order(std::vector<RowLocation>& locations);

// The locations of every entry of `index` within `ranges`, in scan order.
Result<std::vector<RowLocation>> index_locations(const RowStore& store,
                                                 const catalog::IndexInfo& index,
                                                 std::span<const KeyRange> ranges);

// The live rows at `locations` (in scan order), decoded, handed to `visit`
// one at a time; deleted slots are left out. The first failure ends it.
Status for_each_row_at(const RowStore& store, std::span<const RowLocation> locations,
                       const std::function<Status(RowLocation, catalog::Row&)>& visit);

// The same rows, kept.
Result<std::vector<ScannedRow>> rows_at(const RowStore& store,
                                        std::span<const RowLocation> locations);

// While alive, exact_index offers no index on this thread. Nests.
class ScanOnly {
 public:
  ScanOnly();
  ~ScanOnly();
  ScanOnly(const ScanOnly&) = delete;
  ScanOnly& operator=(const ScanOnly&) = delete;
};

}  // namespace marlix::executor
