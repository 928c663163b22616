// The FROM list: reading one source (a visible common table expression, else
// a table) and combining the FROM rows with each joined source in turn.
//
// Joins keep the order of nested loops: INNER, LEFT and CROSS go by left
// row, then right row; RIGHT by right row, then left row; FULL by left row,
// then the unmatched right rows. A side shorter than its width is padded with
// NULL. An ON condition that holds an equality of a left column and a right
// column (alone or as one term of an AND chain) is answered through a hash
// table of the inner side: only rows whose values are equal by that term are
// tried, which gives the same pairs in the same order as trying every pair.
// An error while evaluating ON counts as no match.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "executor/scope.h"
#include "executor/select.h"
#include "sql/ast.h"

namespace marlix::executor {

struct SourceRows {
  std::vector<std::string> columns;
  std::vector<catalog::Row> rows;
  std::optional<catalog::TableSchema> table;  // none for a common table expression
};

// A common table expression visible under the name (lower-cased), else the
// table: "table '{}' does not exist" with the name as written.
Result<SourceRows> scan_table_or_cte(const SelectDatabase& db, const std::string& name,
                                     const CteTable* ctes);

// Joins `rows` (over the sources already in `scope`) with every join in
// order; each joined source is added to `scope`.
Status apply_joins(const SelectRunner& runner, const QueryEnv& env,
                   const std::vector<sql::Join>& joins, Scope& scope,
                   std::vector<catalog::Row>& rows);

}  // namespace marlix::executor
