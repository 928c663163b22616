// INSERT, UPDATE and DELETE: the row-changing statements (MERGE runs INSERT
// with statements it builds, and shares the row writes of UPDATE and DELETE,
// row_write.h). Each resolves the table, works out its rows,
// checks CHECK and foreign-key rules, changes the heap with one log record
// per row change, keeps the integer indexes current and reports the number of
// rows inserted, changed or deleted.
//
// Guarantees:
// - An INSERT produces all of its rows before it stores the first one, and a
//   row whose value count differs from its column list (or from the table's
//   width without a list) fails the statement: values are never dropped or
//   padded silently.
// - UPDATE and DELETE visit the rows of a full read, in its order, read
//   before the first change (a moved row is not visited again); through an
//   index when the WHERE pins an indexed column (keyed_read.h). The read is
//   streamed and keeps only the rows the WHERE holds for; when the WHERE
//   fails on a row, the rows before it are changed and then the statement
//   fails with that error, as if each row were tested just before its change.
// - UPDATE and DELETE write each row through RowWriter (row_write.h): its
//   checks in its order, the logged page change, then the index upkeep;
//   the foreign keys that refer to the table are looked up once per
//   statement. An INSERT's rows pass the same CHECK and foreign-key checks.
// - Every page change is logged in the same step (see RowStore), and index
//   upkeep follows the logged change.
// On failure the rows changed before it stay changed in the caller's
// transaction, whose rollback undoes them. The caller holds the database's
// writer lock for the whole statement.
#pragma once

#include "common/result.h"
#include "executor/result_set.h"
#include "sql/ast.h"
#include "txn/txn_handle.h"

namespace marlix::executor {

class Executor;

Result<ResultSet> exec_insert(Executor& ex, const sql::InsertStmt& stmt, txn::TxnHandle& txn);
Result<ResultSet> exec_update(Executor& ex, const sql::UpdateStmt& stmt, txn::TxnHandle& txn);
Result<ResultSet> exec_delete(Executor& ex, const sql::DeleteStmt& stmt, txn::TxnHandle& txn);

}  // namespace marlix::executor
