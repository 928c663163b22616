#include "executor/name_check.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "executor/builtins.h"
#include "executor/eval.h"
#include "executor/output_col.h"
#include "executor/scope.h"
#include "executor/select.h"

namespace marlix::executor {

using sql::Expr;
using sql::SelectItem;
using sql::SelectStmt;

namespace {

// Deeper than any tree the parser makes, as the binder's guard: a walk
// stops there instead of recursing on.
constexpr int kMaxWalkDepth = 4096;

// Calls `visit` on each subquery that evaluating `e` with a subquery runner
// may run, in evaluation order (eval.cpp): under the operators, IN, CASE
// (every branch) and EXISTS. IS NULL, LIKE, BETWEEN, CAST and the arguments
// of other functions are evaluated without the runner, which never runs a
// subquery there. The first failure of `visit` ends the walk.
template <class Visit>
Status each_run_subquery(const Expr& e, const Visit& visit, int depth = 0) {
  if (depth > kMaxWalkDepth) return {};
  auto sub = [&](const Expr& x) { return each_run_subquery(x, visit, depth + 1); };
  if (const auto* b = e.get_if<Expr::Binary>()) {
    if (!b->left->is<Expr::Binary>()) {  // no chain to walk
      MARLIX_TRY(sub(*b->left));
      return sub(*b->right);
    }
    const std::vector<const Expr::Binary*> spine = sql::left_spine(*b);
    MARLIX_TRY(sub(*spine.back()->left));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) MARLIX_TRY(sub(*(*it)->right));
    return {};
  }
  if (const auto* u = e.get_if<Expr::Unary>()) return sub(*u->expr);
  if (const auto* in = e.get_if<Expr::InList>()) {
    MARLIX_TRY(sub(*in->expr));
    for (const Expr& item : in->list) MARLIX_TRY(sub(item));
    return {};
  }
  if (const auto* c = e.get_if<Expr::Case>()) {
    if (c->operand) MARLIX_TRY(sub(**c->operand));
    for (const auto& w : c->when_clauses) {
      MARLIX_TRY(sub(*w.when));
      MARLIX_TRY(sub(*w.then));
    }
    if (c->else_result) MARLIX_TRY(sub(**c->else_result));
    return {};
  }
  if (const auto* f = e.get_if<Expr::Function>()) {
    if (!catalog::ascii_iequals(f->name, "exists") || f->args.empty()) return {};
    const auto* q = f->args.front().get_if<Expr::Subquery>();
    return q != nullptr ? visit(*q->query) : Status{};
  }
  if (const auto* q = e.get_if<Expr::Subquery>()) return visit(*q->query);
  return {};
}

// Calls `visit` on each column reference that evaluating `e` without a
// subquery runner may look up, in evaluation order, every branch taken: the
// arguments of a function only where it reads them (as Binder binds them),
// nothing under a subquery, a window function or '*'. The first failure of
// `visit` ends the walk.
template <class Visit>
Status each_looked_up_column(const Expr& e, const Visit& visit, int depth = 0) {
  if (depth > kMaxWalkDepth) return {};
  auto sub = [&](const Expr& x) { return each_looked_up_column(x, visit, depth + 1); };
  return std::visit(
      [&](const auto& n) -> Status {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Expr::Column>) {
          return visit(n);
        } else if constexpr (std::is_same_v<N, Expr::Binary>) {
          if (!n.left->template is<Expr::Binary>()) {  // no chain to walk
            MARLIX_TRY(sub(*n.left));
            return sub(*n.right);
          }
          const std::vector<const Expr::Binary*> spine = sql::left_spine(n);
          MARLIX_TRY(sub(*spine.back()->left));
          for (auto it = spine.rbegin(); it != spine.rend(); ++it) MARLIX_TRY(sub(*(*it)->right));
          return {};
        } else if constexpr (std::is_same_v<N, Expr::Unary> || std::is_same_v<N, Expr::IsNull> ||
                             std::is_same_v<N, Expr::Cast>) {
          return sub(*n.expr);
        } else if constexpr (std::is_same_v<N, Expr::InList>) {
          MARLIX_TRY(sub(*n.expr));
          for (const Expr& x : n.list) MARLIX_TRY(sub(x));
          return {};
        } else if constexpr (std::is_same_v<N, Expr::Like>) {
          MARLIX_TRY(sub(*n.expr));
          return sub(*n.pattern);
        } else if constexpr (std::is_same_v<N, Expr::Between>) {
          MARLIX_TRY(sub(*n.expr));
          MARLIX_TRY(sub(*n.low));
          return sub(*n.high);
        } else if constexpr (std::is_same_v<N, Expr::Case>) {
          if (n.operand) MARLIX_TRY(sub(**n.operand));
          for (const auto& w : n.when_clauses) {
            MARLIX_TRY(sub(*w.when));
            MARLIX_TRY(sub(*w.then));
          }
          if (n.else_result) MARLIX_TRY(sub(**n.else_result));
          return {};
        } else if constexpr (std::is_same_v<N, Expr::Function>) {
          switch (builtin_kind(catalog::unicode_upper(n.name))) {
            case BuiltinKind::Unknown:  // fails by its name first
            case BuiltinKind::Fixed:    // never reads its arguments
              return {};
            case BuiltinKind::DateDiff:
              for (std::size_t i = 0; i < n.args.size(); ++i) {
                if (i == 0 && n.args[i].template is<Expr::Column>()) continue;  // the unit
                MARLIX_TRY(sub(n.args[i]));
              }
              return {};
            case BuiltinKind::Iif:
            case BuiltinKind::Plain:
              break;
          }
          for (const Expr& x : n.args) MARLIX_TRY(sub(x));
          return {};
        } else {
          return {};  // literals, variables, windows, '*', subqueries
        }
      },
      e.node);
}

