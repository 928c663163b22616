/*
 * Builds the text tables the server answers with about itself: status name/value rows, column
 * descriptions, the integrity report, database and table lists and the tails of its log files.
 * Each function fills a fresh WireResultSet from the engine, database or catalog it is given.
 * env_text reads environment variables at call time, so a changed variable shows in the next
 * answer. execute_wire_metadata_for_database recognizes the ".columns" command and hands the rest
 * to columns_wire_result. admin_status_result calls engine_login_rows and server_log_dir for two
 * of its rows.
 */
#include "server/engine/status_listings.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "common/ascii.h"
#include "common/quoted.h"
#include "common/utf8.h"
#include "common/version.h"
#include "server/engine/catalog_rows.h"
#include "server/security/audit.h"
#include "server/security/authentication.h"

namespace marlix::server {
namespace {

// An environment variable as it reads now; `fallback` when unset or not UTF-8.
std::string env_text(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  // A variable whose bytes are not valid UTF-8 is treated as unset, so an answer row never carries
  // such bytes.
  if (value == nullptr || !is_valid_utf8(value)) return std::string(fallback);
  return value;
}

// The text the status rows give for whether an authentication token or credential is configured.
const char* enabled(bool on) { return on ? "enabled" : "disabled"; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text (at + to.size()), so a replacement that itself
  // contains `from` is not rewritten again and the loop always ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// SQL type syntax: INT, VARCHAR(50), NUMERIC(18,2), DATETIME2(7).
std::string columns_type_text(const sql::DataType& type) {
  // The patterns below are matched against the upper-cased text, which is why they are written in
  // capitals.
  std::string text = catalog::unicode_upper(type.to_string());
  // Trace with a text such as "NUMERIC { PRECISION: 18, SCALE: 2 }": this step gives "NUMERIC(18,
  // SCALE: 2 }", the scale step gives "NUMERIC(18,2 }", and the closing step gives
  // "NUMERIC(18,2)".
  replace_all(text, "NUMERIC { PRECISION: ", "NUMERIC(");
  // DateTime2 and DateTimeOffset carry their one field the same way.
  replace_all(text, " { PRECISION: ", "(");
  replace_all(text, ", SCALE: ", ",");
  replace_all(text, " }", ")");
  return text;
}

}  // namespace

std::vector<std::vector<std::string>> engine_login_rows(ServerEngine& engine) {
  // A fresh authority is built over the engine's data root, logins, credentials and wire token on
  // every call; nothing is cached between calls.
  LoginAuthority authority(engine.data_root, engine.logins, engine.tds_credentials,
                           engine.wire_token);
  return authority.login_rows();
}

WireResultSet admin_status_result(ServerEngine& engine, const DatabaseState& database) {
  // Measured on steady_clock, so wall-clock changes do not move the uptime; a negative count is
  // reported as 0 below.
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                 engine.started_at);
  // The wire port is always the TDS port plus one; the 16-bit cast wraps a TDS port of 65535 to 0.
  uint16_t wire_port = static_cast<uint16_t>(engine.tds_port + 1);
  WireResultSet out;
  out.columns = {"name", "value"};
  // Row order and names are what clients look up. login_count builds every login row only to count
  // them, and table_count and database_count likewise count full name lists.
  out.rows = {
      {"status", "ok"},
      {"engine_version", std::string(program_version())},
      {"database", database.name},
      {"tds_port", std::to_string(engine.tds_port)},
      {"wire_port", std::to_string(wire_port)},
      {"bind_host", env_text("MARLIXSQL_BIND_HOST", "127.0.0.1")},
      {"advertised_host", env_text("MARLIXSQL_ADVERTISED_HOST", "127.0.0.1")},
      {"data_dir", database.dir.string()},
      {"database_root", engine.data_root.string()},
      {"log_dir", server_log_dir().string()},
      {"uptime_seconds", std::to_string(uptime.count() < 0 ? 0 : uptime.count())},
      {"catalog_path", database.catalog_path.string()},
      {"table_count", std::to_string(database.catalog->table_names().size())},
      {"database_count", std::to_string(engine.database_names().size())},
      {"login_count", std::to_string(engine_login_rows(engine).size())},
      {"wire_auth", enabled(engine.wire_token.has_value())},
      {"admin_auth", enabled(engine.admin_token.has_value())},
      {"tds_auth", enabled(engine.tds_credentials.has_value())},
  };
  return out;
}

Result<WireResultSet> columns_wire_result(const catalog::Catalog& catalog, std::string_view table) {
  // The table is looked up with the default schema applied; a null result becomes the error, which
  // quotes `table` exactly as the caller gave it.
  auto schema = catalog_table_with_default_schema(catalog, table);
  if (!schema) return err("table " + single_quoted(table) + " not found");
  WireResultSet out;
  out.columns = {"column_name", "data_type", "nullable", "primary_key"};
  for (const auto& column : schema->columns) {
    bool in_key = false;
    // Key names are compared ASCII case-insensitively, so a key listed as "ID" marks a column
    // named "id"; every key is checked for every column.
    for (const auto& key : schema->primary_key)
      in_key = in_key || catalog::ascii_iequals(key, column.name);
    // nullable and primary_key are given as "YES"/"NO", not as booleans.
    out.rows.push_back({column.name, columns_type_text(column.data_type),
                        column.nullable ? "YES" : "NO", in_key ? "YES" : "NO"});
  }
  return out;
}

std::optional<Result<WireResultSet>> execute_wire_metadata_for_database(
    std::string_view text, const catalog::Catalog& catalog) {
  // Leading and trailing white space is dropped first, so "  .COLUMNS orders " matches.
  std::string_view trimmed = catalog::trim_unicode_white_space(text);
  constexpr std::string_view kPrefix = ".columns ";
  // The prefix in any case. Its letters are the lower case of ASCII letters
  // only, so the text's first 9 bytes are what its lower-cased form starts
  // with: no need to lower-case a whole batch for every request.
  if (trimmed.size() < kPrefix.size() || !ascii_iequals(trimmed.substr(0, kPrefix.size()), kPrefix))
    return std::nullopt;
  std::string_view table = catalog::trim_unicode_white_space(trimmed.substr(kPrefix.size()));
  // Once the prefix matches there is always an answer, possibly an error result; only other text
  // returns nullopt.
  return columns_wire_result(catalog, table);
}

WireResultSet integrity_wire_result(const DatabaseState& database) {
  // The shared statement lock is held only while the executor runs its check; it is released
  // before the report is turned into text.
  executor::ResultSet report = [&] {
    StatementLock::Shared reading(database.locks->statements);
    return database.executor().check_integrity();
  }();
  WireResultSet out;
  out.columns = std::move(report.columns);
  for (const auto& row : report.rows) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    // Each value becomes its to_string text; column names are moved over unchanged.
    for (const auto& value : row) cells.push_back(value.to_string());
    out.rows.push_back(std::move(cells));
  }
  out.rows_affected = report.rows_affected;
  return out;
}

