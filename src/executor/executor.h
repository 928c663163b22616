// Executor: runs one parsed statement against one open database inside a
// transaction its caller owns, and gives a ResultSet or an error text.
//
// The handle holds four shared references (catalog, buffer pool, log,
// transaction manager) taken from the open database and keeps no state of its
// own; several handles on one database may exist at once. It never begins,
// commits or aborts the caller's transaction and never restores the catalog:
// undoing a failed statement is the caller's transaction handling. It holds
// no lock across the steps of a statement.
//
// It is also the SubqueryRunner of the evaluator: eval_ctx(expr, row, executor)
// runs every subquery in a transaction of its own, begun and aborted here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/schema.h"
#include "common/result.h"
#include "executor/eval_context.h"
#include "executor/result_set.h"
#include "sql/ast.h"
#include "storage/buffer_pool.h"
#include "txn/transaction_manager.h"
#include "txn/txn_handle.h"
#include "wal/wal_manager.h"

namespace marlix::executor {

class Executor : public SubqueryRunner {
 public:
  Executor(std::shared_ptr<catalog::Catalog> catalog, std::shared_ptr<storage::BufferPool> pool,
           std::shared_ptr<wal::WalManager> wal,
           std::shared_ptr<txn::TransactionManager> txn_manager);

  // Runs `stmt` within `txn` (whose last LSN advances with every record the
  // statement logs). Statements that the server engine carries out itself
  // (variables, control flow, USE, transaction control) have no effect here.
  Result<ResultSet> execute(sql::Statement stmt, txn::TxnHandle& txn);

  // The schema of a table named as written: the name itself, then, for a
  // name without '.', "dbo.<name>". A copy; none when neither exists.
  std::optional<catalog::TableSchema> resolve_table(std::string_view name) const;
  // The same, shared with the other readers of the catalog (no copy).
  std::shared_ptr<const catalog::TableSchema> shared_table(std::string_view name) const;

  // Appends one catalog record to `txn`: `before` (a snapshot encoded before a
  // schema change) and the catalog as it is now.
  Status log_catalog_change(txn::TxnHandle& txn, const std::vector<uint8_t>& before);

  // Runs a SELECT by itself in a transaction of its own (begun, then aborted
  // whatever the outcome); its rows without headers, or its error.
  Result<std::vector<catalog::Row>> eval_subquery(const sql::SelectStmt& query) const;
  Result<std::vector<catalog::Row>> run_subquery(const sql::SelectStmt& query) const override {
    return eval_subquery(query);
  }

  // SELECT execution, also used by INSERT ... SELECT.
  Result<ResultSet> exec_select(const sql::SelectStmt& stmt) const;

  // Builds every index anew from the heap: after a database opens and after
  // a rollback (the caller keeps every other statement off the database then).
  // The pages of the old trees, those under the catalog's roots and under
  // `old_roots` (per table key), and at opening the orphan index pages
  // below `file_pages`, are taken back (RowStore::rebuild_indexes).
  Status rebuild_indexes(
      const std::unordered_map<std::string, std::vector<uint32_t>>& old_roots = {},
      uint32_t file_pages = 0) const;
  // The integrity report: "scope", "status", "detail". Never fails.
  ResultSet check_integrity() const;

  const std::shared_ptr<catalog::Catalog>& catalog() const { return catalog_; }
  const std::shared_ptr<storage::BufferPool>& pool() const { return pool_; }
  const std::shared_ptr<wal::WalManager>& wal() const { return wal_; }
  const std::shared_ptr<txn::TransactionManager>& txn_manager() const { return txn_manager_; }

 private:
  std::shared_ptr<catalog::Catalog> catalog_;
  std::shared_ptr<storage::BufferPool> pool_;
  std::shared_ptr<wal::WalManager> wal_;
  std::shared_ptr<txn::TransactionManager> txn_manager_;
};

// The whole catalog as the compact JSON array of its table schemas, as bytes.
Result<std::vector<uint8_t>> encode_catalog_snapshot(const catalog::Catalog& catalog);

// The value a column's DEFAULT expression stores: evaluated once, with no
// columns and no row. None without DEFAULT. A DEFAULT that fails to evaluate
// is an error of the statement: "invalid DEFAULT for column '{}': {}".
Result<std::optional<catalog::Value>> column_default_value(const sql::ColumnDef& column);

}  // namespace marlix::executor
