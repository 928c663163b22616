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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/row_codec.h"
#include "common/memory_charge.h"
#include "common/result.h"
#include "executor/row_frame.h"
#include "executor/scope.h"
#include "executor/select_database.h"
#include "sql/ast.h"

namespace marlix::executor {

class ExistsProbe;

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
  // For a subquery: the bound expression whose copy of it runs
  // (SelectRunner::Binding); 0 for the statement itself.
  std::uint64_t binding = 0;
};

class SelectRunner {
 public:
  explicit SelectRunner(const SelectDatabase& db);
  ~SelectRunner();
  SelectRunner(const SelectRunner&) = delete;
  SelectRunner& operator=(const SelectRunner&) = delete;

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

  // One bound expression's subqueries. Binding copies an expression with
  // the statements of its subqueries, so the same subquery has another
  // address in each copy, and a later copy may take a freed one's address:
  // what the runner keeps for a subquery is keyed by the binding's number
  // (never given twice in a statement) and the address in its copy, and is
  // let go with the binding. Made by the owner of the bound expression and
  // kept as long as it. Moving leaves nothing to let go behind.
  class Binding {
   public:
    explicit Binding(const SelectRunner& runner) : runner_(&runner), id_(++runner.bindings_) {}
    ~Binding() {
      if (runner_ != nullptr) runner_->forget(id_);
    }
    Binding(Binding&& other) noexcept
        : runner_(std::exchange(other.runner_, nullptr)), id_(other.id_) {}
    Binding& operator=(Binding&& other) noexcept {
      if (this != &other) {
        if (runner_ != nullptr) runner_->forget(id_);
        runner_ = std::exchange(other.runner_, nullptr);
        id_ = other.id_;
      }
      return *this;
    }
    std::uint64_t id() const { return id_; }

   private:
    const SelectRunner* runner_;
    std::uint64_t id_;
  };

  // Whether `query` gives a row, for an EXISTS of a row of an enclosing
  // query: one that reads no column of an enclosing query runs once per
  // binding, its answer kept for every later row; one that does is planned
  // on its first run and answered from that plan where it can
  // (exists_probe.h).
  Result<bool> exists(const sql::SelectStmt& query, const QueryEnv& env) const;

  // The rows an EXISTS probe's index read gives when its ranges do not
  // depend on the enclosing row: read once per binding, kept (and charged)
  // for every later run of the same query block.
  struct ProbeRows {
    std::size_t column = 0;  // the index's column
    std::vector<catalog::Row> rows;
    MemoryCharge memory;
    // Another pinned column, the rows holding each Int key there, and those
    // holding anything else (a Float equal to a key, a text, NULL), which
    // only the WHERE itself can tell apart.
    std::optional<std::size_t> by_column;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> at_key;
    std::vector<std::size_t> unkeyed;
    // The rows a run whose terms pin by_column to `keys` tests: those at the
    // keys, in key order, then every unkeyed row.
    std::vector<std::size_t> candidates(const std::vector<std::int64_t>& keys) const;
  };
  // `binding` is the block's env.binding.
  const ProbeRows* probe_rows(std::uint64_t binding, const sql::SelectStmt* block) const;
  void keep_probe_rows(std::uint64_t binding, const sql::SelectStmt* block, ProbeRows rows) const;

  // Whether the block of an EXISTS query has no plan kept yet (nor one
  // found not to serve); keep_exists_probe keeps it (null: none serves).
  bool wants_exists_probe(std::uint64_t binding, const sql::SelectStmt* block) const;
  void keep_exists_probe(std::uint64_t binding, const sql::SelectStmt* block,
                         std::unique_ptr<ExistsProbe> probe) const;

 private:
  struct SubqueryKey {
    std::uint64_t binding;
    const sql::SelectStmt* query;
    bool operator==(const SubqueryKey&) const = default;
  };
  struct SubqueryKeyHash {
    std::size_t operator()(const SubqueryKey& k) const {
      return std::hash<const void*>()(k.query) ^ std::hash<std::uint64_t>()(k.binding);
    }
  };
  // What is kept of one subquery of one binding.
  struct Kept {
    std::optional<bool> answer;  // it reads no enclosing column
    std::optional<ProbeRows> rows;
    bool planned = false;  // `probe` holds the plan, or none serves
    std::unique_ptr<ExistsProbe> probe;
  };
  Kept* kept(std::uint64_t binding, const sql::SelectStmt* query) const;
  Kept& keep(std::uint64_t binding, const sql::SelectStmt* query) const;
  void forget(std::uint64_t binding) const;

  const SelectDatabase& db_;
  bool streaming_ = true;
  mutable std::optional<Error> name_error_;
  mutable std::uint64_t bindings_ = 0;  // the last binding's number
  // Per statement only: the tables may change before the next one.
  mutable std::unordered_map<SubqueryKey, Kept, SubqueryKeyHash> kept_;
};

// Runs a top-level SELECT.
Result<QueryResult> exec_select(const SelectDatabase& db, const sql::SelectStmt& stmt);

// Runs a SELECT by itself as a subquery: its rows, in a transaction of its own.
Result<std::vector<catalog::Row>> eval_subquery(const SelectDatabase& db,
                                                const sql::SelectStmt& stmt);

}  // namespace marlix::executor
