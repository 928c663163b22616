// Table definition statements: CREATE and DROP TABLE, TRUNCATE TABLE, CREATE
// and DROP INDEX, ALTER TABLE. Each is one catalog change inside the caller's
// transaction, recorded by one catalog record (before and after images).
//
// Guarantees:
// - Every stored CHECK text reads back as the expression written; one that
//   cannot be stored (subquery, EXISTS, variable, window) is refused before
//   anything changes.
// - CREATE TABLE / CREATE INDEX IF NOT EXISTS on an existing object change
//   nothing and build nothing.
// - TRUNCATE keeps the table's index definitions, each with a fresh empty tree.
// - ALTER TABLE ADD, DROP and ALTER COLUMN rewrite the stored rows to the new
//   column list inside the statement's transaction (logged, indexes kept
//   current), so a stored value is never read under another column's name:
//   a dropped column's values leave every row, the last column's included,
//   and an ADD clears what rows written before that rule still carry. Rows
//   may hold fewer values than columns; the missing trailing ones are NULL.
// The caller holds the database's writer lock for the whole statement.
#pragma once

#include "common/result.h"
#include "executor/result_set.h"
#include "sql/ast.h"
#include "txn/txn_handle.h"

namespace marlix::executor {

class Executor;

Result<ResultSet> exec_create_table(Executor& ex, const sql::CreateTableStmt& stmt,
                                    txn::TxnHandle& txn);
Result<ResultSet> exec_drop_table(Executor& ex, const sql::Statement::DropTable& stmt,
                                  txn::TxnHandle& txn);
Result<ResultSet> exec_truncate(Executor& ex, const sql::Statement::Truncate& stmt,
                                txn::TxnHandle& txn);
Result<ResultSet> exec_create_index(Executor& ex, const sql::Statement::CreateIndex& stmt,
                                    txn::TxnHandle& txn);
Result<ResultSet> exec_drop_index(Executor& ex, const sql::Statement::DropIndex& stmt,
                                  txn::TxnHandle& txn);
Result<ResultSet> exec_alter_table(Executor& ex, const sql::Statement::AlterTable& stmt,
                                   txn::TxnHandle& txn);

}  // namespace marlix::executor
