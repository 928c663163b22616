// The names of a SELECT's subqueries, checked before the statement reads a
// row. A subquery in a WHERE or ON condition is bound when a row runs it,
// so without this check its name error (a missing table, an unknown or
// ambiguous column, a set operation of unequal widths, or any other failure
// of its binding) would show or not by the rows that reach it, and by the
// path that found them: a scan tests every row, an index only the rows it
// finds.
//
// The check binds every query block of the statement in the order the
// stages bind and run them (common table expressions, the FROM source, each
// join and its ON, the WHERE, the output; then the set operations), and
// enters each subquery that a WHERE or ON would run (under the operators,
// EXISTS, IN and CASE, with every branch taken) with the scope its row would
// give it. The first failure met decides: one inside such a subquery is the
// statement's error, whatever its rows; one of the statement's own blocks is
// left to their stages, which meet it before any row reaches them (after a
// failure of the table's read). A statement without such a subquery is not
// walked at all.
//
// UPDATE and DELETE look their names up per row, over one table; the names
// their rows would look up are checked here before any row is read too.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "common/result.h"
#include "executor/select_database.h"
#include "sql/ast.h"

namespace marlix::executor {

// OK, or the failure the statement meets inside one of its subqueries.
Status check_subquery_names(const SelectDatabase& db, const sql::SelectStmt& stmt);

// The columns an expression over a row of one table looks up, as eval_expr
// does (resolve_column over the table's `headers`, where a qualifier may name
// any table), whichever branch a row would take: OK, or "column '{}' not
// found" for the first, in evaluation order, that the table lacks.
Status check_row_names(std::span<const std::string> headers, const sql::Expr& e);

// The set operation's failure for blocks of `left` and `right` columns.
Status check_set_op_widths(std::size_t left, std::size_t right);

}  // namespace marlix::executor
