// The terms of a WHERE that concern one table reference alone: the terms of
// its AND chain that read no column but the table's own (and values known
// before it is read), and what those pin of its indexed columns.
//
// Guarantees: a row for which one of `own` is not true (false, NULL or an
// error) fails the whole WHERE, so it may be left out before any join that
// keeps the table's rows apart (INNER, LEFT with the table on the left,
// CROSS): every joined row it would make fails the WHERE too. `own` holds no
// subquery, aggregate or window function. The caller still tests the whole
// WHERE on every joined row.
#pragma once

#include <vector>

#include "catalog/schema.h"
#include "executor/access/key_pins.h"
#include "executor/scope.h"
#include "sql/ast.h"

namespace marlix::executor {

struct TableTerms {
  std::vector<const sql::Expr*> own;  // into the WHERE
  std::vector<KeyPin> pins;           // of `own`
};

// `scope` holds the table as its only source so far. A pin's known side is
// one known_before_read allows (known_value.h); with `outer_known`, a column
// of an enclosing query counts as known (the caller evaluates sides against
// the enclosing row), otherwise it does not.
TableTerms table_terms(const sql::Expr& where, const Scope& scope,
                       const catalog::TableSchema& table, bool outer_known);

}  // namespace marlix::executor
