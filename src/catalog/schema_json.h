// JSON forms of schema records: the document (an array of tables) in the
// pretty layout of catalog.json and in the compact layout of the log's
// catalog records, and the strict reader for both.
// The writers never fail. The reader returns every table of a document or an
// error and no tables; it accepts members in any order, skips unknown keys,
// rejects duplicate known keys, accepts each record also as an array of its
// values in key order, and accepts null only where a field allows none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/schema.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/result.h"

namespace marlix::catalog {

std::string serialize_schemas_pretty(const std::vector<TableSchema>& tables);
std::string serialize_schemas_compact(const std::vector<TableSchema>& tables);
Result<std::vector<TableSchema>> deserialize_schemas(std::string_view doc);

// Record writers and readers the document functions are built from.
void write_table(JsonWriter& w, const TableSchema& t);
void write_column(JsonWriter& w, const ColumnInfo& c);
void write_index(JsonWriter& w, const IndexInfo& i);
void write_foreign_key(JsonWriter& w, const ForeignKeyInfo& fk);
void write_value(JsonWriter& w, const Value& v);
void write_data_type(JsonWriter& w, const sql::DataType& t);
void write_fk_action(JsonWriter& w, sql::FkAction a);

Result<TableSchema> read_table(JsonReader& r);
Result<ColumnInfo> read_column(JsonReader& r);
Result<IndexInfo> read_index(JsonReader& r);
Result<ForeignKeyInfo> read_foreign_key(JsonReader& r);
Result<Value> read_value(JsonReader& r);
Result<sql::DataType> read_data_type(JsonReader& r);
Result<sql::FkAction> read_fk_action(JsonReader& r);

}  // namespace marlix::catalog
