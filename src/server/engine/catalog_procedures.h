// The fixed-layout answers of the system procedures that client tools call
// (sp_tables, sp_columns, sp_schemata, sp_databases, sp_server_info) and two
// small answer builders for client-tool probes. Every cell is a Text value,
// never NULL; rows_affected is 0. Nothing here fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "executor/result_set.h"
#include "server/engine/database_state.h"

namespace marlix::server {

class ServerEngine;

// A result of Text cells from fixed column names and rows of texts.
executor::ResultSet tds_text_result(std::vector<std::string> columns,
                                    const std::vector<std::vector<std::string>>& rows);

executor::ResultSet tds_sp_tables_result(const DatabaseState& db);
// The answer of both sp_columns and sp_columns_100: every column of every table.
executor::ResultSet tds_sp_columns_result(const DatabaseState& db);
executor::ResultSet tds_sp_schemata_result(std::string_view database_name);
executor::ResultSet tds_sp_databases_result(const ServerEngine& engine);
executor::ResultSet tds_sp_server_info_result();

// One column, one row.
executor::ResultSet tds_single_value_result(std::string column, std::string value);
// The server property that a lower-cased probe text asks for.
std::string tds_server_property_value(std::string_view lowered_probe);
// The ODBC data type code of a lower-cased column type text.
std::string tds_odbc_data_type(std::string_view type_text);

}  // namespace marlix::server
