// The ways one table reference's rows are found: the whole table in scan
// order, the rows at an index's entries within key ranges (in scan order),
// or the rows of an index read in key order, ascending or descending.
//
// Guarantees:
// - read_rows (and read_rows_located) visits, in scan order, every row whose indexed column holds
//   a key within the choice's ranges, each once (a row may be visited
//   whose key is outside them: callers test every row). When the entries
//   would be more than read_budget, it reads the whole table instead: an
//   index read is never much dearer than the scan it replaces.
// - read_in_key_order visits each row whose column holds an Int key within
//   the ranges once, in key order, rows of equal keys in scan order (in
//   either direction, as a stable sort of the scan would give them). It
//   stops when the visitor says so, or once it has read `budget` entries
//   (kOverBudget: the caller reads otherwise, and keeps nothing it was given).
//   Entries it is told to skip are passed over unread, which is exact only
//   while the tree holds one entry per row with an Int key (it is kept in
//   step with the rows).
// - choose_index weighs the pinned indexes by the entries their ranges hold
//   (an estimate from the tree, a few node reads a range), not by the keys
//   they span: an open bound on a unique column may be cheaper than one key
//   of a repeated one.
// - All need an index that exact_index (index_lookup.h) offers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "executor/access/key_pins.h"
#include "executor/select_database.h"

namespace marlix::executor {

// An index and the key ranges a statement's terms allow on its column.
struct IndexChoice {
  const catalog::IndexInfo* index;  // into the table's schema
  std::size_t column;               // the index column's position in the table
  std::vector<KeyRange> ranges;     // ascending, apart; empty: no row qualifies
  // About how many entries the ranges hold, when the choice needed to know.
  std::optional<std::uint64_t> entries;
};

// About how many entries of `index` lie within `ranges`; past `enough` the
// answer may stop growing (the caller has a cheaper read already).
using EntryCount = std::function<Result<std::uint64_t>(
    const catalog::IndexInfo& index, const std::vector<KeyRange>& ranges, std::uint64_t enough)>;

// The same from a database's trees: a few node reads per range.
EntryCount entry_estimate(const SelectDatabase& db);

// The index among `pins` whose ranges hold the fewest entries (by `count`;
// without one, the fewest keys), or none. A pin whose known values cannot be
// keys leaves its column out.
Result<std::optional<IndexChoice>> choose_index(const catalog::TableSchema& table,
                                                const std::vector<KeyPin>& pins,
                                                const ValueOf& value_of,
                                                const EntryCount* count = nullptr);

// About what reading `table` whole costs, in rows read through an index.
std::size_t read_budget(const catalog::TableSchema& table);

// Takes a batch of rows (it may change them or move from them).
using RowBatchVisit = std::function<Status(std::span<catalog::Row>)>;
using LocatedVisit = std::function<Status(RowLocation, catalog::Row&)>;

// The table's rows, or those at the choice's entries, in scan order, each
// page's rows under one hold of it, handed over in batches (a whole
// table's a page or less at a time, scan_batches_kept; those at entries
// one at a time). Only the values `keep` names are decoded (row_codec.h):
// the others may be NULL.
Status read_rows(const SelectDatabase& db, const catalog::TableSchema& table,
                 const std::optional<IndexChoice>& choice, const RowBatchVisit& visit,
                 const catalog::ValueMask* keep = nullptr);
// The same rows with where each stands, from a database that reads rows
// with their locations (scan_each_located).
Status read_rows_located(const SelectDatabase& db, const catalog::TableSchema& table,
                         const std::optional<IndexChoice>& choice, const LocatedVisit& visit);

// Visits rows in key order; the visitor gives false to stop.
enum class OrderedEnd { kDone, kOverBudget };
using OrderedVisit = std::function<Result<bool>(catalog::Row&)>;
// Reading up, the first `skip` entries are passed over without their rows
// being read (nor counted against the budget): the caller knows each entry
// is a row it would pass by.
// Only the values `keep` names and the index's column are decoded.
Result<OrderedEnd> read_in_key_order(const SelectDatabase& db, const IndexChoice& choice,
                                     bool descending, std::size_t budget, const OrderedVisit& visit,
                                     std::uint64_t skip = 0,
                                     const catalog::ValueMask* keep = nullptr);

}  // namespace marlix::executor
