#include "executor/access/keyed_probe.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>

#include "executor/access/known_value.h"
#include "executor/eval.h"
#include "executor/index_lookup.h"

namespace marlix::executor {

using sql::BinaryOp;
using sql::Expr;

namespace {

// Deeper expressions are taken as able to fail: evaluation refuses nesting
// beyond kMaxEvalDepth, and a condition this deep is no key lookup anyway.
constexpr int kMaxDepth = 64;

bool never_fails_op(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::NotEq:
    case BinaryOp::Lt:
    case BinaryOp::LtEq:
    case BinaryOp::Gt:
    case BinaryOp::GtEq:
    case BinaryOp::And:
    case BinaryOp::Or:
      return true;
    default:
      return false;
  }
}

// eval.cpp: comparisons, AND, OR, NOT, IS NULL, IN and BETWEEN only compare
// and test; a column that resolves always has a value (NULL past a row's end).
bool never_fails_at(const Expr& e, std::span<const std::string> headers,
                    std::span<const Expr* const> evaluated, int depth) {
  if (depth > kMaxDepth) return false;
  if (std::find(evaluated.begin(), evaluated.end(), &e) != evaluated.end()) return true;
  if (e.is<Expr::Literal>()) return true;
  if (const auto* c = e.get_if<Expr::Column>())
    return resolve_column(headers, c->table, c->name).has_value();
  if (const auto* b = e.get_if<Expr::Binary>()) {
    // A long AND chain is a left spine: walked, not recursed. A left operand
    // that is an evaluated side ends the walk.
    for (;;) {
      if (!never_fails_op(b->op) || !never_fails_at(*b->right, headers, evaluated, depth + 1))
        return false;
      const auto* next = b->left->get_if<Expr::Binary>();
      if (next == nullptr ||
          std::find(evaluated.begin(), evaluated.end(), b->left.get()) != evaluated.end())
        return never_fails_at(*b->left, headers, evaluated, depth + 1);
      b = next;
    }
  }
  if (const auto* u = e.get_if<Expr::Unary>()) {
    if (u->op == sql::UnaryOp::Not) return never_fails_at(*u->expr, headers, evaluated, depth + 1);
    // Minus on a numeric literal (a written literal is never the smallest Int).
    const auto* lit = u->expr->get_if<Expr::Literal>();
    return u->op == sql::UnaryOp::Neg && lit != nullptr &&
           (std::holds_alternative<std::int64_t>(lit->value) ||
            std::holds_alternative<double>(lit->value));
  }
  if (const auto* n = e.get_if<Expr::IsNull>()) return never_fails_at(*n->expr, headers, evaluated, depth + 1);
  if (const auto* in = e.get_if<Expr::InList>()) {
    if (!never_fails_at(*in->expr, headers, evaluated, depth + 1)) return false;
    return std::all_of(in->list.begin(), in->list.end(),
                       [&](const Expr& item) { return never_fails_at(item, headers, evaluated, depth + 1); });
  }
  if (const auto* bt = e.get_if<Expr::Between>())
    return never_fails_at(*bt->expr, headers, evaluated, depth + 1) &&
           never_fails_at(*bt->low, headers, evaluated, depth + 1) &&
           never_fails_at(*bt->high, headers, evaluated, depth + 1);
  return false;
}

}  // namespace

Result<std::vector<catalog::Row>> rows_with_key(const SelectDatabase& db,
                                                const catalog::IndexInfo& index, std::size_t column,
                                                std::int64_t key, std::size_t& entries,
                                                const catalog::ValueMask* keep) {
  MARLIX_ASSIGN_OR_RETURN(locations, db.index_range(index.root_page_id, key, key));
  sort_in_scan_order(locations);
  entries = locations.size();
  catalog::ValueMask with_column;
  keep = catalog::keeping(keep, column, with_column);
  const catalog::Value wanted = catalog::Value::Int(key);
  std::vector<catalog::Row> out;
  MARLIX_TRY(db.read_rows_at(locations, keep, [&](RowLocation, catalog::Row& row) -> Status {
    // A row that now holds another key in the column.
    if (column >= row.size() || row[column].compare(wanted) != std::partial_ordering::equivalent)
      return {};
    out.push_back(std::move(row));
    return {};
  }));
  return out;
}

