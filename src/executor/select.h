// SELECT execution. A query runs in stages: common table expressions, the
// FROM source, joins, the WHERE filter (or an index range read in its
// place), then either the plain path
// (projection with window functions, DISTINCT, ORDER BY, OFFSET/TOP/FETCH)
// or the grouped path (groups, aggregates, HAVING, DISTINCT, ORDER BY,
// OFFSET/TOP/FETCH), and finally the chain of set operations, applied left
// to right, with ORDER BY, OFFSET and FETCH of the chain applied to the
// combined rows. A block whose shape allows it streams: its FROM rows go
// through the joins and the WHERE into the projection or their groups one at
// a time, so it holds what the result needs, not the table. Otherwise the
// stages run over whole lists of rows held in memory. Both give the same rows
// and the same errors, and either way a block runs once, also when it fails.
//
// Names: every column reference is bound before any row is read (scope.h),
// so a name that no table of the query has fails the statement even over
// empty tables, and a subquery sees the columns of the row it runs for. The
// subqueries a WHERE or ON runs are bound once more before the statement
// reads a row (name_check.h), so that their name errors too fail it whatever
// rows reach them, on every path.
// Errors: an evaluation error in WHERE, ON or HAVING counts as false, in an
// ORDER BY, GROUP BY or window key as NULL, in an aggregate argument drops
// the value; one in the select list ends the statement. A stop or the
// memory limit's refusal ends it wherever it comes (must_end).
// A SELECT writes nothing; each subquery evaluation runs in a transaction of
// its own that is begun and aborted (and, having logged nothing, leaves no
// trace in the log).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/row_codec.h"
#include "common/memory_charge.h"
#include "common/result.h"
#include "executor/row_frame.h"
#include "executor/scope.h"
#include "executor/select_database.h"
#include "sql/ast.h"

namespace marlix::executor {

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<catalog::Row> rows;
  MemoryCharge memory{};  // what `rows` hold of the server's memory limit
};

// The common table expressions a query sees: those of its own WITH, then
// those of the statements it is nested in. Names compare lower-cased.
class CteTable {
 public:
  explicit CteTable(const CteTable* parent) : parent_(parent) {}
  void put(std::string_view name, QueryResult result);
  const QueryResult* find(std::string_view name) const;

 private:
  const CteTable* parent_;
  std::unordered_map<std::string, std::shared_ptr<const QueryResult>> map_;
};

// Where a query runs: the common table expressions it sees and, for a
// subquery, the scope and row of the query that runs it.
struct QueryEnv {
  const CteTable* ctes = nullptr;
  const Scope* outer_scope = nullptr;
  const OuterRow* outer_row = nullptr;
  int depth = 0;
  // Only whether the query gives a row matters (EXISTS): its first row ends
  // the read.
  bool first_row_only = false;
  // Set when a block of the query reads a column of an enclosing query.
  bool* reads_outer = nullptr;
};

class SelectRunner {
 public:
  explicit SelectRunner(const SelectDatabase& db) : db_(db) {}

  // Runs a whole statement: its WITH, its query blocks and set operations.
  Result<QueryResult> run(const sql::SelectStmt& stmt, const QueryEnv& env) const;

  // A subquery for the evaluator: its rows (headers dropped), run in a
  // transaction of its own that is aborted afterwards.
  Result<std::vector<catalog::Row>> run_subquery(const sql::SelectStmt& stmt,
                                                 const QueryEnv& env) const;

  const SelectDatabase& db() const { return db_; }

  // Whether query blocks may stream (the default); off, every block runs in
  // stages over whole lists of rows. Both give the same result, which is
  // what tests compare.
  void allow_streaming(bool on) { streaming_ = on; }
  bool streaming() const { return streaming_; }

  // Name errors (an unknown or ambiguous column, a missing table) and the
  // memory limit's refusal, of any query of the statement, subqueries
  // included, end the statement: they
  // are recorded here when they pass through `r`, and the stages that count
  // evaluation errors as false (WHERE, ON) check for one after each row.
  template <class T>
  Result<T> note_name_error(Result<T> r) const {
    if (!r.ok() && !name_error_) name_error_ = r.error();
    return r;
  }
  const std::optional<Error>& name_error() const { return name_error_; }

  // Whether `query` gives a row, for an EXISTS of a row of an enclosing
  // query: one that reads no column of an enclosing query runs once per
  // statement, its answer kept for every later row.
  Result<bool> exists(const sql::SelectStmt& query, const QueryEnv& env) const;

 private:
  const SelectDatabase& db_;
  bool streaming_ = true;
  mutable std::optional<Error> name_error_;
  mutable std::unordered_map<const sql::SelectStmt*, bool> exists_once_;

 public:
  // The rows an EXISTS probe's index read gives when its ranges do not
  // depend on the enclosing row: read once per statement, kept (and
  // charged) for every later run of the same query block.
  struct ProbeRows {
    std::size_t column = 0;  // the index's column
    std::vector<catalog::Row> rows;
    MemoryCharge memory;
    // Another pinned column, and the rows holding each Int key there.
    std::optional<std::size_t> by_column;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> at_key;
  };
  const ProbeRows* probe_rows(const sql::SelectStmt* block) const {
    auto it = probe_rows_.find(block);
    return it == probe_rows_.end() ? nullptr : &it->second;
  }
  void keep_probe_rows(const sql::SelectStmt* block, ProbeRows rows) const {
    probe_rows_.emplace(block, std::move(rows));
  }

 private:
  mutable std::unordered_map<const sql::SelectStmt*, ProbeRows> probe_rows_;
};

// Runs a top-level SELECT.
Result<QueryResult> exec_select(const SelectDatabase& db, const sql::SelectStmt& stmt);

// Runs a SELECT by itself as a subquery: its rows, in a transaction of its own.
Result<std::vector<catalog::Row>> eval_subquery(const SelectDatabase& db,
                                                const sql::SelectStmt& stmt);

}  // namespace marlix::executor
