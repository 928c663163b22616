// The expression evaluator: one expression tree, one row, one value. It is
// the single evaluator of the system (WHERE, ON, select lists, SET, VALUES,
// ORDER BY keys, CHECK, DEFAULT and function arguments). Logic is two-valued:
// comparisons give TRUE or FALSE, NULL is an ordinary value. Operands are
// evaluated left to right and the first error is returned unchanged.
// Guarantees: no state between calls, no locks, no undefined behaviour for
// any input (integer overflow is reported), and bounded stack use: left-deep
// operator chains are folded iteratively and other nesting deeper than
// kMaxEvalDepth fails with "expression nested too deeply".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/value.h"
#include "common/result.h"
#include "executor/eval_context.h"
#include "sql/ast.h"

namespace marlix::executor {

inline constexpr int kMaxEvalDepth = 512;

// Evaluates `e` over one row without access to the database: a subquery
// fails with "subquery requires executor context".
Result<catalog::Value> eval_expr(const sql::Expr& e, const RowContext& row);
Result<catalog::Value> eval_expr(const sql::Expr& e, const std::vector<std::string>& headers,
                                 const std::vector<catalog::Value>& values);

// The same, with subqueries run through `runner`: scalar subqueries, IN with
// subquery items and EXISTS. Only operators, CASE, IN and EXISTS pass the
// runner down; every other node (function arguments, CAST, LIKE, BETWEEN,
// IS NULL) is evaluated as eval_expr does. Used for WHERE and join conditions.
Result<catalog::Value> eval_ctx(const sql::Expr& e, const RowContext& row,
                                const SubqueryRunner& runner);

// The same as eval_ctx (or eval_expr when `runner` is null) for `e` sitting
// `levels` nodes deep inside an expression whose outer nodes are evaluated
// elsewhere: those levels count toward kMaxEvalDepth as if the whole tree
// were walked here. For CompiledExpr.
Result<catalog::Value> eval_at_depth(const sql::Expr& e, const RowContext& row,
                                     const SubqueryRunner* runner, int levels);

// How many nested evaluations are running on this thread.
int eval_depth();

// A binary operator on two evaluated values. With a NULL operand = and <>
// give FALSE and every other operator NULL. Like every operator, it counts
// the bytes of its text and binary operands as work (statement_stop.h),
// whatever it then gives.
Result<catalog::Value> eval_binary_op(sql::BinaryOp op, const catalog::Value& left,
                                      const catalog::Value& right);

// The same into `out`, for a caller that keeps its operands (CompiledExpr).
Status eval_binary_op_into(sql::BinaryOp op, const catalog::Value& left,
                           const catalog::Value& right, catalog::Value& out);

// `v BETWEEN low AND high` (NOT BETWEEN when `negated`) on evaluated values;
// comparing long texts counts as work, as the tree evaluator counts it.
Result<catalog::Value> eval_between(const catalog::Value& v, const catalog::Value& low,
                                    const catalog::Value& high, bool negated);

// A unary operator on an evaluated value (minus, NOT, ~); a long operand
// counts as work as a binary operator's does.
Result<catalog::Value> eval_unary_op(sql::UnaryOp op, const catalog::Value& v);

// The truth test: NULL is false; Int and Float are true when not zero (NaN
// is true); Text and Bytes when not empty; Bool is itself. Inline for a
// Bool, a filter's answer on every row.
bool truth_of_non_bool(const catalog::Value& v);
inline bool is_truthy(const catalog::Value& v) {
  return v.kind() == catalog::ValueKind::Bool ? v.as_bool() : truth_of_non_bool(v);
}

// Position of the column `table`.`name` (or unqualified `name`) among
// `headers`, comparing with ASCII case folding; the first match wins.
// Unqualified: an equal header, else the first header whose part after its
// last '.' is equal. Qualified: the header "table.name", else a header that
// is exactly the bare name. None when nothing matches.
std::optional<std::size_t> resolve_column(std::span<const std::string> headers,
                                          const std::optional<std::string>& table,
                                          std::string_view name);

// The value of a literal node: a bound text's value shares its bytes (a
// long variable is never copied per use), any other text is copied.
catalog::Value literal_value(const sql::Expr::Literal& lit);

}  // namespace marlix::executor
