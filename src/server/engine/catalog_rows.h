// The tables and columns of one database as every metadata answer lists
// them: tables in the byte order of their lower-cased stored names (stable),
// columns in stored order, each stored name split into schema and table.
// Reads the catalog only through snapshot() and get_table(), so each call
// sees one moment of it; nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "executor/result_set.h"
#include "server/base/wire_result_set.h"
#include "server/engine/database_state.h"

namespace marlix::server {

// database, schema, table, "BASE TABLE"
using TableRow = std::vector<std::string>;
// database, schema, table, column, ordinal from 1, "YES"/"NO", lower-cased type
using ColumnRow = std::vector<std::string>;

std::vector<TableRow> catalog_table_rows(std::string_view database,
                                         const catalog::Catalog& catalog);
std::vector<ColumnRow> catalog_column_rows(std::string_view database,
                                           const catalog::Catalog& catalog);

// The same for an open database, under its name as first opened.
std::vector<TableRow> catalog_table_rows(const DatabaseState& database);
std::vector<ColumnRow> catalog_column_rows(const DatabaseState& database);

// A text table as an executor result: same columns and count, every cell a
// Text value (never NULL or a number).
executor::ResultSet information_schema_result_set(const WireResultSet& wire);

// "a.b.c" -> ("b", "c"); "t" -> ("dbo", "t"); empty pieces are dropped, and
// a name of dots only keeps schema "dbo" with the name itself as table.
std::pair<std::string, std::string> split_schema_table_name(std::string_view name);

// The table of that name, else of "dbo." + name (no dot in it), else of the
// part after the last dot.
std::optional<catalog::TableSchema> catalog_table_with_default_schema(
    const catalog::Catalog& catalog, std::string_view name);

// A column's type text in lower case: "varchar(50)", "numeric { precision: 18, scale: 2 }".
std::string column_type_text(const sql::DataType& type);

}  // namespace marlix::server
