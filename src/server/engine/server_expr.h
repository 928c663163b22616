// The server's own evaluation of scalar expressions: without a row, but with
// the batch's variables, the current database and the engine. It answers the
// session functions (database and object ids, user and schema names, CONCAT,
// DATEDIFF, EXISTS subqueries) itself and hands every other function and
// expression kind to the executor's evaluator, with the variables it reads
// already put in as literals. Evaluation only reads the variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/row_codec.h"
#include "catalog/value.h"
#include "common/memory_charge.h"
#include "common/result.h"
#include "server/engine/database_state.h"
#include "sql/ast.h"

namespace marlix::server {

class ServerEngine;

// A batch's variables: lower-cased name (without "@") to value.
using Variables = std::unordered_map<std::string, catalog::Value>;

// Everything an evaluation reads besides the expression.
struct ServerEvalContext {
  const DatabaseState& db;
  const ServerEngine& engine;
  std::string_view current_database;
  const Variables& variables;
};

Result<catalog::Value> eval_server_expr(const sql::Expr& e, const ServerEvalContext& ctx);
Result<catalog::Value> eval_server_function(const std::string& name,
                                            const std::vector<sql::Expr>& args,
                                            const ServerEvalContext& ctx);

// Runs `query` in a transaction of its own (begun, then aborted whatever the
// outcome) and gives its rows without headers.
Result<std::vector<catalog::Row>> execute_condition_subquery(const sql::SelectStmt& query,
                                                             const DatabaseState& db);

// A date and time without zone, as whole seconds from 1970-01-01 00:00:00.
// Reads "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" (midnight) and nothing else;
// otherwise "invalid date/time '{}'".
Result<int64_t> parse_datetime_for_diff(std::string_view text);

// A table found by the default-schema lookup that has at least one column.
bool table_exists(const catalog::Catalog& catalog, std::string_view name);
// That table has a column of this name (ASCII case ignored).
bool column_exists(const catalog::Catalog& catalog, std::string_view table,
                   std::string_view column);

// The id of a database or object name: h = 17, then h = h * 31 + byte for
// every byte (wrapping), and its absolute value.
int64_t name_hash(std::string_view name);

// The truth of a value: NULL false; numbers when not zero (NaN true); text
// and bytes when not empty; a boolean itself.
bool value_truth(const catalog::Value& v);

// The literal that stands for a value in a syntax tree; bytes become text
// (invalid UTF-8 replaced).
sql::Expr value_literal(const catalog::Value& v);

// Replaces every variable of `e`, subqueries included, by the literal of its
// current value (NULL when the batch has none). Each copy counts as work
// for the thread's stop scope (a unit per kTextBytesPerWork bytes): once it
// says stop, no more is copied and the bind fails with its reason. With
// `charge`, the copies are also counted there, against the server's memory
// limit, as they are made: past the limit no more is copied and the bind
// fails with the limit's error.
Status bind_variables(sql::Expr& e, const Variables& vars, MemoryCharge* charge = nullptr);
// The same over every expression of a query, and its TOP/LIMIT/OFFSET/FETCH
// counts written as variables, which must hold non-negative integers.
Status bind_variables(sql::SelectStmt& q, const Variables& vars, MemoryCharge* charge = nullptr);
// The same over the expressions of a data change, a query or PRINT, before
// the statement goes to the executor (which reads no variables itself).
Status bind_variables(sql::Statement& st, const Variables& vars, MemoryCharge* charge = nullptr);

}  // namespace marlix::server
