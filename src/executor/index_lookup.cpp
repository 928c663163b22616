/*
 * Implements the index helpers: exact_index chooses an index a caller may use, index_locations
 * turns key ranges into row locations through the B-tree, sort_in_scan_order puts them into
 * page-then-slot order without repeats, and for_each_row_at and rows_at read and decode the rows
 * at those locations from the buffer pool. A thread-local counter, raised by each live ScanOnly,
 * makes exact_index offer nothing.
 */
#include "executor/index_lookup.h"

#include <algorithm>

#include "storage/btree.h"
#include "storage/page.h"

namespace marlix::executor {

namespace {

// A counter rather than a flag lets ScanOnly nest: with two alive it is 2, and one ending still
// leaves 1.
thread_local int t_scan_only = 0;

}  // namespace

ScanOnly::ScanOnly() { ++t_scan_only; }
ScanOnly::~ScanOnly() { --t_scan_only; }

const catalog::IndexInfo* exact_index(const catalog::TableSchema& table, std::size_t column) {
  if (t_scan_only > 0) return nullptr;
  for (const catalog::IndexInfo& idx : table.indexes) {
    // An index names its column; its position in the table is compared with `column`.
    const std::optional<std::size_t> at = table.col_index(idx.column);
    if (!at || *at != column) continue;
    if (idx.root_page_id == storage::kNoPage || !idx.float_free) return nullptr;
    return &idx;
  }
  return nullptr;
}

std::size_t full_read_probes(const catalog::TableSchema& table) {
  constexpr std::size_t kMinimum = 64, kPerPage = 4;
  // Without page ids, or with an inverted range, only the minimum is charged.
  if (!table.first_page_id || !table.last_page_id || *table.last_page_id < *table.first_page_id)
    return kMinimum;
  // Example: pages 10 through 19 give 64 + 4 * 10 = 104 probes.
  return kMinimum + kPerPage * (std::size_t{*table.last_page_id} - *table.first_page_id + 1);
}

void sort_in_scan_order(std::vector<RowLocation>& locations) {
  auto before = [](const RowLocation& a, const RowLocation& b) {
    return a.page_id != b.page_id ? a.page_id < b.page_id : a.slot < b.slot;
  };
  // An index over values the table holds in their own order (rows added
  // in key order) gives its entries in scan order already.
  if (!std::is_sorted(locations.begin(), locations.end(), before))
    std::sort(locations.begin(), locations.end(), before);
  // std::unique drops only adjacent repeats, so it relies on the sort above; overlapping ranges
  // can yield the same location twice.
  locations.erase(std::unique(locations.begin(), locations.end(), same_location), locations.end());
}

Result<std::vector<RowLocation>> index_locations(const RowStore& store,
                                                 const catalog::IndexInfo& index,
                                                 std::span<const KeyRange> ranges) {
  const storage::BTree tree(store.pool(), index.root_page_id);
  std::vector<RowLocation> out;
  for (const KeyRange& r : ranges) {
    // A range with low above high matches no key and is skipped without reading the tree.
    if (r.low > r.high) continue;
    MARLIX_ASSIGN_OR_RETURN(entries, tree.range_scan(r.low, r.high));
    for (const auto& e : entries) out.push_back(RowLocation{e.page_id, e.slot});
  }
  sort_in_scan_order(out);
  return out;
}

Status for_each_row_at(const RowStore& store, std::span<const RowLocation> locations,
                       const std::function<Status(RowLocation, catalog::Row&)>& visit) {
  for (const RowLocation& at : locations) {
    auto bytes = store.pool()->read_page_at(at.page_id, [&](storage::ConstPageBytes page) {
      // The slot's bytes are taken while the page is held; a deleted slot gives none.
      return storage::PageView(page).get(at.slot);
    });
    if (!bytes.ok()) return err(bytes.error().to_error());
    if (!*bytes) continue;  // deleted since the entry was made
    // A row that fails to decode, like a page error or a failing visit, ends the walk with that
    // error.
    MARLIX_ASSIGN_OR_RETURN(values, catalog::deserialize_row(**bytes));
    MARLIX_TRY(visit(at, values));
  }
  return {};
}

Result<std::vector<ScannedRow>> rows_at(const RowStore& store,
                                        std::span<const RowLocation> locations) {
  std::vector<ScannedRow> out;
  out.reserve(locations.size());
  MARLIX_TRY(for_each_row_at(store, locations, [&](RowLocation at, catalog::Row& values) {
    out.push_back(ScannedRow{at, std::move(values)});
    return Status();
  }));
  return out;
}

}  // namespace marlix::executor
