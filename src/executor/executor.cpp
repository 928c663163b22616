// Statement dispatch and the statements answered here directly: CREATE and
// DROP DATABASE, PRINT, EXECUTE, the login statements and the statements the
// server engine carries out itself. Every other arm belongs to its own file.
#include "executor/executor.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "catalog/schema_json.h"
#include "common/allocation_account.h"
#include "common/memory_limit.h"
#include "common/overloaded.h"
#include "common/private_files.h"
#include "common/quoted.h"
#include "executor/constraints.h"
#include "executor/database_dir.h"
#include "executor/ddl.h"
#include "executor/dml.h"
#include "executor/eval.h"
#include "executor/merge.h"
#include "executor/row_store.h"
#include "executor/statement_stop.h"
#include "sql/statement_kinds.h"

namespace marlix::executor {

namespace fs = std::filesystem;
using catalog::Value;
using sql::Statement;

namespace {

bool entry_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

Result<ResultSet> create_database(const Statement::CreateDatabase& s) {
  MARLIX_TRY(validate_database_name(s.name));
  MARLIX_ASSIGN_OR_RETURN(dir, database_data_dir(s.name));
  if (entry_exists(dir)) {
    if (s.if_not_exists) return ResultSet{};
    return err("database " + single_quoted(s.name) + " already exists");
  }
  std::error_code ec = create_private_directories(fs::path(dir).parent_path());  // the data root
  if (!ec) ec = create_private_directories(dir);
  if (ec) return err(Error::io(ec, "failed to create database " + single_quoted(s.name) + ": "));
  return ResultSet{{}, {}, 1};
}

Result<ResultSet> drop_database(const Statement::DropDatabase& s) {
  MARLIX_TRY(validate_database_name(s.name));
  MARLIX_ASSIGN_OR_RETURN(dir, database_data_dir(s.name));
  if (!entry_exists(dir)) {
    if (s.if_exists) return ResultSet{};
    return err("database " + single_quoted(s.name) + " does not exist");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);  // a symbolic link is removed, not followed
  if (ec) return err("failed to drop database " + single_quoted(s.name) + ": " + ec.message());
  return ResultSet{{}, {}, 1};
}

Result<ResultSet> print(const Statement::Print& s) {
  MARLIX_ASSIGN_OR_RETURN(v, eval_expr(s.expr, RowContext::empty()));
  ResultSet rs;
  rs.columns = {"output"};
  rs.rows.push_back({std::move(v)});
  return rs;
}

Result<ResultSet> refuse_login() {
  return err("server logins can only be managed through the MarlixSQL server");
}

}  // namespace

Executor::Executor(std::shared_ptr<catalog::Catalog> catalog,
                   std::shared_ptr<storage::BufferPool> pool, std::shared_ptr<wal::WalManager> wal,
                   std::shared_ptr<txn::TransactionManager> txn_manager)
    : catalog_(std::move(catalog)),
      pool_(std::move(pool)),
      wal_(std::move(wal)),
      txn_manager_(std::move(txn_manager)) {}

Result<ResultSet> Executor::execute(Statement stmt, txn::TxnHandle& txn) {
  // Held for the whole statement, so the log order of its changes, the page
  // chain it appends to and the catalog it reads stay its own.
  std::unique_lock<std::mutex> writer(catalog_->writer_mutex(), std::defer_lock);
  // Statements that change rows or the catalog run one at a time per database.
  if (sql::kind_info(stmt).changes_tables) writer.lock();
  Result<ResultSet> result = stmt.visit(Overloaded{
      [&](const Statement::Select& s) { return exec_select(s); },
      [&](const Statement::Insert& s) { return exec_insert(*this, s, txn); },
      [&](const Statement::Update& s) { return exec_update(*this, s, txn); },
      [&](const Statement::Delete& s) { return exec_delete(*this, s, txn); },
      [&](const Statement::Merge& s) { return exec_merge(*this, s, txn); },
      [](const Statement::CreateDatabase& s) { return create_database(s); },
      [](const Statement::DropDatabase& s) { return drop_database(s); },
      [](const Statement::CreateLogin&) { return refuse_login(); },
      [](const Statement::DropLogin&) { return refuse_login(); },
      [](const Statement::AlterLogin&) { return refuse_login(); },
      [&](const Statement::CreateTable& s) { return exec_create_table(*this, s, txn); },
      [&](const Statement::DropTable& s) { return exec_drop_table(*this, s, txn); },
      [&](const Statement::CreateIndex& s) { return exec_create_index(*this, s, txn); },
      [&](const Statement::DropIndex& s) { return exec_drop_index(*this, s, txn); },
      [&](const Statement::AlterTable& s) { return exec_alter_table(*this, s, txn); },
      [&](const Statement::Truncate& s) { return exec_truncate(*this, s, txn); },
      [](const Statement::Execute& s) -> Result<ResultSet> {
        return err("stored procedure " + single_quoted(s.procedure) + " is not defined");
      },
      [](const Statement::Print& s) { return print(s); },
      // Carried out by the server engine: variables, control flow,
      // database switching and transaction control.
      [](const Statement::Declare&) -> Result<ResultSet> { return ResultSet{}; },
      [](const Statement::SetVar&) -> Result<ResultSet> { return ResultSet{}; },
      [](const Statement::If&) -> Result<ResultSet> { return ResultSet{}; },
      [](const Statement::Block&) -> Result<ResultSet> { return ResultSet{}; },
      [](const Statement::Use&) -> Result<ResultSet> { return ResultSet{}; },
      [](const Statement::BeginTransaction&) -> Result<ResultSet> { return ResultSet{}; },
      [](const Statement::Commit&) -> Result<ResultSet> { return ResultSet{}; },
      [](const Statement::Rollback&) -> Result<ResultSet> { return ResultSet{}; },
      [](const Statement::Savepoint&) -> Result<ResultSet> { return ResultSet{}; },
      [](const Statement::Empty&) -> Result<ResultSet> { return ResultSet{}; },
  });
  // A loop that cannot fail (a sort) ends early once told to stop; the
  // statement then fails as if the loop had.
  if (result.ok()) {
    if (auto why = stop_reason()) result = err(*why);
  }
  // A failed statement holds no rows any more: a refusal of the memory limit
  // gives what it freed back to the system.
  if (!result.ok()) return_memory_after_refusal();
  return result;
}

std::optional<catalog::TableSchema> Executor::resolve_table(std::string_view name) const {
  if (auto t = catalog_->get_table(name)) return t;
  if (name.find('.') == std::string_view::npos) {
    return catalog_->get_table("dbo." + std::string(name));
  }
  return std::nullopt;
}

std::shared_ptr<const catalog::TableSchema> Executor::shared_table(std::string_view name) const {
  if (auto t = catalog_->shared_table(name)) return t;
  if (name.find('.') == std::string_view::npos) {
    return catalog_->shared_table("dbo." + std::string(name));
  }
  return nullptr;
}

Status Executor::log_catalog_change(txn::TxnHandle& txn, const std::vector<uint8_t>& before) {
  MARLIX_ASSIGN_OR_RETURN(after, encode_catalog_snapshot(*catalog_));
  // The record holds both images once more: room for it first, so that a
  // change past the memory limit fails before anything is logged.
  MARLIX_TRY(make_room_for(before.size() + after.size()));
  MARLIX_TRY(check_stop());
  MARLIX_TRY(txn_manager_->log_catalog(txn, before, after));
  return {};
}

Status Executor::rebuild_indexes(
    const std::unordered_map<std::string, std::vector<uint32_t>>& old_roots,
    uint32_t file_pages) const {
  return RowStore::of(*this).rebuild_indexes(old_roots, file_pages);
}

ResultSet Executor::check_integrity() const { return executor::check_integrity(*this); }

Result<std::vector<catalog::Row>> Executor::eval_subquery(const sql::SelectStmt& query) const {
  MARLIX_ASSIGN_OR_RETURN(handle, txn_manager_->begin());
  Result<ResultSet> result = exec_select(query);
  (void)txn_manager_->abort(handle.txn_id, handle.last_lsn);  // its error is of no use here
  if (!result.ok()) return err(std::move(result).error());
  return std::move(result).value().rows;
}

Result<std::vector<uint8_t>> encode_catalog_snapshot(const catalog::Catalog& catalog) {
  // A large catalog makes large copies (its schemas, their text, the
  // bytes): each counts to the request, and a request past its memory stops
  // between them, before anything is logged or saved.
  std::string doc;
  {
    const std::vector<catalog::TableSchema> schemas = catalog.snapshot();
    MARLIX_TRY(check_stop());
    doc = catalog::serialize_schemas_compact(schemas);
  }
  MARLIX_TRY(check_stop());
  MARLIX_TRY(make_room_for(doc.size()));
  std::vector<uint8_t> bytes(doc.begin(), doc.end());
  doc = std::string();
  MARLIX_TRY(check_stop());
  return bytes;
}

Result<std::optional<Value>> column_default_value(const sql::ColumnDef& column) {
  if (!column.default_expr) return std::optional<Value>();
  auto v = eval_expr(*column.default_expr, RowContext::empty());
  if (!v.ok()) {
    return err("invalid DEFAULT for column " + single_quoted(column.name) + ": " +
               std::move(v).error());
  }
  return std::optional<Value>(std::move(v).value());
}

}  // namespace marlix::executor
