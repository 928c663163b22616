// Which term sides are known before a table is read: the one place that
// decides what may pin an index. A known side reads no column of the table
// being read: literals, variables, columns of an enclosing or earlier-joined
// row, and operators, CAST, CASE and deterministic functions of these.
//
// Guarantees: a known side has one value for every row of the table (it is
// evaluated once per statement, or once per outer row, never per row read).
// It may still fail to evaluate (1/0, an overflow, a failed conversion):
// a caller that meets a failure reads the table whole, so that the failure
// comes exactly where a scan meets it (not on an empty table, not where an
// earlier term already rejects every row).
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "executor/access/key_pins.h"
#include "sql/ast.h"

namespace marlix::executor {

// Where a column named in a side stands.
enum class ColumnSide {
  kTable,     // a column of the table being read
  kKnown,     // a column of a row known before the read
  kNeither,   // a name that does not resolve: never known
};
using ColumnSideOf = std::function<ColumnSide(const sql::Expr::Column&)>;

// Whether `e` is known before the table is read (see above).
bool known_before_read(const sql::Expr& e, const ColumnSideOf& side_of);

// What an expression may read, for holds_throughout: each column it names,
// each function it calls, and whether a variable may appear.
struct LeafRule {
  std::function<bool(const sql::Expr::Column&)> column;
  std::function<bool(const sql::Expr::Function&)> function;
  bool variables = false;
};

// Whether every column, function and variable `e` holds passes `rule`, and
// it holds no window function, star or subquery. Deep nesting fails.
bool holds_throughout(const sql::Expr& e, const LeafRule& rule);

// A literal as written (a minus sign on a number included): known without
// evaluation.
bool plain_literal(const sql::Expr& e);

// The known sides of `pins` that must be evaluated (all but plain literals
// and bare columns), each once, in the pins' order.
std::vector<const sql::Expr*> evaluated_sides(std::span<const KeyPin> pins);

}  // namespace marlix::executor
