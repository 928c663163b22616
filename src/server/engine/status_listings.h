// The text tables with which the server describes itself and its databases:
// the engine status rows, the database, table and column lists, the
// integrity report and the tail of the server's own log files. Clients read
// them by column position and the status by row name, so names, order and
// text forms here are fixed. Every function builds a fresh answer, keeps
// nothing and takes no lock of its own (the catalog and the login registry
// copy under their own read locks).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "common/result.h"
#include "server/base/wire_result_set.h"
#include "server/engine/database_state.h"
#include "server/engine/server_engine.h"

namespace marlix::server {

// The engine's logins as listing rows (nine texts each, sorted by lower-cased
// name), copied under the login registry's read lock.
std::vector<std::vector<std::string>> engine_login_rows(ServerEngine& engine);

// Columns "name", "value": the 18 status rows for `database` (the
// connection's current database). Never fails.
WireResultSet admin_status_result(ServerEngine& engine, const DatabaseState& database);

// Columns "column_name", "data_type", "nullable", "primary_key": one row per
// column of the table found by the default-schema lookup, in stored order.
// Error: "table '{}' not found" naming `table` as given.
Result<WireResultSet> columns_wire_result(const catalog::Catalog& catalog, std::string_view table);

// Answers ".columns <table>" (any letter case, white space around) against
// one catalog; any other text gets no answer.
std::optional<Result<WireResultSet>> execute_wire_metadata_for_database(
    std::string_view text, const catalog::Catalog& catalog);

// The executor's integrity report with every value as display text. Never fails.
WireResultSet integrity_wire_result(const DatabaseState& database);

// Column "database_name": the engine's database names in their order.
WireResultSet databases_wire_result(const ServerEngine& engine);

// Column "table_name": the table part (without schema) of each table row.
WireResultSet tables_wire_result(const DatabaseState& database);

// MARLIXSQL_LOG_DIR as it reads now, else "/Library/Logs/MarlixSQL".
std::filesystem::path server_log_dir();

// Columns "log", "line": the last 80 lines of server.log, then of
// server_error.log, in `log_dir`; a missing file gives one "missing: " row.
WireResultSet admin_logs_result(const std::filesystem::path& log_dir = server_log_dir());

}  // namespace marlix::server
