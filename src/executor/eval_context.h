// What an expression is evaluated against: one row, described by parallel
// lists of column headers and values, and optionally a way to run subqueries.
//
// Row context. Header i names value i. A header is a plain column name
// ("id") or a qualified "table.column" text, exactly as the caller built it:
//   - a single-table scan, DML (WHERE, SET) and CHECK constraints pass the
//     table's unqualified column names;
//   - joins pass "qualifier.column" for every input column;
//   - grouping passes the input headers with a group's first row, HAVING and
//     grouped ORDER BY pass the output headers with an output row;
//   - DEFAULT values, VALUES lists and PRINT pass no headers and no values.
// The lists may differ in length: a header without a value reads as NULL
// (rows stored before ALTER TABLE ADD are shorter than the table).
// A RowContext only views the caller's lists; they must outlive the call.
//
// Subqueries. Evaluation itself never touches the database. A caller that
// may run subqueries (WHERE and join conditions of a SELECT) supplies a
// SubqueryRunner; the executor implements it by running the SELECT in a
// transaction of its own. Without a runner every subquery fails with
// "subquery requires executor context".
#pragma once

#include <span>
#include <string>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/value.h"
#include "common/result.h"
#include "sql/ast.h"

namespace marlix::executor {

// Runs a parenthesised SELECT for the evaluator.
class SubqueryRunner {
 public:
  virtual ~SubqueryRunner() = default;

  // The rows of `query` run as written and by itself (it sees no value of
  // the row being evaluated), column headers dropped; or its error text.
  virtual Result<std::vector<catalog::Row>> run_subquery(const sql::SelectStmt& query) const = 0;
  // Whether `query` gives any row: the same as run_subquery giving rows,
  // but a runner may stop reading at the first.
  virtual Result<bool> run_exists(const sql::SelectStmt& query) const {
    MARLIX_ASSIGN_OR_RETURN(rows, run_subquery(query));
    return !rows.empty();
  }
};

struct RowContext {
  std::span<const std::string> headers;
  std::span<const catalog::Value> values;

  RowContext() = default;
  RowContext(std::span<const std::string> h, std::span<const catalog::Value> v)
      : headers(h), values(v) {}
  RowContext(const std::vector<std::string>& h, const std::vector<catalog::Value>& v)
      : headers(h), values(v) {}

  // No columns and no row (DEFAULT values, VALUES lists, PRINT).
  static RowContext empty() { return RowContext(); }
};

}  // namespace marlix::executor
