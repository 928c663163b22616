/*
 * Turns a WHERE that compares one column with Int literals into an inclusive key range, then reads
 * that range through the index exact_index offers. range_of reduces BETWEEN and the five
 * comparisons, with the literal on either side, to [low, high] plus an empty flag. plan_index_read
 * checks that the column is the table's own and has such an index, and run_index_read walks the
 * entries, testing each live row against the bound WHERE.
 */
#include "executor/index_select.h"

#include <cstdint>
#include <limits>

#include "executor/eval.h"
#include "executor/index_lookup.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

using catalog::Row;
using sql::BinaryOp;
using sql::Expr;

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::optional<std::int64_t> int_literal(const Expr& e) {
  const auto* lit = e.get_if<Expr::Literal>();
  if (lit == nullptr) return std::nullopt;
  // Only an int64 literal qualifies; a float or text literal gives none, so the statement keeps
  // the full read.
  if (const auto* i = std::get_if<std::int64_t>(&lit->value)) return *i;
  return std::nullopt;
}

struct RangeCondition {
  const Expr::Column* column;
  bool empty;  // no key can satisfy it
  std::int64_t low, high;
};

// The column and key range of a qualifying condition.
std::optional<RangeCondition> range_of(const Expr& where) {
  if (const auto* b = where.get_if<Expr::Between>()) {
    const auto* col = b->expr->get_if<Expr::Column>();
    auto lo = int_literal(*b->low), hi = int_literal(*b->high);
    // NOT BETWEEN and non-literal bounds are declined; BETWEEN 5 AND 3 is kept but marked empty.
    if (b->negated || col == nullptr || !lo || !hi) return std::nullopt;
    return RangeCondition{col, *lo > *hi, *lo, *hi};
  }
  const auto* b = where.get_if<Expr::Binary>();
  if (b == nullptr) return std::nullopt;
  BinaryOp op = b->op;
  const Expr::Column* col = b->left->get_if<Expr::Column>();
  auto v = int_literal(*b->right);
  // With the literal on the left, 3 < x is read as x > 3.
  if (col == nullptr || !v) {
    // v op col reads as col op' v with the comparison turned round.
    col = b->right->get_if<Expr::Column>();
    v = int_literal(*b->left);
    if (col == nullptr || !v) return std::nullopt;
    switch (op) {
      case BinaryOp::Lt:
        op = BinaryOp::Gt;
        break;
      case BinaryOp::LtEq:
        op = BinaryOp::GtEq;
        break;
      case BinaryOp::Gt:
        op = BinaryOp::Lt;
        break;
      case BinaryOp::GtEq:
        op = BinaryOp::LtEq;
        break;
      // Eq needs no turning; other operators stay as they are and are declined below.
      default:
        break;
    }
  }
  switch (op) {
    case BinaryOp::Eq:
      return RangeCondition{col, false, *v, *v};
    case BinaryOp::Lt:
      // A strict bound becomes inclusive: x < 10 gives [kMin, 9]. x < kMin matches nothing and is
      // marked empty, which also avoids computing kMin - 1.
      return RangeCondition{col, *v == kMin, kMin, *v == kMin ? kMin : *v - 1};
    case BinaryOp::LtEq:
      return RangeCondition{col, false, kMin, *v};
    case BinaryOp::Gt:
      // x > 5 gives [6, kMax]; x > kMax is empty, avoiding kMax + 1.
      return RangeCondition{col, *v == kMax, *v == kMax ? kMax : *v + 1, kMax};
    case BinaryOp::GtEq:
      return RangeCondition{col, false, *v, kMax};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<IndexRead> plan_index_read(const catalog::TableSchema& table, const Expr& where,
                                         const Scope& scope) {
  auto range = range_of(where);
  if (!range) return std::nullopt;
  // The column must be one of this table's (not of an enclosing query).
  auto here = scope.find(range->column->table, range->column->name);
  // A lookup error or a name that resolves outside this scope, such as an enclosing query's
  // column, declines the path.
  if (!here.ok() || !*here) return std::nullopt;
  auto position = table.col_index(range->column->name);
  if (!position) return std::nullopt;
  const catalog::IndexInfo* index = exact_index(table, *position);
  if (index == nullptr) return std::nullopt;
  // Empty also when the BETWEEN bounds are reversed, so run_index_read need not check the range.
  return IndexRead{index, *position, range->empty || range->low > range->high, range->low,
                   range->high};
}

Result<std::vector<Row>> run_index_read(const SelectDatabase& db, const IndexRead& read,
                                        const Expr& bound_where, RowFrame& frame) {
  std::vector<Row> out;
  // An empty read returns no rows without touching the tree.
  if (read.empty) return out;
  MARLIX_ASSIGN_OR_RETURN(entries, db.index_range(read.index->root_page_id, read.low, read.high));
  for (const RowLocation& at : entries) {
    // Each entry is passed to note_work, whose failure ends the read with that error.
    MARLIX_TRY(note_work());
    MARLIX_ASSIGN_OR_RETURN(row, db.read_row(at));
    if (!row) continue;  // the slot was deleted
    // The frame puts the table's row first, then the enclosing row, matching the keys bound_where
    // was bound over.
    RowContext ctx = frame.fill({*row});
    MARLIX_ASSIGN_OR_RETURN(v, eval_expr(bound_where, ctx));
    // The whole WHERE is evaluated again, so the range only narrows which rows are read, and a
    // slot now holding another row is still tested.
    if (is_truthy(v)) out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace marlix::executor