WireResultSet databases_wire_result(const ServerEngine& engine) {
  WireResultSet out;
  out.columns = {"database_name"};
  // The names are moved out of the temporary vector that database_names returns.
  for (auto& name : engine.database_names()) out.rows.push_back({std::move(name)});
  return out;
}

WireResultSet tables_wire_result(const DatabaseState& database) {
  WireResultSet out;
  out.columns = {"table_name"};
  // The third cell of each catalog table row is the table name without its schema.
  for (auto& row : catalog_table_rows(database)) out.rows.push_back({std::move(row[2])});
  return out;
}

std::filesystem::path server_log_dir() {
  // Read at every call, so a change to MARLIXSQL_LOG_DIR applies to the next listing.
  return env_text("MARLIXSQL_LOG_DIR", "/Library/Logs/MarlixSQL");
}

WireResultSet admin_logs_result(const std::filesystem::path& log_dir) {
  constexpr size_t kLinesPerLog = 80;
  WireResultSet out;
  out.columns = {"log", "line"};
  // server.log always comes before server_error.log, and each row is labelled with its file's
  // name, up to 80 lines from each.
  for (const char* file : {"server.log", "server_error.log"})
    for (auto& line : tail_lines(log_dir / file, kLinesPerLog))
      out.rows.push_back({file, std::move(line)});
  return out;
}

}  // namespace marlix::server
