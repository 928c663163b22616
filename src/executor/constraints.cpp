// CHECK and foreign-key enforcement and the integrity report.
#include "executor/constraints.h"

#include <algorithm>
#include <cctype>
#include <compare>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "catalog/names.h"
#include "common/quoted.h"
#include "executor/access/located_read.h"
#include "executor/eval.h"
#include "executor/executor.h"
#include "executor/row_store.h"
#include "sql/parser.h"

namespace marlix::executor {

using catalog::ForeignKeyInfo;
using catalog::Row;
using catalog::TableSchema;
using catalog::Value;

namespace {

// Wraps a name or text in single quotes for error and report messages.
std::string q(std::string_view s) { return single_quoted(s); }

// Position of a column among `names`, ASCII case folded; first match wins.
std::optional<std::size_t> position_in(const std::vector<std::string>& names,
                                       std::string_view name) {
  // A linear scan over the layout: with two names equal under ASCII case folding the earlier one
  // is used, and an absent name gives nullopt, which value_at turns into null.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (catalog::ascii_iequals(names[i], name)) return i;
  return std::nullopt;
}

// The value at `i`, or none past the end of a short row.
const Value* value_at(const Row& row, std::optional<std::size_t> i) {
  // An unknown column and a row shorter than its layout both give null, so callers treat them
  // alike: the write path as a key satisfied by NULL, the candidate matchers as no match.
  if (!i || *i >= row.size()) return nullptr;
  return &row[*i];
}

bool equal(const Value& a, const Value& b) {
  // Only an equivalent ordering counts as equal; less, greater and unordered results all count as
  // different.
  return a.compare(b) == std::partial_ordering::equivalent;
}

// Parses and evaluates one CHECK text; `parse_error` and `violated` shape the
// messages of the column and table forms.
template <class ParseMsg, class ViolationMsg>
Status run_check(const std::string& text, const std::vector<std::string>& headers,
                 const Row& values, ParseMsg parse_error, ViolationMsg violated) {
  // The text is parsed at every call; a parse failure is reworded by the caller's callback, while
  // an evaluation error is passed on unchanged.
  auto expr = sql::parse_expr(text);
  if (!expr.ok()) return err(parse_error(expr.error()));
  MARLIX_ASSIGN_OR_RETURN(v, eval_expr(*expr, headers, values));
  if (!is_truthy(v)) return err(violated());
  return {};
}

// Whether a row of `table` that can match `other_values` on the first `n`
// key positions (`columns` of the table against `other_columns`, laid out by
// `other_names`) passes `matches`: the candidates are read through an index
// on one key column when the other side's value there is an Int, otherwise
// the whole table is read, streamed. Either read ends at the first match, so
// nothing is held but a page of rows.
Result<bool> any_candidate(const Executor& ex, const TableSchema& table,
                           const std::vector<std::string>& columns,
                           const std::vector<std::string>& other_names,
                           const std::vector<std::string>& other_columns, const Row& other_values,
                           std::size_t n, const std::function<bool(const Row&)>& matches) {
  // The store lives for the whole read below; `visit` and the read both use it.
  const RowStore store = RowStore::of(ex);
  bool found = false;
  // The read is cut short by a failure of the visitor's own, dropped below.
  const auto visit = [&](RowLocation, Row& row) -> Status {
    // Returning an error is the only way to stop the read early; `found` records that the error is
    // this sentinel and not a real failure.
    if (!matches(row)) return {};
    found = true;
    return err("found");
  };
  // The first key position the other side holds an Int at, with an index.
  std::optional<IndexChoice> choice;
  // The loop stops at the first position that yields a choice; a non-Int value, a missing value or
  // a column the table lacks moves on to the next position, and if none qualifies `choice` stays
  // empty and the whole table is read.
  for (std::size_t i = 0; i < n && !choice; ++i) {
    const Value* key = value_at(other_values, position_in(other_names, other_columns[i]));
    const std::optional<std::size_t> column = table.col_index(columns[i]);
    if (key == nullptr || key->kind() != catalog::ValueKind::Int || !column) continue;
    choice = key_choice(table, *column, key->as_int());
  }
  // With a match, `read` holds the "found" sentinel and is dropped; without one, any real read
  // failure is returned. For example, a match on the third row ends the read with the sentinel, so
  // the answer is true.
  Status read = read_located_rows(store, table, choice, visit);
  if (!found) MARLIX_TRY(std::move(read));
  return found;
}

// An empty string counts as blank, because all_of over no characters is true; the cast to unsigned
// char keeps isspace defined for bytes above 0x7F.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

Status check_row_constraints(const TableSchema& schema, const std::vector<std::string>& headers,
                             const Row& values) {
  // Column CHECKs run first, in column order, then table CHECKs; MARLIX_TRY returns the first
  // failure, so later checks are not run.
  for (const auto& col : schema.columns) {
    if (!col.check_sql) continue;
    const std::string& text = *col.check_sql;
    MARLIX_TRY(run_check(
        text, headers, values,
        [&](const std::string& m) { return "CHECK parse error on " + q(col.name) + ": " + m; },
        [&] { return "CHECK constraint violated on column " + q(col.name) + ": " + text; }));
  }
  for (const auto& check : schema.table_checks) {
    MARLIX_TRY(run_check(
        check.sql, headers, values, [&](const std::string& m) { return "CHECK parse error: " + m; },
        [&] {
          // A table CHECK without a name is reported as 'unnamed'.
          return "CHECK constraint " + q(check.name.value_or("unnamed")) +
                 " violated: " + check.sql;
        }));
  }
  return {};
}

// For example, child columns {a, b} referring to {x} with no name give "FK_a_b_x".
std::string fk_label(const ForeignKeyInfo& fk) {
  if (fk.name) return *fk.name;
  std::string out = "FK";
  for (const auto& c : fk.columns) out += "_" + c;
  for (const auto& c : fk.ref_columns) out += "_" + c;
  return out;
}

Status enforce_foreign_keys_on_write(const Executor& ex, const TableSchema& child,
                                     const Row& values) {
  const std::vector<std::string> child_cols = child.column_names();
  for (const ForeignKeyInfo& fk : child.foreign_keys) {
    // One missing or NULL child key value exempts the whole key, so the parent table is neither
    // resolved nor read for it.
    bool satisfied_by_null = false;
    for (const auto& c : fk.columns) {
      const Value* v = value_at(values, position_in(child_cols, c));
      if (v == nullptr || v->is_null()) {
        satisfied_by_null = true;
        break;
      }
    }
    if (satisfied_by_null) continue;

    // A missing parent table is an error only for a key whose child values are all present.
    std::optional<TableSchema> parent = ex.resolve_table(fk.ref_table);
    if (!parent)
      return err("referenced table " + q(fk.ref_table) + " does not exist for foreign key on " +
                 q(child.name));
    const std::vector<std::string> parent_cols = parent->column_names();
    // Only the first n pairs are compared; extra columns on the longer list are ignored, and n = 0
    // makes any parent row a match.
    const std::size_t n = std::min(fk.columns.size(), fk.ref_columns.size());
    MARLIX_ASSIGN_OR_RETURN(
        found,
        any_candidate(
            ex, *parent, fk.ref_columns, child_cols, fk.columns, values, n, [&](const Row& p) {
              // Positions are looked up again for every candidate row, so the cost is columns
              // times key length per row.
              for (std::size_t i = 0; i < n; ++i) {
                const Value* cv = value_at(values, position_in(child_cols, fk.columns[i]));
                const Value* pv = value_at(p, position_in(parent_cols, fk.ref_columns[i]));
                if (cv == nullptr || pv == nullptr || !equal(*cv, *pv)) return false;
              }
              return true;
            }));
    if (!found)
      return err("FOREIGN KEY constraint " + q(fk_label(fk)) + " violated on " + q(child.name));
  }
  return {};
}

Result<bool> child_reference_exists(const Executor& ex, const TableSchema& child,
                                    const ForeignKeyInfo& fk,
                                    const std::vector<std::string>& parent_columns,
                                    const Row& parent_values) {
  // With n = 0 the matcher below accepts every row, so the answer is whether the child table has
  // any row.
  const std::size_t n = std::min(fk.columns.size(), fk.ref_columns.size());
  const std::vector<std::string> child_cols = child.column_names();
  // Without key columns any child row refers.
  return any_candidate(
      ex, child, fk.columns, parent_columns, fk.ref_columns, parent_values, n, [&](const Row& r) {
        bool all = true;
        for (std::size_t i = 0; i < n && all; ++i) {
          const Value* cv = value_at(r, position_in(child_cols, fk.columns[i]));
          const Value* pv = value_at(parent_values, position_in(parent_columns, fk.ref_columns[i]));
          // A NULL child value never matches, even against a NULL parent value, and a missing
          // column on either side also counts as no match.
          all = cv != nullptr && pv != nullptr && !cv->is_null() && equal(*cv, *pv);
        }
        return all;
      });
}

Status enforce_no_referencing_foreign_keys(const Executor& ex, std::string_view table) {
  const std::vector<catalog::ReferringKey> refs = ex.catalog()->keys_referring_to(table);
  // Only the first referring key is named in the error, however many refer to the table.
  if (refs.empty()) return {};
  return err("cannot drop or truncate " + q(table) + " because foreign key " +
             q(fk_label(refs.front().fk)) + " on " + q(refs.front().table) + " references it");
}

namespace {

// Every definition problem of one table, then its scan, in report order.
std::vector<std::string> table_issues(const Executor& ex, const TableSchema& t,
                                      std::size_t* rows_found) {
  std::vector<std::string> issues;
  // Issues are appended in a fixed order: columns, primary key, indexes, foreign keys, then the
  // scan, and the report keeps that order.
  if (t.columns.empty()) issues.push_back("table has no columns");
  std::set<std::string> seen;
  for (const auto& c : t.columns) {
    if (blank(c.name)) issues.push_back("table has a column with an empty name");
    // Names are compared lowercased, so "Id" and "ID" clash; each later duplicate adds one issue,
    // so a name used three times gives two.
    if (!seen.insert(catalog::ascii_lower(c.name)).second)
      issues.push_back("duplicate column " + q(c.name));
  }
  for (const auto& pk : t.primary_key)
    if (!t.col_index(pk)) issues.push_back("primary key column " + q(pk) + " does not exist");
  for (const auto& idx : t.indexes) {
    if (blank(idx.name)) issues.push_back("index has an empty name");
    if (!t.col_index(idx.column))
      issues.push_back("index " + q(idx.name) + " references missing column " + q(idx.column));
    if (idx.root_page_id == storage::kNoPage)
      issues.push_back("index " + q(idx.name) + " has an invalid root page");
  }
  for (const auto& fk : t.foreign_keys) {
    const std::string name = fk.name.value_or("<unnamed>");
    for (const auto& c : fk.columns)
      if (!t.col_index(c))
        issues.push_back("foreign key " + q(name) + " references missing local column " + q(c));
    // The referenced table is looked up as written, then, if the name has no dot, with "dbo." in
    // front; this is the report's own lookup, separate from the resolve_table call on the write
    // path.
    std::optional<TableSchema> ref = ex.catalog()->get_table(fk.ref_table);
    if (!ref && fk.ref_table.find('.') == std::string::npos)
      ref = ex.catalog()->get_table("dbo." + fk.ref_table);
    if (!ref) {
      issues.push_back("foreign key " + q(name) + " references missing table " + q(fk.ref_table));
    } else {
      for (const auto& c : fk.ref_columns)
        if (!ref->col_index(c))
          issues.push_back("foreign key " + q(name) + " references missing column " +
                           q(fk.ref_table + "." + c));
    }
  }
  // The scan reads every row of the table at once; `rows_found` is written only when it succeeds.
  auto scan = RowStore::of(ex).sequential_scan_raw(t.name);
  if (!scan.ok())
    issues.push_back("table scan failed: " + scan.error());
  else
    *rows_found = scan->size();
  return issues;
}

Row report_row(std::string scope, std::string status, std::string detail) {
  return {Value::Text(std::move(scope)), Value::Text(std::move(status)),
          Value::Text(std::move(detail))};
}

}  // namespace

// Tables are checked in sorted name order; the summary row is built last but placed first, which
// is why the per-table rows are held in `rows` until the end.
ResultSet check_integrity(const Executor& ex) {
  ResultSet out;
  out.columns = {"scope", "status", "detail"};
  std::vector<std::string> names = ex.catalog()->table_names();
  // The catalog promises no order; a sorted report reads the same every time.
  std::sort(names.begin(), names.end());
  std::size_t issue_count = 0;
  std::vector<Row> rows;
  for (const std::string& name : names) {
    std::optional<TableSchema> t = ex.catalog()->get_table(name);
    // A table that is listed but cannot be loaded counts as one issue and is still included in the
    // number of tables checked.
    if (!t) {
      ++issue_count;
      rows.push_back(
          report_row("catalog", "FAIL", "table " + q(name) + " is listed but cannot be loaded"));
      continue;
    }
    std::size_t row_count = 0;
    std::vector<std::string> issues = table_issues(ex, *t, &row_count);
    // The second scan runs only for a table without issues and gives the count shown in its OK
    // row.
    if (issues.empty()) {
      // A second scan counts the rows as they are now; its failure keeps
      // the first count.
      if (auto again = RowStore::of(ex).sequential_scan_raw(t->name); again.ok())
        row_count = again->size();
      rows.push_back(report_row(
          t->name, "OK",
          std::to_string(t->columns.size()) + " columns, " + std::to_string(row_count) + " rows"));
      continue;
    }
    // Each issue counts once, so a table with three problems adds three to the summary total and
    // three FAIL rows.
    issue_count += issues.size();
    for (auto& issue : issues) rows.push_back(report_row(t->name, "FAIL", std::move(issue)));
  }
  // The table count is the number of listed names, loadable or not.
  out.rows.push_back(report_row("database", issue_count == 0 ? "OK" : "FAIL",
                                std::to_string(names.size()) + " tables checked, " +
                                    std::to_string(issue_count) + " issues"));
  for (auto& r : rows) out.rows.push_back(std::move(r));
  return out;
}

}  // namespace marlix::executor
