// MERGE over the row-changing statements: a nested loop of source rows over
// the target rows read at the start, each decision run as an inner statement.
#include "executor/merge.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "catalog/names.h"
#include "common/quoted.h"
#include "executor/dml.h"
#include "executor/eval.h"
#include "executor/executor.h"
#include "executor/output_col.h"
#include "executor/row_store.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

using catalog::Row;
using catalog::TableSchema;
using catalog::Value;
using catalog::ValueKind;
using Clause = sql::MergeClause;

namespace {

std::string q(std::string_view s) { return single_quoted(s); }

const std::optional<sql::Expr>& condition_of(const Clause& c) {
  return std::visit([](const auto& k) -> const std::optional<sql::Expr>& { return k.condition; },
                    c.node);
}

// The value of `e` over the combined row, as a literal for an inner statement.
Result<sql::Expr> literal_of(const sql::Expr& e, const RowContext& row) {
  MARLIX_ASSIGN_OR_RETURN(v, eval_expr(e, row));
  return value_to_literal_expr(v);
}

// The first WHEN clause of the wanted side (matched or not) whose condition
// holds for the row; none when no clause applies.
Result<const Clause*> first_applicable(const std::vector<Clause>& clauses, bool matched,
                                       const RowContext& row) {
  for (const Clause& c : clauses) {
    const bool is_matched = !std::holds_alternative<Clause::NotMatchedInsert>(c.node);
    if (is_matched != matched) continue;
    MARLIX_ASSIGN_OR_RETURN(holds, merge_clause_condition_matches(condition_of(c), row));
    if (holds) return &c;
  }
  return static_cast<const Clause*>(nullptr);
}

// Runs the WHEN MATCHED clause `c` for one target row; its rows_affected.
Result<uint64_t> apply_matched(Executor& ex, const Clause& c, const TableSchema& target,
                               const Row& target_row, const RowContext& row, txn::TxnHandle& txn) {
  if (const auto* upd = std::get_if<Clause::MatchedUpdate>(&c.node)) {
    sql::UpdateStmt stmt;
    stmt.table = target.name;
    for (const sql::Assignment& a : upd->assignments) {
      MARLIX_ASSIGN_OR_RETURN(lit, literal_of(a.value, row));
      stmt.assignments.push_back(sql::Assignment{a.column, std::move(lit)});
    }
    MARLIX_ASSIGN_OR_RETURN(where, primary_key_predicate(target, target_row));
    stmt.where_clause = std::move(where);
    MARLIX_ASSIGN_OR_RETURN(rs, exec_update(ex, stmt, txn));
    return rs.rows_affected;
  }
  sql::DeleteStmt stmt;
  stmt.table = target.name;
  MARLIX_ASSIGN_OR_RETURN(where, primary_key_predicate(target, target_row));
  stmt.where_clause = std::move(where);
  MARLIX_ASSIGN_OR_RETURN(rs, exec_delete(ex, stmt, txn));
  return rs.rows_affected;
}

// Runs the WHEN NOT MATCHED clause `c` for one source row; its rows_affected.
Result<uint64_t> apply_not_matched(Executor& ex, const Clause::NotMatchedInsert& c,
                                   const TableSchema& target, const RowContext& row,
                                   txn::TxnHandle& txn) {
  sql::InsertStmt stmt;
  stmt.table = target.name;
  stmt.columns = c.columns;
  std::vector<sql::Expr> values;
  values.reserve(c.values.size());
  for (const sql::Expr& e : c.values) {
    MARLIX_ASSIGN_OR_RETURN(lit, literal_of(e, row));
    values.push_back(std::move(lit));
  }
  stmt.values.push_back(std::move(values));
  MARLIX_ASSIGN_OR_RETURN(rs, exec_insert(ex, stmt, txn));
  return rs.rows_affected;
}

}  // namespace

