// The status rows and the metadata listings on a fixture database.
#include "server/engine/status_listings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/version.h"
#include "server/batch_fixture.h"
#include "server/test_util.h"

namespace marlix::server {
namespace {

using Columns = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// Sets or unsets an environment variable for one scope, restoring it after.
class ScopedEnv {
 public:
  // Saves the current value before changing it, so the destructor can put it back; a nullopt value
  // unsets the variable, which is not the same as setting it to an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied into old_ here, before setenv runs, because setenv may invalidate the
    // pointer getenv returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it was unset before. This also undoes any
  // setenv made directly inside the scope, such as the one in the per-request test.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // This pointer is not owned, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Scans the rows in order and returns the second cell of the first row whose first cell is name. A
// missing row records a non-fatal failure and returns an empty string, so the test keeps checking
// the rest.
std::string value_of(const WireResultSet& status, const std::string& name) {
  for (const auto& row : status.rows)
    if (row[0] == name) return row[1];
  ADD_FAILURE() << "no status row " << name;
  return {};
}

class StatusListingsTest : public BatchFixture {};

TEST_F(StatusListingsTest, StatusRowsOfAServerWithoutCredentials) {
  ScopedEnv bind("MARLIXSQL_BIND_HOST", std::nullopt);
  ScopedEnv advertised("MARLIXSQL_ADVERTISED_HOST", "");
  ScopedEnv log_dir("MARLIXSQL_LOG_DIR", std::nullopt);
  // Two tables and one extra database give a table_count of 2 and a database_count of 2, since
  // main is counted along with other.
  ok("CREATE TABLE a (x INT); CREATE TABLE b (y INT); CREATE DATABASE other");

  auto status = admin_status_result(*engine_, *db());
  EXPECT_EQ(status.columns, (Columns{"name", "value"}));
  EXPECT_EQ(status.rows_affected, 0u);
  Columns names;
  for (const auto& row : status.rows) names.push_back(row[0]);
  // The rows must come back in exactly this order, not just as this set.
  EXPECT_EQ(names, (Columns{"status", "engine_version", "database", "tds_port", "wire_port",
                            "bind_host", "advertised_host", "data_dir", "database_root", "log_dir",
                            "uptime_seconds", "catalog_path", "table_count", "database_count",
                            "login_count", "wire_auth", "admin_auth", "tds_auth"}));
  // uptime_seconds is left out because its value varies; the check after the loop handles it.
  const std::pair<const char*, std::string> expected[] = {
      {"status", "ok"},
      {"engine_version", std::string(program_version())},
      {"database", "main"},
      {"tds_port", "1433"},
      {"wire_port", "1434"},
      {"bind_host", "127.0.0.1"},
      {"advertised_host", ""},
      {"data_dir", db()->dir.string()},
      {"database_root", root_.string()},
      {"log_dir", "/Library/Logs/MarlixSQL"},
      {"catalog_path", (db()->dir / "catalog.json").string()},
      {"table_count", "2"},
      {"database_count", "2"},
      {"login_count", "0"},
      {"wire_auth", "disabled"},
      {"admin_auth", "disabled"},
      {"tds_auth", "disabled"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(value_of(status, name), value) << name;
  // Only checks that the value is all digits. Note that an empty string would also pass, since
  // find_first_not_of returns npos for it.
  EXPECT_EQ(value_of(status, "uptime_seconds").find_first_not_of("0123456789"), std::string::npos);
}

TEST(StatusRows, TokensPortWrapAndEnvironmentReadPerRequest) {
  testing::TempDir root;
  auto engine = ServerEngine::open_root(root.path(), "Sales", 65535, "wire-secret", "admin-secret",
                                        TdsCredentials{"boot", "Boot-Passw0rd!"});
  ASSERT_TRUE(engine.ok()) << engine.error();
  auto database = (*engine)->get_database("sales");
  ASSERT_TRUE(database.ok()) << database.error();

  ScopedEnv bind("MARLIXSQL_BIND_HOST", "0.0.0.0");
  // This host is not valid UTF-8, and the expected rows show advertised_host falling back to
  // 127.0.0.1.
  ScopedEnv advertised("MARLIXSQL_ADVERTISED_HOST", "db.example\xff");  // not UTF-8
  ScopedEnv log_dir("MARLIXSQL_LOG_DIR", "/var/log/marlix");
  auto status = admin_status_result(**engine, **database);
  // The wire port is one above the TDS port and wraps around: 1433 gives 1434, and 65535 gives 0.
  // The database is looked up as "sales" but reported as "Sales".
  const std::pair<const char*, std::string> expected[] = {
      {"database", "Sales"},
      {"tds_port", "65535"},
      {"wire_port", "0"},
      {"bind_host", "0.0.0.0"},
      {"advertised_host", "127.0.0.1"},
      {"log_dir", "/var/log/marlix"},
      {"login_count", "1"},
      {"wire_auth", "enabled"},
      {"admin_auth", "enabled"},
      {"tds_auth", "enabled"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(value_of(status, name), value) << name;

  // Changing the variable after the first call shows in the next status result, so bind_host is
  // read on each request. The ScopedEnv above still restores the variable when the test ends.
  setenv("MARLIXSQL_BIND_HOST", "10.0.0.5", 1);
  EXPECT_EQ(value_of(admin_status_result(**engine, **database), "bind_host"), "10.0.0.5");
}

TEST_F(StatusListingsTest, ColumnsFindTablesWithOrWithoutTheDefaultSchema) {
  // The key names id and TOTAL match the columns Id and total regardless of case, so both show
  // primary_key YES.
  ok("CREATE TABLE dbo.orders (Id INT NOT NULL, name VARCHAR(50), total NUMERIC(10,2) NOT NULL, "
     "stamp DATETIME2(3), zone DATETIMEOFFSET, PRIMARY KEY (id, TOTAL))");
  ok("CREATE TABLE lines (n BIGINT)");
  // A DATETIMEOFFSET declared without a precision is listed as DATETIMEOFFSET(7).
  const Rows orders{{"Id", "INT", "NO", "YES"},
                    {"name", "VARCHAR(50)", "YES", "NO"},
                    {"total", "NUMERIC(10,2)", "NO", "YES"},
                    {"stamp", "DATETIME2(3)", "YES", "NO"},
                    {"zone", "DATETIMEOFFSET(7)", "YES", "NO"}};
  const auto& catalog = *db()->catalog;
  struct Case {
    const char* table;
    std::optional<Rows> rows;
  };
  // Both a schema prefix other than dbo and a differently cased dbo find the table. An empty name
  // after the dot is not found, and the error repeats the full text as given.
  const Case cases[] = {
      {"orders", orders},
      {"DBO.Orders", orders},
      {"other.lines", Rows{{"n", "BIGINT", "YES", "NO"}}},
      {"nope", std::nullopt},
      {"other.", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = columns_wire_result(catalog, c.table);
    if (!c.rows) {
      ASSERT_FALSE(result.ok()) << c.table;
      EXPECT_EQ(result.error(), std::string("table '") + c.table + "' not found");
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.table << ": " << result.error();
    EXPECT_EQ(result->columns, (Columns{"column_name", "data_type", "nullable", "primary_key"}));
    EXPECT_EQ(result->rows, *c.rows) << c.table;
  }
}

TEST_F(StatusListingsTest, MetadataRequestAnswersOnlyTheColumnsCommand) {
  ok("CREATE TABLE orders (id INT)");
  const auto& catalog = *db()->catalog;
  const Rows id_row{{"id", "INT", "YES", "NO"}};
  struct Case {
    const char* text;
    bool answered;
    std::string error;  // empty: the orders rows
  };
  // Whitespace around the text and the command's case are ignored. A tab between the command and
  // the table, or no table at all, leaves the text unanswered; an unknown table is answered with
  // an error.
  const Case cases[] = {
      {".columns orders", true, ""},
      {"  \t.COLUMNS   orders \n", true, ""},
      {".Columns dbo.orders", true, ""},
      {".columns nope", true, "table 'nope' not found"},
      {".columns", false, ""},
      {".columns   ", false, ""},
      {".columnsorders", false, ""},
      {".columns\torders", false, ""},
      {".tables", false, ""},
      {"SELECT * FROM orders", false, ""},
  };
  for (const auto& c : cases) {
    // An empty optional means this text is not answered here.
    auto answer = execute_wire_metadata_for_database(c.text, catalog);
    ASSERT_EQ(answer.has_value(), c.answered) << c.text;
    if (!answer) continue;
    if (c.error.empty()) {
      ASSERT_TRUE(answer->ok()) << c.text;
      EXPECT_EQ((*answer)->rows, id_row) << c.text;
    } else {
      ASSERT_FALSE(answer->ok()) << c.text;
      EXPECT_EQ(answer->error(), c.error);
    }
  }
}

TEST_F(StatusListingsTest, DatabasesTablesAndIntegrity) {
  // With no tables, the header is still present and there are no rows.
  auto empty_tables = tables_wire_result(*db());
  EXPECT_EQ(empty_tables.columns, (Columns{"table_name"}));
  EXPECT_TRUE(empty_tables.rows.empty());

  ok("CREATE DATABASE beta; CREATE DATABASE Alpha");
  ok("CREATE TABLE zed (x INT PRIMARY KEY); CREATE TABLE dbo.Apple (y INT); INSERT INTO zed VALUES "
     "(1), (2)");
  auto databases = databases_wire_result(*engine_);
  EXPECT_EQ(databases.columns, (Columns{"database_name"}));
  // The names are sorted without regard to case, so Alpha comes before beta. The tables listing
  // shows Apple without the dbo prefix it was created with.
  EXPECT_EQ(databases.rows, (Rows{{"Alpha"}, {"beta"}, {"main"}}));
  EXPECT_EQ(tables_wire_result(*db()).rows, (Rows{{"Apple"}, {"zed"}}));

  auto integrity = integrity_wire_result(*db());
  EXPECT_EQ(integrity.columns, (Columns{"scope", "status", "detail"}));
  // A summary row for the whole database comes first, followed by one row per table with its
  // column and row counts.
  EXPECT_EQ(integrity.rows, (Rows{{"database", "OK", "2 tables checked, 0 issues"},
                                  {"dbo.Apple", "OK", "1 columns, 0 rows"},
                                  {"zed", "OK", "1 columns, 2 rows"}}));
  EXPECT_EQ(integrity.rows_affected, 0u);
}

TEST(AdminLogs, LastEightyLinesOfEachLogAndMissingFiles) {
  testing::TempDir dir;
  std::string server_log;
  for (int i = 1; i <= 81; ++i) server_log += "line " + std::to_string(i) + "\r\n";
  testing::write_file(dir.file("server.log"), server_log);

  auto logs = admin_logs_result(dir.path());
  EXPECT_EQ(logs.columns, (Columns{"log", "line"}));
  // The 80 server.log rows plus one "missing" row for server_error.log make 81.
  ASSERT_EQ(logs.rows.size(), 81u);
  EXPECT_EQ(logs.rows.front(), (std::vector<std::string>{"server.log", "line 2"}));
  EXPECT_EQ(logs.rows[79], (std::vector<std::string>{"server.log", "line 81"}));
  EXPECT_EQ(logs.rows.back(),
            (std::vector<std::string>{"server_error.log",
                                      "missing: " + (dir.path() / "server_error.log").string()}));

  testing::write_file(dir.file("server_error.log"), "boom\n");
  // With server.log gone, its "missing" row comes first, because the two logs are always listed in
  // this order.
  std::filesystem::remove(dir.path() / "server.log");
  EXPECT_EQ(admin_logs_result(dir.path()).rows,
            (Rows{{"server.log", "missing: " + (dir.path() / "server.log").string()},
                  {"server_error.log", "boom"}}));

  ScopedEnv log_dir("MARLIXSQL_LOG_DIR", dir.path().string());
  EXPECT_EQ(server_log_dir(), dir.path());
}

}  // namespace
}  // namespace marlix::server
