// The index range path: a WHERE condition that compares one indexed column
// of a lone table with an integer literal (=, <, <=, >, >= either way round,
// or BETWEEN two integer literals) is answered by reading that range of the
// column's B-tree and then the rows it points at, in ascending key order.
//
// The index holds Int values only, while a Float in the column can satisfy
// the same condition (5.0 = 5). The path is therefore offered only for an
// index that exact_index (index_lookup.h) offers: one whose column is known
// to hold no Float. Then it yields exactly the rows the full read would, in
// key order. Otherwise the query runs as on a table without the index (a
// streamed read), never worse.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The index and key range a condition allows on a table.
struct IndexRead {
  const catalog::IndexInfo* index;  // into the table's schema
  std::size_t column;               // the index column's position in the table
  bool empty;                       // no key can satisfy the condition
  std::int64_t low, high;
};

// The index read `where` allows on `table`, or none (also when the index
// cannot answer exactly). `scope` holds the table as its only source; the
// column must be one of the table's.
std::optional<IndexRead> plan_index_read(const catalog::TableSchema& table, const sql::Expr& where,
                                         const Scope& scope);

// The rows satisfying `bound_where` (bound over `frame`'s keys: a row of the
// table, then the enclosing row) among those the index read points at, in
// key order. Index, page, decoding and evaluation errors end the statement.
Result<std::vector<catalog::Row>> run_index_read(const SelectDatabase& db, const IndexRead& read,
                                                 const sql::Expr& bound_where, RowFrame& frame);

}  // namespace marlix::executor