Result<ResultSet> exec_merge(Executor& ex, const sql::MergeStmt& stmt, txn::TxnHandle& txn) {
  std::optional<TableSchema> target = ex.resolve_table(stmt.target);
  if (!target) return err("table " + q(stmt.target) + " does not exist");
  std::optional<TableSchema> source = ex.resolve_table(stmt.source.name);
  if (!source) return err("table " + q(stmt.source.name) + " does not exist");

  // Target columns first, so an unqualified name finds the target's column.
  std::vector<std::string> headers =
      qualified_column_names(target->column_names(), stmt.alias.value_or(stmt.target));
  for (std::string& h :
       qualified_column_names(source->column_names(), stmt.source.alias.value_or(stmt.source.name)))
    headers.push_back(std::move(h));

  const RowStore store = RowStore::of(ex);
  MARLIX_ASSIGN_OR_RETURN(target_rows, store.sequential_scan(target->name));
  const std::size_t width = target->columns.size();
  // Rows stored before a column was added are shorter; a source value must
  // always stand at the target's width.
  for (Row& r : target_rows) r.resize(width);

  const bool has_matched_clause = std::any_of(
      stmt.clauses.begin(), stmt.clauses.end(),
      [](const Clause& c) { return !std::holds_alternative<Clause::NotMatchedInsert>(c.node); });

  uint64_t total = 0;
  Row combined;
  const auto merge_source_row = [&](const Row& src) -> Status {
    MARLIX_TRY(note_work());
    combined.assign(width, Value());
    combined.insert(combined.end(), src.begin(), src.end());
    const RowContext row(headers, combined);

    bool matched = false;
    for (const Row& tgt : target_rows) {
      // Every pair tried is work, matched or not.
      MARLIX_TRY(note_work());
      std::copy(tgt.begin(), tgt.end(), combined.begin());
      MARLIX_ASSIGN_OR_RETURN(on, eval_expr(stmt.on, row));
      if (!is_truthy(on)) continue;
      matched = true;
      if (!has_matched_clause) continue;
      MARLIX_ASSIGN_OR_RETURN(clause, first_applicable(stmt.clauses, true, row));
      if (clause == nullptr) continue;
      MARLIX_ASSIGN_OR_RETURN(n, apply_matched(ex, *clause, *target, tgt, row, txn));
      total += n;
    }
    if (matched) return {};

    std::fill(combined.begin(), combined.begin() + static_cast<std::ptrdiff_t>(width), Value());
    MARLIX_ASSIGN_OR_RETURN(clause, first_applicable(stmt.clauses, false, row));
    if (clause == nullptr) return {};
    MARLIX_ASSIGN_OR_RETURN(
        n,
        apply_not_matched(ex, std::get<Clause::NotMatchedInsert>(clause->node), *target, row, txn));
    total += n;
    return {};
  };
  // The source is read as it is merged, a page at a time, unless it is the
  // target itself: then it is read whole first, so that the rows the
  // statement changes or adds are not merged again.
  if (catalog::table_key(source->name) == catalog::table_key(target->name)) {
    MARLIX_ASSIGN_OR_RETURN(source_rows, store.sequential_scan(source->name));
    for (const Row& src : source_rows) MARLIX_TRY(merge_source_row(src));
  } else {
    MARLIX_TRY(store.scan_each(source->name, [&](Row& src) { return merge_source_row(src); }));
  }
  ResultSet out;
  out.rows_affected = total;
  return out;
}

Result<sql::Expr> primary_key_predicate(const TableSchema& target, const Row& row) {
  if (target.primary_key.empty()) {
    return err("MERGE target " + q(target.name) +
               " must have a primary key for update/delete actions");
  }
  std::optional<sql::Expr> pred;
  for (const std::string& key : target.primary_key) {
    std::optional<std::size_t> i = target.col_index(key);
    if (!i) return err("primary key column " + q(key) + " not found on " + q(target.name));
    if (*i >= row.size()) return err("primary key column " + q(key) + " not available");
    MARLIX_ASSIGN_OR_RETURN(lit, value_to_literal_expr(row[*i]));
    sql::Expr eq = sql::Expr::binary(sql::Expr::column(key), sql::BinaryOp::Eq, std::move(lit));
    pred = pred ? sql::Expr::binary(std::move(*pred), sql::BinaryOp::And, std::move(eq))
                : std::move(eq);
  }
  return std::move(*pred);
}

Result<sql::Expr> value_to_literal_expr(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return sql::Expr::null();
    case ValueKind::Int:
      return sql::Expr::integer(v.as_int());
    case ValueKind::Float:
      return sql::Expr::floating(v.as_float());
    case ValueKind::Text:
      return sql::Expr::text(v.as_text());
    case ValueKind::Bool:
      return sql::Expr::boolean(v.as_bool());
    case ValueKind::Bytes:
      break;
  }
  return err("MERGE does not support binary literal values yet");
}

Result<bool> merge_clause_condition_matches(const std::optional<sql::Expr>& condition,
                                            const RowContext& row) {
  if (!condition) return true;
  MARLIX_ASSIGN_OR_RETURN(v, eval_expr(*condition, row));
  return is_truthy(v);
}

}  // namespace marlix::executor
