// MERGE over the row-changing statements: each source row finds its target
// rows through the target's access paths, the changes they decide are kept
// with where their rows stand, then each is made: to its row in place, or
// as an INSERT statement.
#include "executor/merge.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/memory_charge.h"
#include "common/quoted.h"
#include "executor/access/keyed_probe.h"
#include "executor/compiled_expr.h"
#include "executor/dml.h"
#include "executor/eval.h"
#include "executor/executor.h"
#include "executor/executor_database.h"
#include "executor/name_check.h"
#include "executor/output_col.h"
#include "executor/row_memory.h"
#include "executor/row_store.h"
#include "executor/row_write.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

using catalog::Row;
using catalog::TableSchema;
using catalog::Value;
using catalog::ValueKind;
using Clause = sql::MergeClause;

namespace {

std::string q(std::string_view s) { return single_quoted(s); }

// A WHEN clause with its condition and values compiled for the combined row.
struct CompiledClause {
  const Clause* clause;
  bool matched;
  std::optional<CompiledExpr> condition;
  std::vector<CompiledExpr> values;  // SET values or VALUES, as written
};

std::vector<CompiledClause> compile_clauses(const std::vector<Clause>& clauses,
                                            const std::vector<std::string>& headers) {
  std::vector<CompiledClause> out;
  out.reserve(clauses.size());
  for (const Clause& c : clauses) {
    CompiledClause& cc = out.emplace_back(CompiledClause{&c, true, std::nullopt, {}});
    std::visit(
        [&](const auto& k) {
          if (k.condition) cc.condition.emplace(*k.condition, headers);
        },
        c.node);
    if (const auto* upd = std::get_if<Clause::MatchedUpdate>(&c.node)) {
      cc.values.reserve(upd->assignments.size());
      for (const sql::Assignment& a : upd->assignments) cc.values.emplace_back(a.value, headers);
    } else if (const auto* ins = std::get_if<Clause::NotMatchedInsert>(&c.node)) {
      cc.matched = false;
      cc.values.reserve(ins->values.size());
      for (const sql::Expr& e : ins->values) cc.values.emplace_back(e, headers);
    }
  }
  return out;
}

// The first WHEN clause of the wanted side (matched or not) whose condition
// holds for the row; none when no clause applies.
Result<CompiledClause*> first_applicable(std::vector<CompiledClause>& clauses, bool matched,
                                         const RowContext& row) {
  for (CompiledClause& c : clauses) {
    if (c.matched != matched) continue;
    if (!c.condition) return &c;
    MARLIX_ASSIGN_OR_RETURN(v, c.condition->eval_ref(row, nullptr));
    if (is_truthy(*v)) return &c;
  }
  return static_cast<CompiledClause*>(nullptr);
}

// One change the MERGE makes, decided before the first is made: its clause,
// the values of its SET or VALUES list, and for UPDATE and DELETE where the
// matched target row stood when it was read and the primary key it held
// then. Every value has a literal form (checked when decided), as when the
// change ran as a statement of literals.
struct Change {
  const Clause* clause;
  Row values;
  RowLocation at;  // UPDATE and DELETE only
  Row key;         // likewise
};

// Room for where a row a change moved stands now (Moves): at most one per
// matched change, so it is charged with the change.
constexpr std::uint64_t kMoveBytes =
    sizeof(std::uint64_t) + sizeof(RowLocation) + 2 * sizeof(void*) + kHeapBlockBytes;

// The changes of a MERGE, in the order they run, and what they hold.
struct Changes {
  std::vector<Change> list;
  MemoryCharge memory;

  Status add(Change c) {
    const bool matched = !std::holds_alternative<Clause::NotMatchedInsert>(c.clause->node);
    const std::uint64_t bytes = sizeof(Change) + row_bytes(c.values) + (matched ? kMoveBytes : 0);
    list.push_back(std::move(c));
    return memory.add(bytes);
  }
};

// Where the rows that earlier changes moved stand now, by where they stood
// when read. A slot once left is never handed to another row (storage/page.h),
// so a row no earlier change moved still stands where it was read, and a
// deleted row's slot reads as empty.
class Moves {
 public:
  RowLocation now(RowLocation read_at) const {
    auto it = moved_.find(key_of(read_at));
    return it == moved_.end() ? read_at : it->second;
  }
  void note(RowLocation read_at, RowLocation now_at) {
    if (!same_location(read_at, now_at)) moved_[key_of(read_at)] = now_at;
  }