// Whether a WHERE or ON of the statement's own blocks may run a subquery.
bool runs_subqueries(const SelectStmt& stmt) {
  const auto any = [](const Expr& e) {
    return !each_run_subquery(e, [](const SelectStmt&) -> Status { return err("found"); }).ok();
  };
  for (const sql::Cte& cte : stmt.ctes)
    if (runs_subqueries(*cte.query)) return true;
  if (stmt.where_clause && any(*stmt.where_clause)) return true;
  for (const sql::Join& j : stmt.joins)
    if (j.on && any(*j.on)) return true;
  for (const sql::SetOp& op : stmt.set_ops)
    if (runs_subqueries(*op.query)) return true;
  return false;
}

// Binds every block of a statement as SelectRunner::run and its blocks do,
// rows aside; a failure ends the walk.
class NameCheck {
 public:
  explicit NameCheck(const SelectDatabase& db) : db_(db) {}

  // The query's headers (those of its first block), or its first failure.
  Result<std::vector<std::string>> query(const SelectStmt& stmt, const CteTable* parent,
                                         const Scope* outer, int depth) {
    CteTable ctes(parent);
    for (const sql::Cte& cte : stmt.ctes) {
      MARLIX_ASSIGN_OR_RETURN(headers, query(*cte.query, &ctes, outer, depth));
      QueryResult r;
      r.columns = cte.columns.empty() ? std::move(headers) : cte.columns;
      ctes.put(cte.name, std::move(r));
    }
    const std::vector<sql::OrderByItem>* order_by = stmt.set_ops.empty() ? &stmt.order_by : nullptr;
    MARLIX_ASSIGN_OR_RETURN(headers, block(stmt, ctes, outer, depth, order_by));
    for (const sql::SetOp& op : stmt.set_ops) {
      MARLIX_ASSIGN_OR_RETURN(right, query(*op.query, &ctes, outer, depth));
      MARLIX_TRY(check_set_op_widths(headers.size(), right.size()));
    }
    if (!stmt.set_ops.empty() && !stmt.order_by.empty()) {
      Scope out_scope(depth, outer);
      out_scope.add_source("", std::nullopt, headers);
      Binder binder(out_scope);
      binder.window_error("window functions are not allowed in ORDER BY");
      MARLIX_TRY(bind_order_by(stmt.order_by, binder, headers.size()));
    }
    return headers;
  }

  // Whether the walk's failure came from inside a subquery.
  bool failed_in_subquery() const { return failed_in_subquery_; }

 private:
  // One block: its sources, ON and WHERE with the subqueries they run, then
  // its output; its headers.
  Result<std::vector<std::string>> block(const SelectStmt& stmt, const CteTable& ctes,
                                         const Scope* outer, int depth,
                                         const std::vector<sql::OrderByItem>* order_by) {
    Scope scope(depth, outer);
    if (!stmt.from) {
      for (const SelectItem& item : stmt.items)
        if (!std::holds_alternative<SelectItem::Expr>(item.node))
          return err("wildcard without FROM");
    } else {
      MARLIX_ASSIGN_OR_RETURN(columns, source_columns(stmt.from->name, ctes));
      scope.add_source(stmt.from->name, stmt.from->alias, std::move(columns));
      for (const sql::Join& join : stmt.joins) {
        MARLIX_ASSIGN_OR_RETURN(right, source_columns(join.table.name, ctes));
        scope.add_source(join.table.name, join.table.alias, std::move(right));
        if (!join.on || join.kind == sql::JoinKind::Cross) continue;
        // ON sees the sources joined so far: all of them, now.
        Binder binder(scope);
        binder.window_error("window functions are not allowed in ON");
        MARLIX_TRY(binder.bind(*join.on));
        MARLIX_TRY(subqueries(*join.on, ctes, scope));
      }
    }
    if (stmt.where_clause) {
      Binder binder(scope);
      binder.window_error("window functions are not allowed in WHERE");
      MARLIX_TRY(binder.bind(*stmt.where_clause));
      MARLIX_TRY(subqueries(*stmt.where_clause, ctes, scope));
    }
    if (stmt.from && is_grouped(stmt)) return grouped_output(stmt, scope, order_by);
    return plain_output(stmt, scope, order_by);
  }

