// Whether a SELECT may read a column of one of its sources, and which: what
// decides whether a joined table's rows must be read at all, or whether its
// index entries alone stand for them, and which values of a row a read
// decodes.
//
// Guarantees: the answer errs towards "reads". Every part of the statement
// that can name a column is looked at (the select list, every ON, WHERE,
// GROUP BY, HAVING, ORDER BY, and each subquery, common table expression and
// set operation block inside them), and a column reference counts as the
// source's whenever it might resolve to it: a qualifier counts as another
// source's only when another source of the block answers to it and this one
// does not. A name the source lacks cannot read it. A wildcard that may
// cover the source reads it (so does one inside a subquery).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "executor/scope.h"
#include "sql/ast.h"

namespace marlix::executor {

// Whether `stmt`, whose block's sources are those of `scope` (all of them,
// joins included), may read a column of its source number `source` other
// than the one at `allowed` (a position within the source's columns).
bool reads_source_columns(const sql::SelectStmt& stmt, const Scope& scope, std::size_t source,
                          std::optional<std::size_t> allowed);

// Which columns of its source number `source` `stmt` may read, by position
// within the source's columns (what a read of the source must decode), as
// reads_source_columns counts them; none when it may read every one. A
// scope that lacks the block's later sources errs towards reading more.
std::optional<std::vector<bool>> source_columns_read(const sql::SelectStmt& stmt,
                                                     const Scope& scope, std::size_t source);

}  // namespace marlix::executor