 private:
  static std::uint64_t key_of(RowLocation at) {
    return (static_cast<std::uint64_t>(at.page_id) << 16) | at.slot;
  }
  std::unordered_map<std::uint64_t, RowLocation> moved_;
};

// A value without a literal form fails as value_to_literal_expr does.
Status has_literal(const Value& v) {
  if (v.kind() == ValueKind::Bytes) MARLIX_TRY(value_to_literal_expr(v));
  return {};
}

// The primary key values of `row`, in key order, or primary_key_predicate's
// failure for it.
Result<Row> primary_key_values(const TableSchema& target, const Row& row) {
  if (target.primary_key.empty()) {
    return err("MERGE target " + q(target.name) +
               " must have a primary key for update/delete actions");
  }
  Row out;
  out.reserve(target.primary_key.size());
  for (const std::string& key : target.primary_key) {
    std::optional<std::size_t> i = target.col_index(key);
    if (!i) return err("primary key column " + q(key) + " not found on " + q(target.name));
    if (*i >= row.size()) return err("primary key column " + q(key) + " not available");
    MARLIX_TRY(has_literal(row[*i]));
    out.push_back(row[*i]);
  }
  return out;
}

// key = literal for each key column and its value in `values`, joined
// left-deep with AND.
Result<sql::Expr> key_predicate(const TableSchema& target, const Row& values) {
  std::optional<sql::Expr> pred;
  for (std::size_t k = 0; k < target.primary_key.size(); ++k) {
    MARLIX_ASSIGN_OR_RETURN(lit, value_to_literal_expr(values[k]));
    sql::Expr eq = sql::Expr::binary(sql::Expr::column(target.primary_key[k]), sql::BinaryOp::Eq,
                                     std::move(lit));
    pred = pred ? sql::Expr::binary(std::move(*pred), sql::BinaryOp::And, std::move(eq))
                : std::move(eq);
  }
  return std::move(*pred);
}

// The values of `c`'s list over the combined row, each with a literal form.
Result<Row> values_of(CompiledClause& c, const RowContext& row) {
  Row out;
  out.reserve(c.values.size());
  for (CompiledExpr& e : c.values) {
    MARLIX_ASSIGN_OR_RETURN(v, e.eval_ref(row, nullptr));
    MARLIX_TRY(has_literal(*v));
    out.push_back(*v);
  }
  return out;
}

// Decides the WHEN MATCHED clause `c` for the target row read at `at`. A
// row whose primary key holds a NULL is matched but left as it is, as a
// key comparison with NULL selects no row.
Status decide_matched(CompiledClause& c, const TableSchema& target, const Row& target_row,
                      RowLocation at, const RowContext& row, Changes& out) {
  MARLIX_ASSIGN_OR_RETURN(values, values_of(c, row));
  MARLIX_ASSIGN_OR_RETURN(key, primary_key_values(target, target_row));
  if (std::any_of(key.begin(), key.end(), [](const Value& v) { return v.is_null(); })) return {};
  return out.add(Change{c.clause, std::move(values), at, std::move(key)});
}

// Decides the WHEN NOT MATCHED clause `c` for one source row.
Status decide_not_matched(CompiledClause& c, const RowContext& row, Changes& out) {
  MARLIX_ASSIGN_OR_RETURN(values, values_of(c, row));
  return out.add(Change{c.clause, std::move(values), RowLocation{}, {}});
}

Result<std::vector<sql::Expr>> literals_of(const Row& values) {
  std::vector<sql::Expr> out;
  out.reserve(values.size());
  for (const Value& v : values) {
    MARLIX_ASSIGN_OR_RETURN(lit, value_to_literal_expr(v));
    out.push_back(std::move(lit));
  }
  return out;
}

// Makes one change; its rows_affected. UPDATE and DELETE change the one row
// the change was decided for, wherever earlier changes left it (none when
// one deleted it or gave it another primary key), through the writes of
// the UPDATE and DELETE statements: the same checks and errors in the same
// order. An INSERT runs as an INSERT statement of literals.
Result<uint64_t> apply(Executor& ex, const RowWriter& writer, const Change& c, Moves& moves,
                       txn::TxnHandle& txn) {
  const TableSchema& target = writer.table();
  if (const auto* ins = std::get_if<Clause::NotMatchedInsert>(&c.clause->node)) {
    MARLIX_ASSIGN_OR_RETURN(literals, literals_of(c.values));
    sql::InsertStmt stmt;
    stmt.table = target.name;
    stmt.columns = ins->columns;
    stmt.values.push_back(std::move(literals));
    MARLIX_ASSIGN_OR_RETURN(rs, exec_insert(ex, stmt, txn));
    return rs.rows_affected;
  }
  const RowLocation at = moves.now(c.at);
  MARLIX_ASSIGN_OR_RETURN(current, writer.store().read_row(at));
  if (!current) return 0;
  // A change addresses its row by the key it was read with: once an earlier
  // change gave the row another key, it is not that row any more.
  MARLIX_ASSIGN_OR_RETURN(key_now, primary_key_values(target, *current));
  if (key_now != c.key) return 0;
  // Each row changed is work, as in the statements it stands for.
  MARLIX_TRY(note_work());
  const ScannedRow old{at, std::move(*current)};
  const auto* upd = std::get_if<Clause::MatchedUpdate>(&c.clause->node);
  if (upd == nullptr) {
    MARLIX_TRY(writer.remove(old, txn));
    return 1;
  }
  Row next = old.values;
  next.resize(target.columns.size());  // missing trailing values read as NULL
  for (std::size_t i = 0; i < upd->assignments.size(); ++i) {
    MARLIX_ASSIGN_OR_RETURN(column, writer.position_of(upd->assignments[i].column));
    next[column] = c.values[i];
  }
  // Another statement may have grown the chain since: its end as it is now.
  std::optional<storage::PageId> last = ex.catalog()->get_last_page(target.name);
  MARLIX_ASSIGN_OR_RETURN(now, writer.update(old, next, txn, last));
  moves.note(c.at, now);
  return 1;
}

// The names a MERGE's rows look up, checked before the source is read, so
// that a missing one fails the statement whatever its rows (also when none
// is read, none matches or no clause applies). In the order a row meets
// them: ON, then each clause in written order, as its change is decided
// (condition, values) and made (the target columns it writes).
Status check_merge_names(const TableSchema& target, const std::vector<std::string>& headers,
                         const sql::MergeStmt& stmt) {
  const auto written = [&](const std::string& column) -> Status {
    if (target.col_index(column)) return {};
    return err("column " + q(column) + " not found");
  };
  MARLIX_TRY(check_row_names(headers, stmt.on));
  for (const Clause& c : stmt.clauses) {
    MARLIX_TRY(std::visit(
        [&](const auto& k) -> Status {
          return k.condition ? check_row_names(headers, *k.condition) : Status{};
        },
        c.node));
    if (const auto* upd = std::get_if<Clause::MatchedUpdate>(&c.node)) {
      for (const sql::Assignment& a : upd->assignments)
        MARLIX_TRY(check_row_names(headers, a.value));
      for (const sql::Assignment& a : upd->assignments) MARLIX_TRY(written(a.column));
    } else if (const auto* ins = std::get_if<Clause::NotMatchedInsert>(&c.node)) {
      for (const sql::Expr& e : ins->values) MARLIX_TRY(check_row_names(headers, e));
      for (const std::string& column : ins->columns) MARLIX_TRY(written(column));
    }
  }
  return {};
}

}  // namespace

