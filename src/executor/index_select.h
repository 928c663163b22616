// The index range path: a WHERE condition that compares one indexed column
// of a lone table with an integer literal (=, <, <=, >, >= either way round,
// or BETWEEN two integer literals) is answered by reading that range of the
// column's B-tree and then the rows it points at, in ascending key order.
//
// The index holds Int values only, while a Float in the column can satisfy
// the same condition (5.0 = 5). The path is therefore taken only when the
// table's rows, already read in full, hold no Float in that column; then it
// yields exactly the rows the full read would, in key order.
#pragma once

#include <optional>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "executor/row_frame.h"
#include "executor/scope.h"
#include "executor/select_database.h"
#include "sql/ast.h"

namespace marlix::executor {

// The rows satisfying `where` read through an index of `table`, or none when
// the path does not apply. `scope` holds the table as its only source,
// `scanned` is the full read of the table and `bound_where` the condition
// bound over `frame`'s keys (a row of the table, then the enclosing row).
// Index, page, decoding and evaluation errors end the statement.
Result<std::optional<std::vector<catalog::Row>>> try_index_select(
    const SelectDatabase& db, const catalog::TableSchema& table, const sql::Expr& where,
    const sql::Expr& bound_where, const Scope& scope, const std::vector<catalog::Row>& scanned,
    RowFrame& frame);

}  // namespace marlix::executor
