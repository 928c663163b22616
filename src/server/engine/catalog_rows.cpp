/*
 * Builds the table and column listings that the metadata answers share, from one catalog snapshot
 * per call. Tables are ordered by the byte order of their Unicode-lower-cased stored names, each
 * name is split into schema and table by split_schema_table_name, and columns follow stored order.
 * The result converter and the default-schema lookup let callers turn these text rows into
 * executor results and resolve a name written without its schema.
 */
#include "server/engine/catalog_rows.h"

#include <algorithm>

#include "catalog/names.h"
#include "catalog/unicode_text.h"

namespace marlix::server {
namespace {

// Keys are computed once per table rather than inside the comparator. The stable sort keeps
// snapshot order for names that lower-case alike, such as "Orders" and "orders".
std::vector<catalog::TableSchema> sorted_tables(const catalog::Catalog& catalog) {
  std::vector<std::pair<std::string, catalog::TableSchema>> keyed;
  for (auto& t : catalog.snapshot()) {
    std::string key = catalog::unicode_lower(t.name);
    keyed.emplace_back(std::move(key), std::move(t));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<catalog::TableSchema> out;
  out.reserve(keyed.size());
  for (auto& [key, t] : keyed) out.push_back(std::move(t));
  return out;
}

}  // namespace

// Collects the non-empty pieces between dots, then keeps the last two. For example, "a..b" gives
// pieces a and b, so the result is ("a", "b"), and "x." gives only x, so the result is ("dbo",
// "x").
std::pair<std::string, std::string> split_schema_table_name(std::string_view name) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The loop uses <= so that the piece after the last dot, or the whole name when there is no dot,
  // is still visited. A trailing dot makes start equal the size, which adds nothing and then
  // breaks.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    size_t end = dot == std::string_view::npos ? name.size() : dot;
    if (end > start) pieces.push_back(name.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // An empty name or one made only of dots has no pieces, so it is returned whole as the table.
  // For example, "" gives ("dbo", "").
  if (pieces.empty()) return {"dbo", std::string(name)};
  if (pieces.size() == 1) return {"dbo", std::string(pieces[0])};
  return {std::string(pieces[pieces.size() - 2]), std::string(pieces.back())};
}

std::string column_type_text(const sql::DataType& type) {
  return catalog::ascii_lower(type.to_string());
}

std::vector<TableRow> catalog_table_rows(std::string_view database,
                                         const catalog::Catalog& catalog) {
  std::vector<TableRow> rows;
  for (const auto& t : sorted_tables(catalog)) {
    auto [schema, table] = split_schema_table_name(t.name);
    rows.push_back({std::string(database), std::move(schema), std::move(table), "BASE TABLE"});
  }
  return rows;
}

std::vector<ColumnRow> catalog_column_rows(std::string_view database,
                                           const catalog::Catalog& catalog) {
  std::vector<ColumnRow> rows;
  for (const auto& t : sorted_tables(catalog)) {
    auto [schema, table] = split_schema_table_name(t.name);
    // The ordinal starts again at 1 for each table, so it is the column's 1-based position within
    // its own table.
    size_t ordinal = 1;
    for (const auto& c : t.columns)
      rows.push_back({std::string(database), schema, table, c.name, std::to_string(ordinal++),
                      c.nullable ? "YES" : "NO", column_type_text(c.data_type)});
  }
  return rows;
}

std::vector<TableRow> catalog_table_rows(const DatabaseState& database) {
  return catalog_table_rows(database.name, *database.catalog);
}

std::vector<ColumnRow> catalog_column_rows(const DatabaseState& database) {
  return catalog_column_rows(database.name, *database.catalog);
}

// Cells are copied as text whatever they hold, so a number listed here reaches the client as text.
// rows_affected is carried over, and the columns are copied as they are.
executor::ResultSet information_schema_result_set(const WireResultSet& wire) {
  executor::ResultSet out;
  out.columns = wire.columns;
  out.rows.reserve(wire.rows.size());
  for (const auto& row : wire.rows) {
    catalog::Row values;
    values.reserve(row.size());
    for (const auto& cell : row) values.push_back(catalog::Value::Text(cell));
    out.rows.push_back(std::move(values));
  }
  out.rows_affected = wire.rows_affected;
  return out;
}

std::optional<catalog::TableSchema> catalog_table_with_default_schema(
    const catalog::Catalog& catalog, std::string_view name) {
  // An exact match wins first, so a stored name that contains dots is still found as written.
  if (auto t = catalog.get_table(name)) return t;
  size_t dot = name.rfind('.');
  // With no dot, the lookup retries under "dbo.". For example, "orders" tries "dbo.orders".
  if (dot == std::string_view::npos) return catalog.get_table("dbo." + std::string(name));
  std::string_view last = name.substr(dot + 1);
  // A trailing dot leaves an empty last part, which names no table. Otherwise, for example,
  // "sales.orders", when not found whole, is retried as "orders".
  if (last.empty()) return std::nullopt;
  return catalog.get_table(last);
}

}  // namespace marlix::server
