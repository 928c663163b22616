// Aggregate functions over the rows of one group: COUNT, COUNT_BIG, SUM,
// AVG, MIN, MAX and STRING_AGG. An argument is evaluated once per row;
// NULL results and evaluation errors are dropped from the collected values.
// DISTINCT (COUNT, SUM, AVG) keeps the first of each group of equal values
// (group_key.h). Integer SUM fails with "integer overflow" rather than wrap.
#pragma once

#include <vector>

#include "catalog/row_codec.h"
#include "catalog/value.h"
#include "common/result.h"
#include "executor/row_frame.h"
#include "sql/ast.h"

namespace marlix::executor {

// The value of the aggregate call `call` (arguments bound over the input
// rows) over `rows`; `frame` is the evaluation layout of an input row.
Result<catalog::Value> eval_aggregate(const sql::Expr::Function& call,
                                      const std::vector<const catalog::Row*>& rows,
                                      RowFrame& frame);

}  // namespace marlix::executor
