// ExistsProbe: a correlated EXISTS query planned once per statement. Its
// block reads one table through an index and only asks whether any row
// passes its WHERE: no join, grouping, ORDER BY, OFFSET or DISTINCT, an
// output of columns and literals, a WHERE without subqueries. The block's
// first run plans it as usual; for every later row of the enclosing query
// the probe keeps the table, the chosen index, the bound and compiled WHERE
// and the terms, and evaluates again only what the enclosing row's values
// decide: the index's ranges, then the WHERE over the rows they give, up to
// the first that passes.
//
// Guarantees: an answer is the one the block run as usual gives for the same
// enclosing row: the same rows (the chosen index's, in key order, or those
// the statement kept for ranges that no enclosing row decides) tested by the
// same WHERE, the first passing row charged as the output charges it, and
// a read's failure, a stop or the memory limit noted on the runner to end
// the statement, as the block's run notes them. Where the plan cannot serve a
// row (a value that is no key, a read past its budget) the probe says so,
// and the block runs as usual for that row. A probe lives as long as its
// statement's runner: tables and indexes may change between statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "executor/access/table_terms.h"
#include "executor/compiled_expr.h"
#include "executor/output_col.h"
#include "executor/row_frame.h"
#include "executor/scope.h"
#include "executor/select.h"
#include "sql/ast.h"

namespace marlix::executor {

class ExistsProbe {
 public:
  // What the block's first run found: its FROM table bound in `scope` (whose
  // enclosing scope is the enclosing row's), the WHERE's terms on it, and
  // the column of the index they chose; `env` is that run's, with the
  // enclosing row. The run has taken the read of an EXISTS whose first row
  // will do (streamed, through the chosen index). None when the block's
  // shape is not one a probe serves, or a part of it fails to bind.
  static std::unique_ptr<ExistsProbe> plan(const sql::SelectStmt& block, const QueryEnv& env,
                                           const Scope& scope, const catalog::TableSchema& table,
                                           const TableTerms& terms, std::size_t column);

  ExistsProbe(const ExistsProbe&) = delete;
  ExistsProbe& operator=(const ExistsProbe&) = delete;

  // Whether the probe serves an enclosing row of this layout (the one it
  // was planned for).
  bool serves(const OuterRow& outer) const;

  // Whether a row of the block passes for the enclosing row `outer`; none
  // when this row needs the block run as usual. A failure is noted on
  // `runner` (it ends the statement) and returned.
  Result<std::optional<bool>> answer(const SelectRunner& runner, const OuterRow& outer);

 private:
  ExistsProbe() = default;

  // A term side's value known before the table is read, as the block's
  // planning evaluates it: bound once, evaluated over the enclosing row.
  struct Known {
    const sql::Expr* side = nullptr;
    std::unique_ptr<sql::Expr> bound;  // none: binding failed with `error`
    std::optional<CompiledExpr> compiled;
    std::optional<Error> error;
  };
  Result<catalog::Value> known_value(const sql::Expr& side, const RowContext& known);
  // Whether `row` passes the WHERE: an evaluation error is false, a stop or
  // the memory limit fails.
  Result<bool> passes(const catalog::Row& row);
  // A row passed: the output would take it, charged.
  Status take(const catalog::Row& row);

  const sql::SelectStmt* block_ = nullptr;
  std::uint64_t binding_ = 0;  // the block's, for the rows the runner keeps
  catalog::TableSchema table_;
  const catalog::IndexInfo* index_ = nullptr;  // into table_
  std::size_t column_ = 0;
  std::size_t budget_ = 0;
  TableTerms terms_;
  std::vector<const KeyPin*> column_pins_;  // into terms_: those of column_
  bool known_alone_ = false;                // column_pins_ hold literals alone
  std::vector<Known> known_;
  std::vector<std::string> outer_keys_;  // the enclosing row's layout
  OuterRow outer_;                       // the enclosing row of this answer
  RowFrame frame_;                       // the table's row, then outer_
  std::unique_ptr<sql::Expr> where_;     // bound
  std::optional<CompiledExpr> compiled_where_;
  std::vector<OutputCol> cols_;
  std::vector<std::optional<CompiledExpr>> items_;
};

}  // namespace marlix::executor
