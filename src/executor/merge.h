// MERGE: pairs every source row with the target rows its ON condition
// accepts and turns each decision into an UPDATE, DELETE or INSERT on the
// target in the caller's transaction: an UPDATE or DELETE through the row
// writes of those statements (row_write.h), an INSERT as an INSERT
// statement (dml.h). It logs nothing of its own.
//
// Guarantees:
// - Every change is decided before the first one is made: every ON test
//   sees the target as it was when the statement started. The source is
//   read once, a page at a time (nothing changes while it is read, so a
//   source that is the target itself streams too).
// - Each source row reads only the target rows its ON may hold for: through
//   the target's index when ON pins an indexed column with source values
//   and can never fail (access/keyed_probe.h), else the whole target,
//   streamed. Either way every pair ON holds for is found, in the order a
//   full read gives, and the statement holds the changes it decided, never
//   the target.
// - A WHEN MATCHED change is made to the one row it was decided for, found
//   where the read saw it (or where an earlier change of the statement
//   moved it), never by a new read of the target: rows that share its
//   primary key are not touched. It addresses that row by the primary key
//   it was read with: once an earlier change of the statement deleted the
//   row or gave it another key, the change is not made and counts nothing.
//   WHEN MATCHED actions still need a target with a primary key, and a row
//   whose key holds a NULL is matched but left unchanged. Values are
//   decided on the rows as read, never re-evaluated against the changed
//   table, and must have literal forms. The row gets the checks (CHECK,
//   foreign keys both ways), errors and index upkeep of UPDATE and DELETE.
// - A column that ON or a WHEN clause names (its condition, its values, the
//   columns it writes) and the tables lack fails the statement before the
//   source is read, with the error a row meeting it would give: whatever
//   the rows, also when none is read or matched.
// - rows_affected counts the rows inserted, changed and deleted.
// On failure the changes made before it stay done in the caller's
// transaction: a failure while deciding (an evaluation error, the memory
// limit's refusal of a change kept) comes after the changes decided before
// it are made, as if each change were made right after its decision. The
// caller holds the database's writer lock for the whole statement, as for
// the other data changes.
#pragma once

#include <optional>

#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "catalog/value.h"
#include "common/result.h"
#include "executor/eval_context.h"
#include "executor/result_set.h"
#include "sql/ast.h"
#include "txn/txn_handle.h"

namespace marlix::executor {

class Executor;

Result<ResultSet> exec_merge(Executor& ex, const sql::MergeStmt& stmt, txn::TxnHandle& txn);

// The WHERE condition that selects `row` of `target` by its primary key:
// key = literal for each key column, joined left-deep with AND.
Result<sql::Expr> primary_key_predicate(const catalog::TableSchema& target,
                                        const catalog::Row& row);

// A literal of the value's kind; Bytes has no literal form and fails.
Result<sql::Expr> value_to_literal_expr(const catalog::Value& v);

// Whether a WHEN clause's optional AND condition holds for the row (no
// condition holds; NULL does not).
Result<bool> merge_clause_condition_matches(const std::optional<sql::Expr>& condition,
                                            const RowContext& row);

}  // namespace marlix::executor
