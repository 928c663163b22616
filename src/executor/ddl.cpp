// Table definition statements over the catalog change protocol: before image,
// checks and catalog operations, then one catalog record.
#include "executor/ddl.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/names.h"
#include "catalog/row_codec.h"
#include "common/quoted.h"
#include "executor/constraints.h"
#include "executor/executor.h"
#include "executor/row_store.h"
#include "executor/statement_stop.h"
#include "storage/btree.h"

namespace marlix::executor {

using catalog::ColumnInfo;
using catalog::Row;
using catalog::TableSchema;
using catalog::Value;

namespace {

std::string q(std::string_view s) { return single_quoted(s); }

// The column's stored default: a DEFAULT that fails to evaluate leaves the
// column without a default value, and the statement goes on.
std::optional<Value> eval_default(const sql::ColumnDef& def) {
  auto v = column_default_value(def);
  if (!v.ok()) return std::nullopt;
  return std::move(v).value();
}

// The stored text of a column CHECK, refused when it would not read back.
Result<std::optional<std::string>> column_check_text(const sql::ColumnDef& def) {
  if (!def.check_expr) return std::optional<std::string>();
  auto text = sql::expr_to_sql(*def.check_expr);
  if (!text.ok())
    return err("CHECK constraint on column " + q(def.name) + " cannot be stored: " + text.error());
  return std::optional<std::string>(std::move(text).value());
}

ColumnInfo column_info(const sql::ColumnDef& def, std::optional<std::string> check) {
  ColumnInfo c;
  c.name = def.name;
  c.data_type = def.data_type;
  c.nullable = def.nullable;
  c.has_default = def.default_expr.has_value() || def.identity.has_value();
  c.default_value = eval_default(def);
  c.is_identity = def.identity.has_value();
  c.identity_increment = def.identity ? def.identity->second : 1;
  c.check_sql = std::move(check);
  return c;
}

// The stored name of the table the statement names, or the name as written
// when there is none (the catalog then reports the missing table).
std::string stored_name(const Executor& ex, const std::string& written) {
  std::optional<TableSchema> t = ex.resolve_table(written);
  return t ? t->name : written;
}

Result<std::vector<uint8_t>> before_image(const Executor& ex) {
  return encode_catalog_snapshot(*ex.catalog());
}

// Ends an arm: the catalog record, then the empty result.
Result<ResultSet> logged(Executor& ex, txn::TxnHandle& txn, const std::vector<uint8_t>& before) {
  MARLIX_TRY(ex.log_catalog_change(txn, before));
  return ResultSet{};
}

// A stored row in the new column list, given for each new column the old
// position it came from (none: a new column). Positions the row never held
// are left off at the end, where readers take them as NULL; values beyond
// the old column list (left in rows by a DROP of the last column before
// rows were rewritten) are never carried over into a new column.
Row realigned(const Row& stored, const std::vector<std::optional<std::size_t>>& source) {
  std::size_t length = 0;
  for (std::size_t j = 0; j < source.size(); ++j)
    if (source[j] && *source[j] < stored.size()) length = j + 1;
  Row next;
  next.reserve(length);
  for (std::size_t j = 0; j < length; ++j)
    next.push_back(source[j] && *source[j] < stored.size() ? stored[*source[j]] : Value());
  return next;
}

// Brings every stored row of `table` to the column list of `after`; rows
// already in that form are left alone.
Status rewrite_rows(const Executor& ex, const TableSchema& after,
                    const std::vector<std::optional<std::size_t>>& source, txn::TxnHandle& txn) {
  const RowStore store = RowStore::of(ex);
  MARLIX_ASSIGN_OR_RETURN(rows, store.sequential_scan_raw(after.name));
  std::optional<storage::PageId> last = ex.catalog()->get_last_page(after.name);
  for (const ScannedRow& r : rows) {
    MARLIX_TRY(note_work());
    const Row next = realigned(r.values, source);
    const std::vector<uint8_t> old_bytes = catalog::serialize_row(r.values);
    const std::vector<uint8_t> new_bytes = catalog::serialize_row(next);
    if (old_bytes == new_bytes) continue;
    MARLIX_ASSIGN_OR_RETURN(
        at, store.replace_row(after.name, r.location, old_bytes, new_bytes, txn, last));
    // Key values are unchanged; only a moved row's entries move.
    MARLIX_TRY(store.maintain_indexes_on_update(after, next, next, r.location, at));
  }
  return {};
}

// For each column of `after`, its position in `before` (matched by name in
// order, so a re-added column of an old name takes that column's values).
std::vector<std::optional<std::size_t>> column_sources(const TableSchema& before,
                                                       const TableSchema& after) {
  std::vector<std::optional<std::size_t>> out;
  std::vector<bool> used(before.columns.size(), false);
  for (const auto& col : after.columns) {
    std::optional<std::size_t> from;
    for (std::size_t i = 0; i < before.columns.size(); ++i) {
      if (!used[i] && catalog::ascii_iequals(before.columns[i].name, col.name)) {
        from = i;
        used[i] = true;
        break;
      }
    }
    out.push_back(from);
  }
  return out;
}

}  // namespace

Result<ResultSet> exec_create_table(Executor& ex, const sql::CreateTableStmt& stmt,
                                    txn::TxnHandle& txn) {
  MARLIX_ASSIGN_OR_RETURN(before, before_image(ex));
  // An existing table stays exactly as it is, its CHECKs included.
  if (stmt.if_not_exists && ex.catalog()->get_table(stmt.name)) return logged(ex, txn, before);

  // CHECK texts first: one that cannot be stored refuses the statement
  // before the table exists.
  std::vector<std::optional<std::string>> column_checks;
  bool any_column_check = false;
  for (const auto& def : stmt.columns) {
    MARLIX_ASSIGN_OR_RETURN(text, column_check_text(def));
    any_column_check = any_column_check || text.has_value();
    column_checks.push_back(std::move(text));
  }
  std::vector<catalog::TableCheck> table_checks;
  for (const auto& c : stmt.constraints) {
    const auto* check = std::get_if<sql::TableConstraint::Check>(&c.node);
    if (!check) continue;
    auto text = sql::expr_to_sql(check->expr);
    if (!text.ok())
      return err("CHECK constraint " + q(check->name.value_or("unnamed")) +
                 " cannot be stored: " + text.error());
    table_checks.push_back({check->name, std::move(text).value()});
  }

  std::vector<std::optional<Value>> defaults;
  for (const auto& def : stmt.columns) defaults.push_back(eval_default(def));
  MARLIX_TRY(ex.catalog()->create_table(stmt, defaults));
  if (any_column_check || !table_checks.empty())
    MARLIX_TRY(
        ex.catalog()->set_check_constraints(stmt.name, column_checks, std::move(table_checks)));
  return logged(ex, txn, before);
}

Result<ResultSet> exec_drop_table(Executor& ex, const sql::Statement::DropTable& stmt,
                                  txn::TxnHandle& txn) {
  MARLIX_ASSIGN_OR_RETURN(before, before_image(ex));
  const std::string name = stored_name(ex, stmt.name);
  MARLIX_TRY(enforce_no_referencing_foreign_keys(ex, name));
  MARLIX_TRY(ex.catalog()->drop_table(name, stmt.if_exists));
  return logged(ex, txn, before);
}

Result<ResultSet> exec_truncate(Executor& ex, const sql::Statement::Truncate& stmt,
                                txn::TxnHandle& txn) {
  MARLIX_ASSIGN_OR_RETURN(before, before_image(ex));
  const std::string name = stored_name(ex, stmt.table);
  MARLIX_TRY(enforce_no_referencing_foreign_keys(ex, name));
  const std::vector<catalog::IndexInfo> indexes = ex.catalog()->get_indexes(name);
  MARLIX_TRY(ex.catalog()->truncate_table(name));
  // The rows are only unlinked; the index definitions stay, over empty trees.
  for (catalog::IndexInfo idx : indexes) {
    MARLIX_ASSIGN_OR_RETURN(tree, storage::BTree::create(ex.pool()));
    idx.root_page_id = tree.root_page_id();
    idx.float_free = idx.int_or_null = idx.null_free = true;  // the table is empty now
    MARLIX_TRY(ex.catalog()->add_index(name, std::move(idx)));
  }
  return logged(ex, txn, before);
}

Result<ResultSet> exec_create_index(Executor& ex, const sql::Statement::CreateIndex& stmt,
                                    txn::TxnHandle& txn) {
  MARLIX_ASSIGN_OR_RETURN(before, before_image(ex));
  std::optional<TableSchema> table = ex.resolve_table(stmt.table);
  if (!table) return err("table " + q(stmt.table) + " does not exist");
  if (stmt.if_not_exists) {
    for (const auto& idx : table->indexes)
      if (catalog::ascii_iequals(idx.name, stmt.index_name)) return logged(ex, txn, before);
  }
  std::optional<std::size_t> col = table->col_index(stmt.column);
  if (!col) return err("column " + q(stmt.column) + " not found on " + q(stmt.table));

  MARLIX_ASSIGN_OR_RETURN(rows, RowStore::of(ex).sequential_scan_raw(table->name));
  // Every key is checked before the tree takes a page: a refused index
  // leaves no pages behind.
  for (const ScannedRow& r : rows)
    if (!index_key(r.values, *col))
      return err("column " + q(stmt.column) + " must be an integer type to create an index");
  MARLIX_ASSIGN_OR_RETURN(tree, storage::BTree::create(ex.pool()));
  for (const ScannedRow& r : rows)
    MARLIX_TRY(tree.insert(*index_key(r.values, *col), r.location.page_id, r.location.slot));
  // Every value is an Int.
  catalog::IndexInfo index{stmt.index_name, stmt.column, tree.root_page_id(), stmt.unique};
  index.float_free = index.int_or_null = index.null_free = true;
  MARLIX_TRY(ex.catalog()->add_index(table->name, std::move(index)));
  return logged(ex, txn, before);
}

Result<ResultSet> exec_drop_index(Executor& ex, const sql::Statement::DropIndex& stmt,
                                  txn::TxnHandle& txn) {
  MARLIX_ASSIGN_OR_RETURN(before, before_image(ex));
  const std::string name = stored_name(ex, stmt.table);
  MARLIX_TRY(ex.catalog()->drop_index(name, stmt.index_name, stmt.if_exists));
  return logged(ex, txn, before);
}

Result<ResultSet> exec_alter_table(Executor& ex, const sql::Statement::AlterTable& stmt,
                                   txn::TxnHandle& txn) {
  MARLIX_ASSIGN_OR_RETURN(before, before_image(ex));
  const std::string name = stored_name(ex, stmt.table);
  const std::optional<TableSchema> old_schema = ex.catalog()->get_table(name);

  auto add_column = [&](const sql::ColumnDef& def) -> Status {
    MARLIX_ASSIGN_OR_RETURN(check, column_check_text(def));
    return ex.catalog()->add_column(name, column_info(def, std::move(check)));
  };

  bool columns_changed = true;
  if (const auto* add = std::get_if<sql::AlterTableAction::AddColumn>(&stmt.action.node)) {
    MARLIX_TRY(add_column(add->column));
  } else if (const auto* drop = std::get_if<sql::AlterTableAction::DropColumn>(&stmt.action.node)) {
    MARLIX_TRY(ex.catalog()->drop_column(name, drop->column));
  } else if (const auto* alter =
                 std::get_if<sql::AlterTableAction::AlterColumn>(&stmt.action.node)) {
    // Everything that can refuse the new definition is checked before the
    // old column is dropped, so a refusal changes nothing.
    MARLIX_ASSIGN_OR_RETURN(check, column_check_text(alter->column));
    ColumnInfo info = column_info(alter->column, std::move(check));
    MARLIX_TRY(catalog::check_storable_default(info));
    (void)ex.catalog()->drop_column(name, alter->column.name);  // a missing column is no error
    MARLIX_TRY(ex.catalog()->add_column(name, std::move(info)));
  } else {
    columns_changed = false;  // ADD and DROP CONSTRAINT change nothing
  }

  if (columns_changed && old_schema) {
    std::optional<TableSchema> new_schema = ex.catalog()->get_table(name);
    // Every change reads the rows, an ADD at the end too: a row may still
    // hold values of a column dropped from the end, which must not come
    // back under the added column's name.
    if (new_schema)
      MARLIX_TRY(rewrite_rows(ex, *new_schema, column_sources(*old_schema, *new_schema), txn));
  }
  return logged(ex, txn, before);
}

}  // namespace marlix::executor
