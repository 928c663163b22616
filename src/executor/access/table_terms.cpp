#include "executor/access/table_terms.h"

#include "executor/access/known_value.h"

namespace marlix::executor {

using sql::Expr;

namespace {

// Whether every column `e` reads is one of the table's (a column found at
// this level), with no subquery, variable, aggregate or window function.
bool reads_only_table(const Expr& e, const Scope& scope) {
  return holds_throughout(
      e, LeafRule{[&](const Expr::Column& c) {
                    auto here = scope.find(c.table, c.name);
                    return here.ok() && here->has_value();
                  },
                  [](const Expr::Function& f) { return !is_aggregate_name(f.name); }, false});
}

}  // namespace

TableTerms table_terms(const Expr& where, const Scope& scope, const catalog::TableSchema& table,
                       bool outer_known) {
  TableTerms out;
  std::vector<const Expr*> terms;
  and_terms(where, terms);
  const ColumnOf column_of = [&](const Expr& e) -> std::optional<std::size_t> {
    const auto* c = e.get_if<Expr::Column>();
    if (c == nullptr) return std::nullopt;
    auto here = scope.find(c->table, c->name);
    if (!here.ok() || !*here) return std::nullopt;
    return table.col_index(c->name);
  };
  // A column of the table is not known; one of an enclosing query is, when
  // the caller evaluates sides against the enclosing row.
  const ColumnSideOf side_of = [&](const Expr::Column& c) {
    auto here = scope.find(c.table, c.name);
    if (!here.ok()) return ColumnSide::kNeither;
    if (*here) return ColumnSide::kTable;
    if (outer_known && scope.outer() != nullptr && scope.outer()->resolve(c.table, c.name).ok())
      return ColumnSide::kKnown;
    return ColumnSide::kNeither;
  };
  const IsKnown is_known = [&](const Expr& e) {
    return plain_literal(e) || known_before_read(e, side_of);
  };
  for (const Expr* t : terms) {
    // A pinning term may compare with an enclosing query's column; any
    // other term must read the table alone.
    auto pin = pin_of(*t, column_of, is_known);
    if (pin) {
      out.pins.push_back(std::move(*pin));
      out.own.push_back(t);
    } else if (reads_only_table(*t, scope)) {
      out.own.push_back(t);
    }
  }
  return out;
}

}  // namespace marlix::executor
