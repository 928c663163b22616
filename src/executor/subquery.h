// RowSubqueries: the evaluator's subquery hook for one row of a query. A
// subquery it runs sees the common table expressions of the query and, as
// its enclosing scope, the query's columns with this row's values, so a
// correlated reference (u.id = t.id) reads the current row of t.
#pragma once

#include <cstdint>
#include <vector>

#include "executor/eval_context.h"
#include "executor/row_frame.h"
#include "executor/scope.h"
#include "executor/select.h"

namespace marlix::executor {

class RowSubqueries : public SubqueryRunner {
 public:
  // `scope` and `row` describe the row being evaluated, `binding` the bound
  // expression whose subqueries run (SelectRunner::Binding); all must
  // outlive the evaluation that uses this hook.
  RowSubqueries(const SelectRunner& runner, const QueryEnv& env, const Scope& scope,
                const RowContext& row, std::uint64_t binding)
      : runner_(runner), env_(env), scope_(scope), row_(row), binding_(binding) {}

  Result<std::vector<catalog::Row>> run_subquery(const sql::SelectStmt& query) const override {
    return runner_.run_subquery(query, inner());
  }
  Result<bool> run_exists(const sql::SelectStmt& query) const override {
    return runner_.exists(query, inner());
  }

 private:
  const SelectRunner& runner_;
  const QueryEnv& env_;
  const Scope& scope_;
  const RowContext& row_;
  // The row as a subquery's enclosing row, written only when one runs: a
  // filter makes a hook per row, and most rows run none.
  mutable OuterRow outer_;
  std::uint64_t binding_;

  QueryEnv inner() const {
    outer_ = OuterRow{row_.headers, row_.values};
    QueryEnv env{env_.ctes, &scope_, &outer_, scope_.depth() + 1};
    env.binding = binding_;
    return env;
  }
};

}  // namespace marlix::executor
