// Function calls of expressions: the name is upper-cased (full Unicode) and
// looked up in the built-in table (builtins.h). Arguments are evaluated with
// eval_expr over the caller's row, so a subquery in an argument fails.
// An unknown name fails with "unknown function '{}'" (upper-cased), which
// replaces any argument error; fixed-value functions never look at their
// arguments; IIF and DATEDIFF evaluate their own; every other function
// returns the first argument error before looking at its arguments.
#pragma once

#include "catalog/value.h"
#include "common/result.h"
#include "executor/eval_context.h"
#include "sql/ast.h"

namespace marlix::executor {

Result<catalog::Value> eval_function(const sql::Expr::Function& call, const RowContext& row);

}  // namespace marlix::executor
