// The select list resolved against a query's input: one OutputCol per output
// column, the output headers, and the projection of one input row.
// A wildcard (* or t.*) stands for every input column of the sources it
// covers; a column reference that names an input column of this level is
// copied by position; every other item is an expression, bound so that its
// column references and window functions find their values by key.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "catalog/row_codec.h"
#include "common/result.h"
#include "executor/compiled_expr.h"
#include "executor/eval_context.h"
#include "executor/scope.h"
#include "sql/ast.h"

namespace marlix::executor {

struct OutputCol {
  // Evaluate the (bound) expression over the row's context.
  struct Expr {
    sql::Expr expr;
  };
  // Copy the input row's value at this position (NULL past its end).
  struct Column {
    std::size_t position;
  };
  std::variant<Expr, Column> node;
};

// The output columns of `items` over `scope`. Window functions are collected
// into `windows` when it is given, and fail the binding otherwise. Fails with
// the binding errors of scope.h, and for t.* naming no source of the query
// with "table '{}' is not in the query".
Result<std::vector<OutputCol>> resolve_output_columns(const std::vector<sql::SelectItem>& items,
                                                      const Scope& scope,
                                                      std::vector<ExprSlot>* windows);

// The sources a wildcard item covers; the t.* error as above.
Result<std::vector<const ScopeSource*>> wildcard_item_sources(const sql::SelectItem& item,
                                                              const Scope& scope);

// Header of an expression item written without alias: the column name
// without qualifier, the function name as written, the window's function
// name (when `name_windows`), else "?".
std::string expr_item_header(const sql::Expr& e, bool name_windows);

// Output headers: a wildcard gives each covered column's name (its part after
// the last '.'); an item with an alias gives the alias; others by
// expr_item_header. Call after resolve_output_columns succeeded.
std::vector<std::string> resolve_output_col_headers(const std::vector<sql::SelectItem>& items,
                                                    const Scope& scope, bool name_windows);

// The expressions of `cols` compiled for rows of the layout `keys` (one entry
// per column, empty for a Column), so that projecting many rows of one
// layout resolves each column name once. `cols` and `keys` must outlive them.
std::vector<std::optional<CompiledExpr>> compile_output_cols(const std::vector<OutputCol>& cols,
                                                             std::span<const std::string> keys);
// One output row: a Column copies input_row's value (NULL past its end), an
// Expr is evaluated by its compiled form over `ctx` (a context in which the
// input row is visible, of the layout the forms were compiled for); the
// first evaluation error ends the projection.
Result<catalog::Row> project_row(const std::vector<OutputCol>& cols,
                                 std::vector<std::optional<CompiledExpr>>& compiled,
                                 const catalog::Row& input_row, const RowContext& ctx);
// The same into out[0, cols.size()), whose values are replaced; `ctx` may
// view `input_row` but not `out`.
Status project_into(const std::vector<OutputCol>& cols,
                    std::vector<std::optional<CompiledExpr>>& compiled,
                    std::span<const catalog::Value> input_row, const RowContext& ctx,
                    std::span<catalog::Value> out);

// ORDER BY n names the n-th of `width` output columns: its position from 0,
// none when `e` is not an Int literal, "ORDER BY position {} is out of
// range" for n outside 1..width.
Result<std::optional<std::size_t>> order_position(const sql::Expr& e, std::size_t width);

// "qualifier.column" for every column, in order.
std::vector<std::string> qualified_column_names(const std::vector<std::string>& columns,
                                                const std::string& qualifier);

}  // namespace marlix::executor
