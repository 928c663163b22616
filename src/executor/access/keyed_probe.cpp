#include "executor/access/keyed_probe.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>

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
bool never_fails_at(const Expr& e, std::span<const std::string> headers, int depth) {
  if (depth > kMaxDepth) return false;
  if (e.is<Expr::Literal>()) return true;
  if (const auto* c = e.get_if<Expr::Column>())
    return resolve_column(headers, c->table, c->name).has_value();
  if (const auto* b = e.get_if<Expr::Binary>()) {
    // A long AND chain is a left spine: walked, not recursed.
    const std::vector<const Expr::Binary*> spine = sql::left_spine(*b);
    for (const Expr::Binary* n : spine)
      if (!never_fails_op(n->op) || !never_fails_at(*n->right, headers, depth + 1)) return false;
    return never_fails_at(*spine.back()->left, headers, depth + 1);
  }
  if (const auto* u = e.get_if<Expr::Unary>()) {
    if (u->op == sql::UnaryOp::Not) return never_fails_at(*u->expr, headers, depth + 1);
    // Minus on a numeric literal (a written literal is never the smallest Int).
    const auto* lit = u->expr->get_if<Expr::Literal>();
    return u->op == sql::UnaryOp::Neg && lit != nullptr &&
           (std::holds_alternative<std::int64_t>(lit->value) ||
            std::holds_alternative<double>(lit->value));
  }
  if (const auto* n = e.get_if<Expr::IsNull>()) return never_fails_at(*n->expr, headers, depth + 1);
  if (const auto* in = e.get_if<Expr::InList>()) {
    if (!never_fails_at(*in->expr, headers, depth + 1)) return false;
    return std::all_of(in->list.begin(), in->list.end(),
                       [&](const Expr& item) { return never_fails_at(item, headers, depth + 1); });
  }
  if (const auto* bt = e.get_if<Expr::Between>())
    return never_fails_at(*bt->expr, headers, depth + 1) &&
           never_fails_at(*bt->low, headers, depth + 1) &&
           never_fails_at(*bt->high, headers, depth + 1);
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

bool never_fails(const Expr& e, std::span<const std::string> headers) {
  return never_fails_at(e, headers, 0);
}

KeyedProbe::KeyedProbe(const catalog::TableSchema& table, const std::vector<std::string>& headers,
                       const Expr& condition)
    : table_(table) {
  if (!never_fails(condition, headers)) return;
  const std::size_t width = table.columns.size();
  const ColumnOf column_of = [&](const Expr& e) -> std::optional<std::size_t> {
    const auto* c = e.get_if<Expr::Column>();
    if (c == nullptr) return std::nullopt;
    auto at = resolve_column(headers, c->table, c->name);
    if (!at || *at >= width) return std::nullopt;
    return at;
  };
  const IsKnown is_known = [&](const Expr& e) {
    if (int_literal(e) || e.is<Expr::Literal>()) return true;
    const auto* c = e.get_if<Expr::Column>();
    if (c == nullptr) return false;
    auto at = resolve_column(headers, c->table, c->name);
    return at && *at >= width;
  };
  // Only pins of indexed columns can choose a read: with none, every source
  // row reads the whole table without asking.
  for (KeyPin& p : pins_of(condition, column_of, is_known))
    if (exact_index(table, p.column) != nullptr) pins_.push_back(std::move(p));
  // Where each known side's value stands, resolved once.
  for (const KeyPin& p : pins_) {
    std::vector<const Expr*> sides = p.keys;
    if (p.low != nullptr) sides.push_back(p.low);
    if (p.high != nullptr) sides.push_back(p.high);
    for (const Expr* e : sides) {
      std::optional<std::size_t> at;
      if (const auto* c = e->get_if<Expr::Column>())
        at = resolve_column(headers, c->table, c->name);
      known_.push_back(Known{e, at});
    }
  }
}

Status KeyedProbe::read(const SelectDatabase& db, std::span<const catalog::Value> row,
                        const LocatedVisit& visit) const {
  std::optional<IndexChoice> choice;
  if (!pins_.empty()) {
    const ValueOf value_of = [&](const Expr& e) -> Result<catalog::Value> {
      for (const Known& k : known_) {
        if (k.expr != &e) continue;
        if (k.at) return *k.at < row.size() ? row[*k.at] : catalog::Value();
        break;
      }
      if (auto i = int_literal(e)) return catalog::Value::Int(*i);
      if (const auto* lit = e.get_if<Expr::Literal>()) return literal_value(*lit);
      return err("not a known value");
    };
    // A value that is no key leaves the table to be read whole.
    auto chosen = choose_index(table_, pins_, value_of);
    if (chosen.ok()) choice = std::move(*chosen);
  }
  return read_rows_located(db, table_, choice, visit);
}

}  // namespace marlix::executor
