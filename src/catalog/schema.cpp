/*
 * Looks up columns by ASCII case-folded name and checks that column defaults can be stored. A
 * Float default that is NaN or infinite fails with an error naming the column; an absent default
 * or any other kind passes.
 */
#include "catalog/schema.h"

#include <cmath>

#include "catalog/names.h"
#include "common/quoted.h"

namespace marlix::catalog {

// Linear scan that returns the first match, so when two names fold equal the earlier position
// wins.
std::optional<size_t> TableSchema::col_index(std::string_view column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (ascii_iequals(columns[i].name, column)) return i;
  return std::nullopt;
}

std::vector<std::string> TableSchema::column_names() const {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

Status check_storable_default(const ColumnInfo& column) {
  const auto& v = column.default_value;
  if (v && v->kind() == ValueKind::Float && !std::isfinite(v->as_float()))
    return err("default value of column " + single_quoted(column.name) +
               " must be a finite number, not " + v->to_string());
  return {};
}

Status check_storable_defaults(const TableSchema& table) {
  for (const ColumnInfo& c : table.columns) MARLIX_TRY(check_storable_default(c));
  return {};
}

}  // namespace marlix::catalog
