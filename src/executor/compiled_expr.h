// An expression compiled once for one row layout and evaluated per row:
// column references become positions and literals values, so a row costs no
// name lookup and no tree walk for them. Evaluating gives exactly what
// eval_ctx (with a runner) or eval_expr (without) gives on the tree for a
// row of that layout: the same value, or the same error. Literals, columns,
// operators, unary operators and BETWEEN over compiled operands are
// compiled; every other node, and a tree
// nested or chained too deeply to compile on a small stack, is evaluated as
// a tree at the depth it has in the whole expression. The whole expression
// is evaluated as a tree when this thread's evaluation depth is near
// kMaxEvalDepth or the row has another layout. An expression of Int
// columns, Int literals, arithmetic, comparisons, BETWEEN, AND, OR and NOT
// is first worked out on plain Ints; a row where that cannot give the
// nodes' answer (a column not an Int, an overflow) is evaluated by the
// nodes. Each operator node keeps its last value in place, so one compiled
// expression serves one evaluation at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/value.h"
#include "common/result.h"
#include "executor/eval_context.h"
#include "sql/ast.h"

namespace marlix::executor {

class CompiledExpr {
 public:
  // `e` and `keys` (the layout's headers) must outlive the compiled form;
  // rows are recognised as of this layout by viewing the same `keys`.
  CompiledExpr(const sql::Expr& e, std::span<const std::string> keys);

  // `runner` null evaluates as eval_expr, else as eval_ctx with it.
  Result<catalog::Value> eval(const RowContext& row, const SubqueryRunner* runner);
  // The same value without a copy: it is the row's own value, a constant or
  // one this expression keeps, valid until the next evaluation or until the
  // row's values change.
  Result<const catalog::Value*> eval_ref(const RowContext& row, const SubqueryRunner* runner);
  // The position in the row that the whole expression reads, when it is
  // one column of the layout: its value is the row's value there (NULL past
  // the row's end), whatever the evaluation depth.
  std::optional<std::size_t> column() const {
    const Node& root = nodes_[root_];
    if (root.kind != Node::Kind::Column) return std::nullopt;
    return root.column;
  }

 private:
  struct Node {
    // Failed: a fixed operator whose evaluation failed (`failure`).
    enum class Kind : uint8_t { Const, Column, Binary, Unary, Between, Tree, Failed };
    Kind kind = Kind::Const;
    sql::BinaryOp binary = sql::BinaryOp::Add;
    sql::UnaryOp unary = sql::UnaryOp::Neg;
    uint32_t left = 0, right = 0;  // child nodes (Unary: left only)
    uint32_t third = 0;            // Between: left BETWEEN right AND third
    bool negated = false;          // Between: NOT BETWEEN
    std::size_t column = 0;        // position in the row
    int level = 1;                 // the tree evaluator's depth at this node
    catalog::Value constant;
    const sql::Expr* tree = nullptr;
    catalog::Value value;                 // the last value of an operator or tree node
    const catalog::Value* ref = nullptr;  // the node's value in the evaluation under way
    // An operator over number literals alone gives the same value, or the
    // same error, for every row: worked out at its first evaluation (not
    // before, so that it fails only where the tree would) and kept, the
    // node becoming a Const or Failed one.
    bool fixed = false;
    std::optional<Error> failure;
  };

  // An operation of the Int form on the Ints (and truth values, 0 or 1) of
  // the nodes before node `out`, whose result it writes.
  struct IntStep {
    enum class Op : uint8_t {
      Add,
      Sub,
      Mul,
      Neg,
      Eq,
      NotEq,
      Lt,
      LtEq,
      Gt,
      GtEq,
      And,
      Or,
      Not,
      Between
    };
    Op op = Op::Add;
    bool negated = false;          // Between: NOT BETWEEN
    uint32_t a = 0, b = 0, c = 0;  // operand nodes
    uint32_t out = 0;
  };
  // A column the Int form reads, into node `node`'s place.
  struct IntColumn {
    std::size_t column;
    uint32_t node;
  };

  uint32_t add(const sql::Expr& e, int level, int nesting);
  // Lays out the Int form when every node has one and some node reads a
  // column: the columns to read, the literals in their places, and the
  // operations left once those over literals alone are worked out (an
  // operation that overflows is left to step aside on every row).
  void plan_ints();
  static bool run_int_step(const IntStep& s, std::int64_t* r);
  // The root's value from the Int form, or null when a column holds no Int
  // or an operation leaves the Int range: the nodes then answer (they give
  // the same value, or the error, the Int form stepped aside for).
  const catalog::Value* eval_ints(const RowContext& row);
  // Keeps `done`, the outcome of fixed operator node `n`, in its place.
  static void settle(Node& n, const Status& done);
  // Makes `v` the node's value (settling a fixed node) and gives its status.
  static Status keep(Node& n, Result<catalog::Value> v);
  // The root's value (in the row, the constant, or its own `value`), every
  // node evaluated in list order.
  Result<const catalog::Value*> eval_nodes(const RowContext& row, const SubqueryRunner* runner);

  const sql::Expr& expr_;
  std::span<const std::string> keys_;
  std::vector<Node> nodes_;  // the root is the last one added
  // The expression over Int columns and literals as plain Int operations,
  // tried first on each row (no Value is written but the root's); empty
  // when some node has no Int form.
  std::vector<IntColumn> int_columns_;
  std::vector<IntStep> int_steps_;  // empty: no Int form
  std::vector<std::int64_t> ints_;  // one per node: literals, columns, results
  bool int_root_is_truth_ = false;
  uint32_t root_ = 0;
  int max_level_ = 0;     // the deepest compiled node's level
  catalog::Value whole_;  // the value of the last evaluation as a whole tree
};

}  // namespace marlix::executor
