// INSERT, UPDATE and DELETE over the row store.
#include "executor/dml.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/row_codec.h"
#include "common/quoted.h"
#include "executor/eval.h"
#include "executor/executor.h"
#include "executor/keyed_read.h"
#include "executor/name_check.h"
#include "executor/row_store.h"
#include "executor/row_write.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

using catalog::Row;
using catalog::TableSchema;
using catalog::Value;

namespace {

std::string q(std::string_view s) { return single_quoted(s); }

std::string no_table(const std::string& written) {
  return "table " + q(written) + " does not exist";
}

Err<std::string> count_mismatch(std::size_t expected, std::size_t got) {
  return err("column count mismatch: expected " + std::to_string(expected) + ", got " +
             std::to_string(got));
}

Row defaults_of(const TableSchema& t) {
  Row out;
  out.reserve(t.columns.size());
  for (const auto& c : t.columns) out.push_back(c.default_value.value_or(Value()));
  return out;
}

Result<std::size_t> column_position(const TableSchema& t, const std::string& name) {
  std::optional<std::size_t> i = t.col_index(name);
  if (!i) return err("column " + q(name) + " not found");
  return *i;
}

// The table an INSERT writes, with its column names and its store.
struct WriteTarget {
  TableSchema table;
  std::vector<std::string> headers;
  RowStore store;
};

Result<WriteTarget> write_target(const Executor& ex, const std::string& written) {
  std::optional<TableSchema> found = ex.resolve_table(written);
  if (!found) return err(no_table(written));
  std::vector<std::string> headers = found->column_names();
  return WriteTarget{std::move(*found), std::move(headers), RowStore::of(ex)};
}

// INSERT step 2: every row of the statement, fitted to the table.
Result<std::vector<Row>> produce_insert_rows(const Executor& ex, const sql::InsertStmt& stmt,
                                             const TableSchema& t) {
  const std::size_t expected = stmt.columns.empty() ? t.columns.size() : stmt.columns.size();
  const Row defaults = defaults_of(t);
  // Positions of the column list, resolved once.
  std::vector<std::size_t> targets;
  for (const auto& name : stmt.columns) {
    MARLIX_ASSIGN_OR_RETURN(i, column_position(t, name));
    targets.push_back(i);
  }
  auto fit = [&](Row values) -> Row {
    if (stmt.columns.empty()) return values;
    Row row = defaults;
    for (std::size_t i = 0; i < targets.size(); ++i) row[targets[i]] = std::move(values[i]);
    return row;
  };

  std::vector<Row> rows;
  if (stmt.select) {
    MARLIX_ASSIGN_OR_RETURN(result, ex.exec_select(**stmt.select));
    // Fitted where they stand: the statement holds its rows once.
    for (Row& r : result.rows) {
      if (r.size() != expected) return count_mismatch(expected, r.size());
      r = fit(std::move(r));
    }
    if (result.rows.empty() && result.columns.size() != expected)
      return count_mismatch(expected, result.columns.size());
    return std::move(result.rows);
  }
  for (const auto& exprs : stmt.values) {
    if (exprs.size() != expected) return count_mismatch(expected, exprs.size());
    Row values;
    values.reserve(exprs.size());
    for (const auto& e : exprs) {
      MARLIX_ASSIGN_OR_RETURN(v, eval_expr(e, RowContext::empty()));
      values.push_back(std::move(v));
    }
    rows.push_back(fit(std::move(values)));
  }
  return rows;
}

// The names a row of an UPDATE or DELETE looks up, in the order a row meets
// them: the WHERE, then each SET column and its value. Checked before any
// row is read, so that a missing one fails the statement whatever its rows
// (also where none is read, or none passes the WHERE).
Status check_write_names(const TableSchema& t, const std::vector<std::string>& headers,
                         const std::optional<sql::Expr>& where,
                         const std::vector<sql::Assignment>& assignments) {
  if (where) MARLIX_TRY(check_row_names(headers, *where));
  for (const auto& a : assignments) {
    MARLIX_TRY(column_position(t, a.column));
    MARLIX_TRY(check_row_names(headers, a.value));
  }
  return {};
}

}  // namespace

Result<ResultSet> exec_insert(Executor& ex, const sql::InsertStmt& stmt, txn::TxnHandle& txn) {
  MARLIX_ASSIGN_OR_RETURN(target, write_target(ex, stmt.table));
  const auto& [t, headers, store] = target;
  std::optional<storage::PageId> last = ex.catalog()->get_last_page(t.name);

  MARLIX_ASSIGN_OR_RETURN(rows, produce_insert_rows(ex, stmt, t));
  ResultSet out;
  for (Row& row : rows) {
    // Each row written is work: a stopped INSERT ... SELECT ends while it writes too.
    MARLIX_TRY(note_work());
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      if (!t.columns[i].is_identity) continue;
      if (std::optional<int64_t> id = ex.catalog()->next_identity_and_advance(t.name))
        row[i] = Value::Int(*id);
    }
    MARLIX_TRY(check_written_row(ex, t, headers, row));
    MARLIX_ASSIGN_OR_RETURN(at,
                            store.insert_row_bytes(t.name, catalog::serialize_row(row), txn, last));
    MARLIX_TRY(store.index_inserted_row(t, row, at));
    ++out.rows_affected;
  }
  return out;
}

Result<ResultSet> exec_update(Executor& ex, const sql::UpdateStmt& stmt, txn::TxnHandle& txn) {
  MARLIX_ASSIGN_OR_RETURN(writer, RowWriter::open(ex, stmt.table));
  const TableSchema& t = writer.table();
  const std::vector<std::string>& headers = writer.headers();
  MARLIX_TRY(check_write_names(t, headers, stmt.where_clause, stmt.assignments));
  // Through an index when the WHERE pins an indexed column: the same rows in
  // the same order as the full read, read before any is changed.
  MARLIX_ASSIGN_OR_RETURN(found, rows_to_change(writer.store(), t, headers, stmt.where_clause));
  std::optional<storage::PageId> last = ex.catalog()->get_last_page(t.name);

  ResultSet out;
  for (const ScannedRow& r : found.rows) {
    // Each row written is work, as each row read was.
    MARLIX_TRY(note_work());
    Row next = r.values;
    next.resize(t.columns.size());  // missing trailing values read as NULL
    for (const auto& a : stmt.assignments) {
      MARLIX_ASSIGN_OR_RETURN(i, writer.position_of(a.column));
      // Every expression sees the old row.
      MARLIX_ASSIGN_OR_RETURN(v, eval_expr(a.value, headers, r.values));
      next[i] = std::move(v);
    }
    MARLIX_TRY(writer.update(r, next, txn, last));
    ++out.rows_affected;
  }
  MARLIX_TRY(std::move(found.failure));
  return out;
}

Result<ResultSet> exec_delete(Executor& ex, const sql::DeleteStmt& stmt, txn::TxnHandle& txn) {
  MARLIX_ASSIGN_OR_RETURN(writer, RowWriter::open(ex, stmt.table));
  MARLIX_TRY(check_write_names(writer.table(), writer.headers(), stmt.where_clause, {}));
  // Through an index when the WHERE pins an indexed column: the same rows in
  // the same order as the full read, read before any is changed.
  MARLIX_ASSIGN_OR_RETURN(
      found, rows_to_change(writer.store(), writer.table(), writer.headers(), stmt.where_clause));

  // Each row deleted is work, as each row read was.
  ResultSet out;
  MARLIX_TRY(writer.remove_each(found.rows, txn, out.rows_affected));
  MARLIX_TRY(std::move(found.failure));
  return out;
}

}  // namespace marlix::executor
