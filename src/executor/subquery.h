// RowSubqueries: the evaluator's subquery hook for one row of a query. A
// subquery it runs sees the common table expressions of the query and, as
// its enclosing scope, the query's columns with this row's values, so a
// correlated reference (u.id = t.id) reads the current row of t.
#pragma once

#include <vector>

#include "executor/eval_context.h"
#include "executor/row_frame.h"
#include "executor/scope.h"
#include "executor/select.h"

namespace marlix::executor {

class RowSubqueries : public SubqueryRunner {
 public:
  // `scope` and `row` describe the row being evaluated; all must outlive the
  // evaluation that uses this hook.
  RowSubqueries(const SelectRunner& runner, const QueryEnv& env, const Scope& scope,
                const RowContext& row)
      : runner_(runner), env_(env), scope_(scope), outer_{row.headers, row.values} {}

  Result<std::vector<catalog::Row>> run_subquery(const sql::SelectStmt& query) const override {
    QueryEnv inner{env_.ctes, &scope_, &outer_, scope_.depth() + 1};
    return runner_.run_subquery(query, inner);
  }
  Result<bool> run_exists(const sql::SelectStmt& query) const override {
    return runner_.exists(query, QueryEnv{env_.ctes, &scope_, &outer_, scope_.depth() + 1});
  }

 private:
  const SelectRunner& runner_;
  const QueryEnv& env_;
  const Scope& scope_;
  OuterRow outer_;
};

}  // namespace marlix::executor
