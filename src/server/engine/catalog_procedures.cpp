// Catalog procedure answers built from the catalog rows and the database list.
#include "server/engine/catalog_procedures.h"

#include <utility>

#include "server/engine/catalog_rows.h"
#include "server/engine/server_engine.h"

namespace marlix::server {

using executor::ResultSet;

ResultSet tds_text_result(std::vector<std::string> columns,
                          const std::vector<std::vector<std::string>>& rows) {
  ResultSet rs;
  rs.columns = std::move(columns);
  for (const auto& r : rows) {
    catalog::Row row;
    row.reserve(r.size());
    for (const auto& cell : r) row.push_back(catalog::Value::Text(cell));
    rs.rows.push_back(std::move(row));
  }
  return rs;
}

ResultSet tds_sp_tables_result(const DatabaseState& db) {
  std::vector<std::vector<std::string>> rows;
  for (const TableRow& t : catalog_table_rows(db.name, *db.catalog))
    rows.push_back({t[0], t[1], t[2], "TABLE", ""});
  return tds_text_result({"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE", "REMARKS"},
                         rows);
}

ResultSet tds_sp_columns_result(const DatabaseState& db) {
  std::vector<std::vector<std::string>> rows;
  for (const ColumnRow& c : catalog_column_rows(db.name, *db.catalog)) {
    const std::string code = tds_odbc_data_type(c[6]);
    const bool nullable = c[5] == "YES";
    rows.push_back({c[0], c[1], c[2], c[3], code, c[6], "4000", "8000", "0", "10",
                    nullable ? "1" : "0", "", "", code, "", "8000", c[4], c[5], code});
  }
  return tds_text_result({"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME",
                          "DATA_TYPE", "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "RADIX",
                          "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
                          "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE", "SS_DATA_TYPE"},
                         rows);
}

ResultSet tds_sp_schemata_result(std::string_view database_name) {
  return tds_text_result({"SCHEMA_NAME", "SCHEMA_OWNER", "CATALOG_NAME"},
                         {{"dbo", "dbo", std::string(database_name)}});
}

ResultSet tds_sp_databases_result(const ServerEngine& engine) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& n : engine.database_names()) rows.push_back({n, "0", ""});
  return tds_text_result({"DATABASE_NAME", "DATABASE_SIZE", "REMARKS"}, rows);
}

ResultSet tds_sp_server_info_result() {
  return tds_text_result({"attribute_id", "attribute_name", "attribute_value"},
                         {{"1", "DBMS_NAME", "MarlixSQL"},
                          {"2", "DBMS_VER", "12.0.0"},
                          {"18", "DBMS_SQL_CONFORMANCE", "ENTRY"},
                          {"22", "ACCESSIBLE_TABLES", "Y"},
                          {"100", "USER_NAME", "sa"}});
}

ResultSet tds_single_value_result(std::string column, std::string value) {
  return tds_text_result({std::move(column)}, {{std::move(value)}});
}

std::string tds_server_property_value(std::string_view probe) {
  // "engineedition" before "edition", which it contains.
  static const std::pair<const char*, const char*> kProps[] = {
      {"productversion", "12.0.0"},  {"productlevel", "RTM"},
      {"engineedition", "3"},        {"edition", "MarlixSQL Developer Preview"},
      {"productmajorversion", "12"},
  };
  for (const auto& [word, value] : kProps)
    if (probe.find(word) != std::string_view::npos) return value;
  return "MarlixSQL";
}

std::string tds_odbc_data_type(std::string_view t) {
  if (t == "int" || t == "integer") return "4";
  if (t == "bigint") return "-5";
  if (t == "bit" || t == "bool" || t == "boolean") return "-7";
  if (t == "real" || t == "float" || t == "double") return "8";
  if (t == "varbinary" || t == "blob" || t == "bytes") return "-3";
  return "12";
}

}  // namespace marlix::server