  // What BlockRun's Plain binds: the select list, then ORDER BY over the
  // input columns with the items' aliases ahead of them.
  Result<std::vector<std::string>> plain_output(const SelectStmt& stmt, const Scope& scope,
                                                const std::vector<sql::OrderByItem>* order_by) {
    std::vector<ExprSlot> windows;
    MARLIX_TRY(resolve_output_columns(stmt.items, scope, &windows));
    std::vector<std::string> headers;
    if (stmt.from) {
      headers = resolve_output_col_headers(stmt.items, scope, true);
    } else {
      for (std::size_t i = 0; i < stmt.items.size(); ++i) {
        const auto& e = std::get<SelectItem::Expr>(stmt.items[i].node);
        headers.push_back(e.alias ? *e.alias : "col" + std::to_string(i));
      }
    }
    if (order_by && !order_by->empty()) {
      std::vector<OutputName> aliases;
      for (const SelectItem& item : stmt.items) {
        const auto* e = std::get_if<SelectItem::Expr>(&item.node);
        if (e && e->alias)
          aliases.push_back(OutputName{*e->alias, slot_key(scope.depth(), 'o', aliases.size())});
      }
      Binder binder(scope);
      binder.with_outputs(&aliases).window_error("window functions are not allowed in ORDER BY");
      MARLIX_TRY(bind_order_by(*order_by, binder, headers.size()));
    }
    return headers;
  }

  // What BlockRun's Grouped binds: the select list with its aggregates,
  // GROUP BY, then HAVING and ORDER BY with the output names ahead.
  Result<std::vector<std::string>> grouped_output(const SelectStmt& stmt, const Scope& scope,
                                                  const std::vector<sql::OrderByItem>* order_by) {
    const char* kNoWindows = "window functions cannot be used in an aggregate query";
    std::vector<ExprSlot> aggregates;
    Binder item_binder(scope);
    item_binder.with_aggregates(&aggregates).window_error(kNoWindows);
    for (const SelectItem& item : stmt.items) {
      if (const auto* e = std::get_if<SelectItem::Expr>(&item.node)) {
        MARLIX_TRY(item_binder.bind(e->expr));
      } else {
        MARLIX_TRY(wildcard_item_sources(item, scope));
      }
    }
    std::vector<std::string> headers = resolve_output_col_headers(stmt.items, scope, false);
    Binder key_binder(scope);
    key_binder.window_error(kNoWindows);
    for (const Expr& g : stmt.group_by) MARLIX_TRY(key_binder.bind(g));
    std::vector<OutputName> outputs;
    for (std::size_t i = 0; i < headers.size(); ++i)
      outputs.push_back(OutputName{headers[i], slot_key(scope.depth(), 'o', i)});
    Binder post_binder(scope);
    post_binder.with_outputs(&outputs).with_aggregates(&aggregates).window_error(kNoWindows);
    if (stmt.having) MARLIX_TRY(post_binder.bind(*stmt.having));
    if (order_by && !order_by->empty())
      MARLIX_TRY(bind_order_by(*order_by, post_binder, headers.size()));
    return headers;
  }

  // The columns of a source: a visible common table expression, else a table.
  Result<std::vector<std::string>> source_columns(const std::string& name, const CteTable& ctes) {
    if (const QueryResult* cte = ctes.find(name)) return cte->columns;
    std::optional<catalog::TableSchema> table = db_.resolve_table(name);
    if (!table) return err("table '" + name + "' does not exist");
    return table->column_names();
  }

  // Each subquery the condition runs, checked as its row would run it: over
  // the common table expressions of the query, its columns as the outer scope.
  Status subqueries(const Expr& condition, const CteTable& ctes, const Scope& scope) {
    return each_run_subquery(condition, [&](const SelectStmt& q) -> Status {
      auto checked = query(q, &ctes, &scope, scope.depth() + 1);
      if (checked.ok()) return {};
      failed_in_subquery_ = true;
      return err(std::move(checked).error());
    });
  }

  static Status bind_order_by(const std::vector<sql::OrderByItem>& items, const Binder& binder,
                              std::size_t width) {
    for (const sql::OrderByItem& item : items) {
      MARLIX_ASSIGN_OR_RETURN(position, order_position(item.expr, width));
      if (!position) MARLIX_TRY(binder.bind(item.expr));
    }
    return {};
  }

  const SelectDatabase& db_;
  bool failed_in_subquery_ = false;
};

}  // namespace

Status check_subquery_names(const SelectDatabase& db, const SelectStmt& stmt) {
  if (!runs_subqueries(stmt)) return {};
  NameCheck check(db);
  auto walked = check.query(stmt, nullptr, nullptr, 0);
  if (walked.ok() || !check.failed_in_subquery()) return {};
  return err(std::move(walked).error());
}

Status check_row_names(std::span<const std::string> headers, const Expr& e) {
  return each_looked_up_column(e, [&](const Expr::Column& c) -> Status {
    if (resolve_column(headers, c.table, c.name)) return {};
    return err("column '" + c.name + "' not found");
  });
}

Status check_set_op_widths(std::size_t left, std::size_t right) {
  if (left == right) return {};
  return err("queries of a set operation must have the same number of columns: " +
             std::to_string(left) + " and " + std::to_string(right));
}

}  // namespace marlix::executor
