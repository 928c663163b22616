// Name scopes of a SELECT and the binding of column references.
//
// A Scope lists the sources of one query level (the FROM table and each
// joined table or common table expression, in order) and hands every input
// column an evaluation key: a header text that no written name can equal.
// Binding copies an expression and rewrites each column reference to the key
// of the one column it names, so evaluation finds it by exact match:
//   - t.c names column c of the source whose alias (or, without an alias,
//     whose name as written or that name's last dotted part) is t;
//   - an unqualified c names the column c of the one source that has it;
//     when two sources have it the binding fails with
//     "ambiguous column name '{}'";
//   - a name found nowhere at this level is looked up in the enclosing
//     query (a correlated reference), and failing that the binding fails
//     with "column '{}' not found".
// Output names (aliases and headers) can be made visible ahead of the input
// columns, aggregate calls and window functions can be collected into slots
// whose values the caller supplies under their own keys.
// Subqueries are not entered: they are bound when they run, against the
// scope of the row that runs them (and once before the statement reads a
// row, name_check.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sql/ast.h"

namespace marlix::executor {

struct ScopeSource {
  std::string name;  // as written
  std::optional<std::string> alias;
  std::vector<std::string> columns;
  std::size_t offset = 0;  // position of the first column in the input row

  // The qualifier of the source in headers: its alias, else its name.
  const std::string& qualifier() const { return alias ? *alias : name; }
  // Whether t.c may name a column of this source (ASCII case folding).
  bool answers_to(std::string_view table) const;
};

class Scope {
 public:
  // `outer` is the scope of the query whose row runs this one (or null); it
  // must outlive this scope.
  Scope(int depth, const Scope* outer) : depth_(depth), outer_(outer) {}

  void add_source(std::string name, std::optional<std::string> alias,
                  std::vector<std::string> columns);
  // A scope holding only the first n sources (what a join's ON may see).
  Scope prefix(std::size_t n) const;

  const std::vector<ScopeSource>& sources() const { return sources_; }
  std::size_t width() const { return keys_.size(); }
  int depth() const { return depth_; }
  const Scope* outer() const { return outer_; }
  // One evaluation key per input column.
  const std::vector<std::string>& keys() const { return keys_; }

  // The key of a column of this level; none when no source has it. Fails on
  // an unqualified name that two sources have.
  Result<std::optional<std::string>> find(const std::optional<std::string>& table,
                                          std::string_view name) const;
  // find at this level, then in the enclosing levels.
  Result<std::string> resolve(const std::optional<std::string>& table, std::string_view name) const;
  // Whether resolve found a name of an enclosing level through this scope.
  bool reads_outer() const { return reads_outer_; }

  // The sources a wildcard covers: all of them for *, those answering to t for t.*.
  std::vector<const ScopeSource*> wildcard_sources(const std::optional<std::string>& table) const;

 private:
  int depth_;
  const Scope* outer_;
  std::vector<ScopeSource> sources_;
  std::vector<std::string> keys_;
  mutable bool reads_outer_ = false;
};

// Key of the i-th value of an extra row part at a query level: output
// columns ('o'), aggregate values ('a'), window values ('w').
std::string slot_key(int depth, char part, std::size_t i);

// A name visible ahead of the input columns (HAVING, ORDER BY).
struct OutputName {
  std::string name;
  std::string key;
};

// An aggregate call or window function whose value the caller computes; the
// expression is already bound (aggregate arguments and window keys over the
// input columns).
struct ExprSlot {
  sql::Expr expr;
  std::string key;
};

// True when the name, upper-cased, is SUM, AVG, MIN, MAX, COUNT, COUNT_BIG
// or STRING_AGG.
bool is_aggregate_name(std::string_view name);

// Whether an aggregate call occurs in `e` outside subqueries and window
// functions.
bool contains_aggregate(const sql::Expr& e);
// Whether a window function occurs in `e` outside subqueries.
bool contains_window(const sql::Expr& e);
// Whether a query block (with FROM) takes the grouped path: GROUP BY,
// HAVING or an aggregate call in an item of its select list.
bool is_grouped(const sql::SelectStmt& s);

class Binder {
 public:
  explicit Binder(const Scope& scope) : scope_(scope) {}

  // Unqualified names equal to one of these bind to its key first.
  Binder& with_outputs(const std::vector<OutputName>* outputs) {
    outputs_ = outputs;
    return *this;
  }
  // Aggregate calls become references to new slots appended here.
  Binder& with_aggregates(std::vector<ExprSlot>* slots) {
    aggregates_ = slots;
    return *this;
  }
  // Window functions become references to new slots appended here; without
  // it a window function fails the binding with `window_error`.
  Binder& with_windows(std::vector<ExprSlot>* slots) {
    windows_ = slots;
    return *this;
  }
  // `message` is a literal: it is kept as a pointer, since a binder is made
  // several times per statement and a copied text would allocate each time.
  Binder& window_error(const char* message) {
    window_error_ = message;
    return *this;
  }

  Result<sql::Expr> bind(const sql::Expr& e) const;

 private:
  Status bind_in_place(sql::Expr& e, int depth) const;
  Status bind_column(sql::Expr& e) const;
  Status bind_function(sql::Expr& e, int depth) const;
  Status bind_window(sql::Expr& e, int depth) const;

  const Scope& scope_;
  const std::vector<OutputName>* outputs_ = nullptr;
  std::vector<ExprSlot>* aggregates_ = nullptr;
  std::vector<ExprSlot>* windows_ = nullptr;
  const char* window_error_ = "window functions are only allowed in the select list";
};

}  // namespace marlix::executor
