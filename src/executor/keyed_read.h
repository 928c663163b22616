// The rows an UPDATE or DELETE changes, found through an index when its
// WHERE pins an indexed column: an equality, an IN list or a range of that
// column against values known before the read (literals, or expressions of
// them: known_value.h), alone or as a term of an AND chain.
//
// Guarantees: plan_keyed_read offers a read only when visiting its rows
// gives exactly what testing the WHERE on every row of the table gives,
// first error included:
// - every row outside the read's key ranges fails the pinning term (a
//   column value that is NULL, text, bytes, a truth value or an Int out of
//   range never satisfies it, and the index is one whose tree holds every
//   Int of the column and whose column holds no Float: exact_index);
// - the whole WHERE cannot fail on any row (only columns of the table,
//   literals, comparisons, AND, OR, NOT, IS NULL, IN lists and BETWEEN, and
//   known sides evaluated once before the read, none of which failed), so
//   a row the read skips could not have ended the statement either.
// rows_to_change tests the WHERE on every row either read gives and keeps
// only those it holds for: a statement holds the rows it changes, never the
// table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/schema.h"
#include "common/memory_charge.h"
#include "common/result.h"
#include "executor/index_lookup.h"
#include "executor/row_store.h"
#include "sql/ast.h"

namespace marlix::executor {

struct KeyedRead {
  catalog::IndexInfo index;
  std::vector<KeyRange> ranges;  // none: no row can satisfy the WHERE
};

// The index read that may stand in for the full read of `table` (whose
// column names are `headers`) under `where`, or none. With `store`, among
// several indexes the one whose ranges hold the fewest entries.
std::optional<KeyedRead> plan_keyed_read(const catalog::TableSchema& table,
                                         const std::vector<std::string>& headers,
                                         const sql::Expr& where, const RowStore* store = nullptr);

// The rows an UPDATE or DELETE changes, in scan order, all read before the
// statement changes any (so a row it moves is not visited again); only the
// rows the WHERE holds for are kept.
struct RowsToChange {
  std::vector<ScannedRow> rows;
  // The first failure of testing a row (the WHERE's evaluation error, the
  // memory limit's refusal of a row kept): the rows kept are those before
  // it; the statement changes them, then fails with it.
  Status failure;
  MemoryCharge memory;  // the rows kept
};

// The rows of `table` (whose column names are `headers`) that `where` holds
// for, read through the keyed read when the WHERE allows one, otherwise by a
// streamed read of the whole table. Each row read is counted as work. A
// failure of the read itself (a stop included) ends it with nothing kept.
Result<RowsToChange> rows_to_change(const RowStore& store, const catalog::TableSchema& table,
                                    const std::vector<std::string>& headers,
                                    const std::optional<sql::Expr>& where);

}  // namespace marlix::executor
