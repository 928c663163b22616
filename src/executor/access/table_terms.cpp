#include "executor/access/table_terms.h"

#include "executor/access/known_value.h"

#include <type_traits>
#include <variant>

namespace marlix::executor {

using sql::Expr;

namespace {

// Deeper terms are left to the WHERE as a whole.
constexpr int kMaxDepth = 64;

// Whether every column `e` reads is one of the table's (a column found at
// this level), with no subquery, variable, aggregate or window function.
bool reads_only_table(const Expr& e, const Scope& scope, int depth) {
  if (depth > kMaxDepth) return false;
  return std::visit(
      [&](const auto& n) -> bool {
        using N = std::decay_t<decltype(n)>;
        auto sub = [&](const Expr& x) { return reads_only_table(x, scope, depth + 1); };
        if constexpr (std::is_same_v<N, Expr::Literal>) {
          return true;
        } else if constexpr (std::is_same_v<N, Expr::Column>) {
          auto here = scope.find(n.table, n.name);
          return here.ok() && here->has_value();
        } else if constexpr (std::is_same_v<N, Expr::Binary>) {
          // Down the left spine in place, in the order its list gives (each
          // right operand, then the last left one), without building it.
          for (const Expr::Binary* b = &n;;) {
            if (!sub(*b->right)) return false;
            const auto* next = b->left->template get_if<Expr::Binary>();
            if (next == nullptr) return sub(*b->left);
            b = next;
          }
        } else if constexpr (std::is_same_v<N, Expr::Unary> || std::is_same_v<N, Expr::IsNull> ||
                             std::is_same_v<N, Expr::Cast>) {
          return sub(*n.expr);
        } else if constexpr (std::is_same_v<N, Expr::InList>) {
          if (!sub(*n.expr)) return false;
          for (const Expr& x : n.list)
            if (!sub(x)) return false;
          return true;
        } else if constexpr (std::is_same_v<N, Expr::Like>) {
          return sub(*n.expr) && sub(*n.pattern);
        } else if constexpr (std::is_same_v<N, Expr::Between>) {
          return sub(*n.expr) && sub(*n.low) && sub(*n.high);
        } else if constexpr (std::is_same_v<N, Expr::Function>) {
          if (is_aggregate_name(n.name)) return false;
          for (const Expr& x : n.args)
            if (!sub(x)) return false;
          return true;
        } else if constexpr (std::is_same_v<N, Expr::Case>) {
          if (n.operand && !sub(**n.operand)) return false;
          for (const auto& w : n.when_clauses)
            if (!sub(*w.when) || !sub(*w.then)) return false;
          return !n.else_result || sub(**n.else_result);
        } else {
          return false;  // Variable, Window, Star, Subquery
        }
      },
      e.node);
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
    } else if (reads_only_table(*t, scope, 0)) {
      out.own.push_back(t);
    }
  }
  return out;
}

}  // namespace marlix::executor