Result<ResultSet> exec_merge(Executor& ex, const sql::MergeStmt& stmt, txn::TxnHandle& txn) {
  std::optional<TableSchema> target = ex.resolve_table(stmt.target);
  if (!target) return err("table " + q(stmt.target) + " does not exist");
  std::optional<TableSchema> source = ex.resolve_table(stmt.source.name);
  if (!source) return err("table " + q(stmt.source.name) + " does not exist");

  // Target columns first, so an unqualified name finds the target's column.
  std::vector<std::string> headers =
      qualified_column_names(target->column_names(), stmt.alias.value_or(stmt.target));
  for (std::string& h :
       qualified_column_names(source->column_names(), stmt.source.alias.value_or(stmt.source.name)))
    headers.push_back(std::move(h));

  MARLIX_TRY(check_merge_names(*target, headers, stmt));

  const std::size_t width = target->columns.size();
  // Compiled once for the combined row; the probe reads only the target rows
  // ON may hold for, through an index when ON pins one with source values.
  CompiledExpr on(stmt.on, headers);
  std::vector<CompiledClause> clauses = compile_clauses(stmt.clauses, headers);
  const bool has_matched_clause =
      std::any_of(clauses.begin(), clauses.end(), [](const auto& c) { return c.matched; });
  const KeyedProbe probe(*target, headers, stmt.on);
  const ExecutorDatabase db(ex);

  // Every change is decided before the first runs, so every ON test sees the
  // target as it was when the statement started. A failure of a test ends
  // the deciding, not the statement: the changes decided before it run
  // first, as when each runs right after its decision.
  Changes changes;
  Status failure;
  Row combined;
  const auto test_target_row = [&](RowLocation at, Row& tgt, bool& matched) -> Status {
    // Rows stored before a column was added are shorter; a source value
    // must always stand at the target's width.
    tgt.resize(width);
    std::copy(tgt.begin(), tgt.end(), combined.begin());
    const RowContext row(headers, combined);
    MARLIX_ASSIGN_OR_RETURN(v, on.eval_ref(row, nullptr));
    if (!is_truthy(*v)) return {};
    matched = true;
    if (!has_matched_clause) return {};
    MARLIX_ASSIGN_OR_RETURN(clause, first_applicable(clauses, true, row));
    if (clause == nullptr) return {};
    return decide_matched(*clause, *target, tgt, at, row, changes);
  };
  const auto test_unmatched = [&]() -> Status {
    std::fill(combined.begin(), combined.begin() + static_cast<std::ptrdiff_t>(width), Value());
    const RowContext row(headers, combined);
    MARLIX_ASSIGN_OR_RETURN(clause, first_applicable(clauses, false, row));
    if (clause == nullptr) return {};
    return decide_not_matched(*clause, row, changes);
  };
  // A test's failure is kept and ends the reads; a read's own failure (a
  // stop, a damaged page) ends the statement before any change.
  const auto kept = [&](Status s) -> Status {
    if (s.ok()) return s;
    failure = std::move(s);
    return err("the test failed");
  };
  const auto merge_source_row = [&](Row& src) -> Status {
    MARLIX_TRY(note_work());
    combined.assign(width, Value());
    combined.insert(combined.end(), src.begin(), src.end());
    bool matched = false;
    MARLIX_TRY(probe.read(db, combined, [&](RowLocation at, Row& tgt) -> Status {
      // Every pair tried is work, matched or not.
      MARLIX_TRY(note_work());
      return kept(test_target_row(at, tgt, matched));
    }));
    if (matched) return {};
    return kept(test_unmatched());
  };
  // Nothing changes while the source is read: a source that is the target
  // itself streams too.
  Status read = db.scan_each(source->name, merge_source_row);
  if (failure.ok()) MARLIX_TRY(std::move(read));

  MARLIX_ASSIGN_OR_RETURN(writer, RowWriter::open(ex, target->name));
  Moves moves;
  uint64_t total = 0;
  for (const Change& c : changes.list) {
    MARLIX_ASSIGN_OR_RETURN(n, apply(ex, writer, c, moves, txn));
    total += n;
  }
  MARLIX_TRY(std::move(failure));
  ResultSet out;
  out.rows_affected = total;
  return out;
}

Result<sql::Expr> primary_key_predicate(const TableSchema& target, const Row& row) {
  MARLIX_ASSIGN_OR_RETURN(values, primary_key_values(target, row));
  return key_predicate(target, values);
}

Result<sql::Expr> value_to_literal_expr(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return sql::Expr::null();
    case ValueKind::Int:
      return sql::Expr::integer(v.as_int());
    case ValueKind::Float:
      return sql::Expr::floating(v.as_float());
    case ValueKind::Text:
      return sql::Expr::text(v.as_text());
    case ValueKind::Bool:
      return sql::Expr::boolean(v.as_bool());
    case ValueKind::Bytes:
      break;
  }
  return err("MERGE does not support binary literal values yet");
}

Result<bool> merge_clause_condition_matches(const std::optional<sql::Expr>& condition,
                                            const RowContext& row) {
  if (!condition) return true;
  MARLIX_ASSIGN_OR_RETURN(v, eval_expr(*condition, row));
  return is_truthy(v);
}

}  // namespace marlix::executor