Result<std::uint64_t> entries_with_key(const SelectDatabase& db, const catalog::IndexInfo& index,
                                       std::int64_t key) {
  return db.index_count(index.root_page_id, key, key);
}

bool never_fails(const Expr& e, std::span<const std::string> headers,
                 std::span<const Expr* const> evaluated) {
  return never_fails_at(e, headers, evaluated, 0);
}

KeyedProbe::KeyedProbe(const catalog::TableSchema& table, const std::vector<std::string>& headers,
                       const Expr& condition)
    : table_(table), headers_(headers) {
  const std::size_t width = table.columns.size();
  const ColumnOf column_of = [&](const Expr& e) -> std::optional<std::size_t> {
    const auto* c = e.get_if<Expr::Column>();
    if (c == nullptr) return std::nullopt;
    auto at = resolve_column(headers, c->table, c->name);
    if (!at || *at >= width) return std::nullopt;
    return at;
  };
  const ColumnSideOf side_of = [&](const Expr::Column& c) {
    auto at = resolve_column(headers, c.table, c.name);
    if (!at) return ColumnSide::kNeither;
    return *at < width ? ColumnSide::kTable : ColumnSide::kKnown;
  };
  const IsKnown is_known = [&](const Expr& e) {
    return plain_literal(e) || known_before_read(e, side_of);
  };
  // Only pins of indexed columns can choose a read: with none, every source
  // row reads the whole table without asking.
  for (KeyPin& p : pins_of(condition, column_of, is_known))
    if (exact_index(table, p.column) != nullptr) pins_.push_back(std::move(p));
  evaluated_ = evaluated_sides(pins_);
  if (!never_fails(condition, headers, evaluated_)) {
    pins_.clear();
    evaluated_.clear();
    return;
  }
  // Where each bare-column side's value stands, resolved once.
  for (const KeyPin& p : pins_) {
    std::vector<const Expr*> sides = p.keys;
    if (p.low != nullptr) sides.push_back(p.low);
    if (p.high != nullptr) sides.push_back(p.high);
    for (const Expr* e : sides)
      if (const auto* c = e->get_if<Expr::Column>())
        columns_.emplace_back(e, *resolve_column(headers, c->table, c->name));
  }
}

Status KeyedProbe::read(const SelectDatabase& db, std::span<const catalog::Value> row,
                        const LocatedVisit& visit) const {
  std::optional<IndexChoice> choice;
  if (!pins_.empty()) {
    // Every evaluated side once, before the read: one that fails leaves the
    // table to be read whole, where the condition meets the failure per row.
    std::vector<catalog::Value> values;
    values.reserve(evaluated_.size());
    bool all_known = true;
    for (const Expr* e : evaluated_) {
      auto v = eval_expr(*e, RowContext(headers_, row));
      if (!v.ok()) {
        all_known = false;
        break;
      }
      values.push_back(std::move(v).value());
    }
    const ValueOf value_of = [&](const Expr& e) -> Result<catalog::Value> {
      for (const auto& [side, at] : columns_)
        if (side == &e) return at < row.size() ? row[at] : catalog::Value();
      for (std::size_t i = 0; i < evaluated_.size(); ++i)
        if (evaluated_[i] == &e) return values[i];
      if (auto i = int_literal(e)) return catalog::Value::Int(*i);
      if (const auto* lit = e.get_if<Expr::Literal>()) return literal_value(*lit);
      return err("not a known value");
    };
    // A value that is no key leaves the table to be read whole.
    if (all_known) {
      auto chosen = choose_index(table_, pins_, value_of);
      if (chosen.ok()) choice = std::move(*chosen);
    }
  }
  return read_rows_located(db, table_, choice, visit);
}

}  // namespace marlix::executor
