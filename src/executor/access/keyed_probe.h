// The rows of one table that a condition may hold for, where the condition
// is tested on a combined row: the table's values first, then values known
// before the table is read (another table's row). For each set of known
// values, the terms of the condition's AND chain that pin the table's
// indexed columns with known values (or literals) choose an index, and only
// the rows at its entries are read; with none, the whole table is.
//
// Guarantees: a probe reads through the index only when testing the
// condition on the rows it gives tells exactly what testing it on every row
// of the table tells, error included: the condition can never fail
// (never_fails), and a row outside the chosen ranges fails the pinning term
// (key_pins.h), so it fails the whole AND chain. Rows come in scan order,
// with their locations, and a row outside the ranges may come too: the
// caller tests every row.
// The table is never held: an index read keeps its locations, a whole read
// streams. rows_with_key is the join's probe: the rows of one key, exactly;
// entries_with_key their number, where no value of them is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/schema.h"
#include "catalog/value.h"
#include "common/result.h"
#include "executor/access/key_pins.h"
#include "executor/access/table_read.h"
#include "executor/select_database.h"
#include "sql/ast.h"

namespace marlix::executor {

// The live rows whose column at `column` holds the Int `key`, read through
// `index` (one exact_index offers for that column) in scan order, each once;
// `entries` is set to the number of index entries read. A row an entry
// points at that no longer holds the key is left out.
// Only the values `keep` names and the column are decoded (row_codec.h),
// the rows of one page under one hold of it.
Result<std::vector<catalog::Row>> rows_with_key(const SelectDatabase& db,
                                                const catalog::IndexInfo& index, std::size_t column,
                                                std::int64_t key, std::size_t& entries,
                                                const catalog::ValueMask* keep = nullptr);

// How many rows hold the Int `key` in the column `index` covers, told by its
// entries alone: the tree holds one entry per row holding an Int there.
Result<std::uint64_t> entries_with_key(const SelectDatabase& db, const catalog::IndexInfo& index,
                                       std::int64_t key);

// Whether evaluating `e` over any row of `headers` gives a value, never an
// error: only literals (a minus sign on a number included), columns that
// resolve, comparisons, AND, OR, NOT, IS NULL, IN lists and BETWEEN, and the
// `evaluated` sides: known sides (known_value.h) the caller evaluates before
// the read, reading the table whole when one fails.
bool never_fails(const sql::Expr& e, std::span<const std::string> headers,
                 std::span<const sql::Expr* const> evaluated = {});

class KeyedProbe {
 public:
  // `headers` names the combined row: the table's columns, in its column
  // order, at positions [0, table width), then the known values. `table`,
  // `headers` and `condition` must outlive the probe.
  KeyedProbe(const catalog::TableSchema& table, const std::vector<std::string>& headers,
             const sql::Expr& condition);

  // Visits the rows of the table the condition may hold for when the known
  // values are those of `row` (a combined row; its table part is not read),
  // each with where it stands: `db` must read rows with their locations.
  // `row` is read before the first visit, which may change it.
  Status read(const SelectDatabase& db, std::span<const catalog::Value> row,
              const LocatedVisit& visit) const;

 private:
  const catalog::TableSchema& table_;
  const std::vector<std::string>& headers_;
  std::vector<KeyPin> pins_;  // of indexed columns; none when the condition may fail
  // Where each bare-column known side stands in the combined row.
  std::vector<std::pair<const sql::Expr*, std::size_t>> columns_;
  std::vector<const sql::Expr*> evaluated_;  // the other known sides, evaluated per read
};

}  // namespace marlix::executor
