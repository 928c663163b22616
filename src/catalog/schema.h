// Table schema records: what the catalog stores about one table. Plain
// copyable data; field order is the order of their stored JSON form.
// Column, index and foreign-key column names match with ASCII case folding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/value.h"
#include "sql/ast.h"

namespace marlix::catalog {

struct ColumnInfo {
  std::string name;
  sql::DataType data_type;
  bool nullable = true;
  // True with a DEFAULT or an identity specification.
  bool has_default = false;
  // The evaluated DEFAULT; none when the column has no DEFAULT (distinct from
  // a stored default of SQL NULL).
  std::optional<Value> default_value;
  bool is_identity = false;
  int64_t identity_increment = 1;
  std::optional<std::string> check_sql;

  friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};

// A single-column B-tree index. is_unique is stored only; nothing here enforces it.
struct IndexInfo {
  std::string name;
  std::string column;
  uint32_t root_page_id = 0;
  bool is_unique = false;
  // In memory only (never stored, not part of equality): true when the
  // column is known to hold no Float value, so that the tree, which holds
  // Int keys only, misses no row a comparison with an integer would match.
  // Set by whoever builds the tree from all rows; false (unknown) otherwise.
  bool float_free = false;
  // Kept as float_free: every value of the column is an Int or NULL (its
  // least and greatest values, and its order, come from the tree), and none
  // is NULL either (the tree holds every row).
  bool int_or_null = false;
  bool null_free = false;

  friend bool operator==(const IndexInfo& a, const IndexInfo& b) {
    return a.name == b.name && a.column == b.column && a.root_page_id == b.root_page_id &&
           a.is_unique == b.is_unique;
  }
};

struct ForeignKeyInfo {
  std::optional<std::string> name;
  std::vector<std::string> columns;      // referencing columns, as written
  std::string ref_table;                 // the referenced schema's own name
  std::vector<std::string> ref_columns;  // same count as columns
  std::optional<sql::FkAction> on_delete;
  std::optional<sql::FkAction> on_update;

  friend bool operator==(const ForeignKeyInfo&, const ForeignKeyInfo&) = default;
};

// One table-level CHECK constraint: its optional name and its SQL text.
struct TableCheck {
  std::optional<std::string> name;
  std::string sql;

  friend bool operator==(const TableCheck&, const TableCheck&) = default;
};

struct TableSchema {
  std::string name;                 // as written in CREATE TABLE, case kept
  std::vector<ColumnInfo> columns;  // position i is value i of every stored row
  std::vector<std::string> primary_key;
  std::optional<uint32_t> first_page_id;  // heap page chain ends; none until a row is stored
  std::optional<uint32_t> last_page_id;
  std::vector<IndexInfo> indexes;
  std::optional<int64_t> identity_next;  // none without an identity column
  std::vector<TableCheck> table_checks;
  std::vector<ForeignKeyInfo> foreign_keys;

  // Position of the first column of that name (ASCII case-insensitive).
  std::optional<size_t> col_index(std::string_view column) const;
  // The column names in position order.
  std::vector<std::string> column_names() const;

  friend bool operator==(const TableSchema&, const TableSchema&) = default;
};

// Fails when a column default is a Float that is infinite or NaN: such a
// value has no stored JSON form, and letting it in would make the catalog
// file and the log's catalog records unreadable.
Status check_storable_defaults(const TableSchema& table);
Status check_storable_default(const ColumnInfo& column);

}  // namespace marlix::catalog
