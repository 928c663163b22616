/*
 * Decides whether an expression's value is fixed before a table is read by walking its tree
 * against a LeafRule, which approves each column, function and variable. known_before_read applies
 * it with these rules: a column passes only if it belongs to a known row, a function only if it is
 * a built-in that neither aggregates nor varies, and variables pass. evaluated_sides then collects
 * the pin sides that still need evaluating.
 */
#include "executor/access/known_value.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "catalog/unicode_text.h"
#include "executor/access/key_pins.h"
#include "executor/builtins.h"
#include "executor/scope.h"

namespace marlix::executor {

using sql::Expr;

namespace {

// Deeper sides are left to the scan: evaluation refuses deep nesting anyway.
constexpr int kMaxDepth = 64;

// A function whose value is the same for every row of one statement: a
// built-in that is neither an aggregate nor one whose value may change from
// call to call (a new identifier, the clock).
bool same_every_call(const Expr::Function& f) {
  // Aggregates are refused first; the remaining checks look up the upper-cased name.
  if (is_aggregate_name(f.name)) return false;
  const std::string name = catalog::unicode_upper(f.name);
  // An unknown name fails too, so no function that is not a built-in can make a side known.
  return builtin_kind(name) != BuiltinKind::Unknown && !builtin_varies(name);
}

bool holds_at(const Expr& e, const LeafRule& rule, int depth) {
  // Past the limit the whole expression fails, so the caller leaves that side to the scan.
  if (depth > kMaxDepth) return false;
  auto sub = [&](const Expr& x) { return holds_at(x, rule, depth + 1); };
  return std::visit(
      [&](const auto& n) -> bool {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Expr::Literal>) {
          return true;
        } else if constexpr (std::is_same_v<N, Expr::Variable>) {
          return rule.variables;
        } else if constexpr (std::is_same_v<N, Expr::Column>) {
          return rule.column(n);
        } else if constexpr (std::is_same_v<N, Expr::Binary>) {
          // A long chain is a left spine: walked, not recursed.
          for (const Expr::Binary* b = &n;;) {
            if (!sub(*b->right)) return false;
            const auto* next = b->left->template get_if<Expr::Binary>();
            // The leftmost operand that is not a Binary ends the walk.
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
          if (!rule.function(n)) return false;
          for (const Expr& x : n.args)
            if (!sub(x)) return false;
          return true;
        } else if constexpr (std::is_same_v<N, Expr::Case>) {
          // A CASE's operand and ELSE are optional; a missing one passes.
          if (n.operand && !sub(**n.operand)) return false;
          for (const auto& w : n.when_clauses)
            if (!sub(*w.when) || !sub(*w.then)) return false;
          return !n.else_result || sub(**n.else_result);
        } else {
          // Any other node fails the rule.
          return false;  // Window, Star, Subquery
        }
      },
      e.node);
}

}  // namespace

bool holds_throughout(const Expr& e, const LeafRule& rule) { return holds_at(e, rule, 0); }

bool known_before_read(const Expr& e, const ColumnSideOf& side_of) {
  // A column passes only when side_of calls it known, so a table column or an unresolved name
  // fails; variables are allowed.
  return holds_throughout(
      e, LeafRule{[&](const Expr::Column& c) { return side_of(c) == ColumnSide::kKnown; },
                  same_every_call, true});
}

// A signed number is not a bare Literal node, so int_literal is checked as well.
bool plain_literal(const Expr& e) { return int_literal(e).has_value() || e.is<Expr::Literal>(); }

std::vector<const Expr*> evaluated_sides(std::span<const KeyPin> pins) {
  std::vector<const Expr*> out;
  auto add = [&](const Expr* e) {
    // A null pointer is an absent bound; plain literals need no evaluation and bare columns are
    // read by position, so neither is kept.
    if (e == nullptr || plain_literal(*e) || e->is<Expr::Column>()) return;
    // Duplicates are dropped by pointer, keeping first-seen order: one Expr shared by two pins is
    // evaluated once, but equal expressions at different addresses are both kept.
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  };
  for (const KeyPin& p : pins) {
    for (const Expr* e : p.keys) add(e);
    add(p.low);
    add(p.high);
  }
  return out;
}

}  // namespace marlix::executor
