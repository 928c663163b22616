// An in-memory database for SELECT tests: tables of rows with their
// schemas, integer indexes kept as sorted entry lists, rows that can be
// marked deleted behind an index's back, and a count of the transactions
// subqueries begin and end. Queries are parsed from SQL text and results
// are rendered as text by result_text.h.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "catalog/names.h"
#include "catalog/value.h"
#include "executor/select.h"
#include "result_text.h"
#include "sql/parser.h"

namespace marlix::executor::testing {

using catalog::Row;
using catalog::Value;

inline Value I(int64_t v) { return Value::Int(v); }
inline Value F(double v) { return Value::Float(v); }
inline Value T(std::string v) { return Value::Text(std::move(v)); }
inline Value B(bool v) { return Value::Bool(v); }
inline Value N() { return Value(); }
inline Value Y(std::vector<uint8_t> v) { return Value::Bytes(std::move(v)); }

class FakeDatabase : public SelectDatabase {
 public:
  struct Table {
    catalog::TableSchema schema;
    std::vector<Row> rows;
    std::vector<bool> deleted;
    uint32_t page = 0;  // every row of the table lies on this page, slot = row number
  };

  // Columns and rows; the stored name is the name given.
  void add_table(const std::string& name, const std::vector<std::string>& columns,
                 std::vector<Row> rows) {
    Table t;
    t.schema.name = name;
    for (const auto& c : columns) {
      catalog::ColumnInfo col;
      col.name = c;
      t.schema.columns.push_back(std::move(col));
    }
    t.deleted.assign(rows.size(), false);
    t.page = static_cast<uint32_t>(tables_.size() + 1);
    t.rows = std::move(rows);
    tables_[catalog::table_key(name)] = std::move(t);
  }

  // An index on the column; its entries are taken now from the Int values.
  // `float_free` is the index's hint that the column holds no Float.
  void add_index(const std::string& table, const std::string& column, bool float_free = false) {
    Table& t = tables_.at(catalog::table_key(table));
    uint32_t root = static_cast<uint32_t>(indexes_.size());
    std::vector<std::pair<int64_t, RowLocation>> entries;
    auto pos = t.schema.col_index(column);
    for (size_t i = 0; i < t.rows.size(); ++i) {
      if (pos && *pos < t.rows[i].size() && t.rows[i][*pos].kind() == catalog::ValueKind::Int)
        entries.push_back(
            {t.rows[i][*pos].as_int(), RowLocation{t.page, static_cast<uint16_t>(i)}});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    indexes_.push_back(std::move(entries));
    t.schema.indexes.push_back(catalog::IndexInfo{"ix_" + column, column, root, false, float_free});
  }

  // The row stays in the index but is gone from the table.
  void delete_row(const std::string& table, size_t i) {
    tables_.at(catalog::table_key(table)).deleted[i] = true;
  }

  std::optional<catalog::TableSchema> resolve_table(std::string_view name) const override {
    auto it = tables_.find(catalog::table_key(name));
    if (it == tables_.end() && name.find('.') == std::string_view::npos)
      it = tables_.find(catalog::table_key("dbo." + std::string(name)));
    if (it == tables_.end()) return std::nullopt;
    return it->second.schema;
  }
  Result<std::vector<Row>> scan_rows(const std::string& stored_name) const override {
    ++scans;
    const Table& t = tables_.at(catalog::table_key(stored_name));
    std::vector<Row> out;
    for (size_t i = 0; i < t.rows.size(); ++i)
      if (!t.deleted[i]) out.push_back(t.rows[i]);
    return out;
  }
  Result<std::vector<RowLocation>> index_range(uint32_t root, int64_t low,
                                               int64_t high) const override {
    ++index_reads;
    std::vector<RowLocation> out;
    for (const auto& [k, at] : indexes_.at(root))
      if (k >= low && k <= high) out.push_back(at);
    return out;
  }
  Result<std::optional<Row>> read_row(RowLocation at) const override {
    for (const auto& [key, t] : tables_) {
      if (t.page != at.page_id) continue;
      if (at.slot >= t.rows.size() || t.deleted[at.slot]) return std::optional<Row>();
      return std::optional<Row>(t.rows[at.slot]);
    }
    return err("no such page");
  }
  Result<txn::TxnHandle> begin_subquery() const override {
    ++open_subqueries;
    ++subqueries_run;
    return txn::TxnHandle{static_cast<uint64_t>(subqueries_run), 0};
  }
  void end_subquery(const txn::TxnHandle&) const override { --open_subqueries; }

  // Parses one SELECT and runs it.
  Result<QueryResult> query(const std::string& sql) const {
    auto stmts = sql::parse_batch(sql);
    if (!stmts.ok()) return err(stmts.error());
    if (stmts->size() != 1 || !(*stmts)[0].is<sql::SelectStmt>()) return err("not one SELECT");
    return exec_select(*this, (*stmts)[0].as<sql::SelectStmt>());
  }

  mutable int scans = 0;
  mutable int index_reads = 0;
  mutable int open_subqueries = 0;
  mutable int subqueries_run = 0;

 private:
  std::map<std::string, Table> tables_;
  std::vector<std::vector<std::pair<int64_t, RowLocation>>> indexes_;
};

// The first statement of `sql` run over `db`: headers and rows, or the
// error, as one text; `streaming` picks the streamed or the staged path.
inline std::string query_outcome(const SelectDatabase& db, const std::string& sql,
                                 bool streaming) {
  auto stmts = sql::parse_batch(sql);
  if (!stmts.ok()) return "parse error: " + stmts.error();
  SelectRunner runner(db);
  runner.allow_streaming(streaming);
  auto r = runner.run((*stmts)[0].as<sql::SelectStmt>(), QueryEnv{});
  if (!r.ok()) return "error: " + r.error();
  std::string out = join_headers(r->columns);
  for (const std::string& row : render(r->rows)) out += "\n" + row;
  return out;
}

}  // namespace marlix::executor::testing
