// The fixed-layout answers of the catalog procedures, reached through EXEC.
#include "server/engine/catalog_procedures.h"

#include <gtest/gtest.h>

#include "server/batch_fixture.h"

namespace marlix::server {
namespace {

using Texts = std::vector<std::vector<std::string>>;

// Turns a result set into rows of strings; a value whose kind is not Text records a failure but is
// still converted, so one bad cell does not hide the rest of the comparison.
Texts texts(const executor::ResultSet& r) {
  Texts out;
  for (const auto& row : r.rows) {
    std::vector<std::string> t;
    for (const auto& v : row) {
      EXPECT_EQ(v.kind(), catalog::ValueKind::Text);
      t.push_back(v.to_string());
    }
    out.push_back(std::move(t));
  }
  return out;
}

// An empty subclass, so that the TEST_F cases below form their own suite; each batch runs through
// the fixture's ok helper.
class CatalogProceduresTest : public BatchFixture {};

TEST_F(CatalogProceduresTest, TablesAndColumnsOfTheCurrentDatabase) {
  // With no tables, sp_tables answers no rows, yet sp_columns still reports its full 19-column
  // layout, so the layout does not depend on there being columns to list.
  EXPECT_TRUE(texts(ok("EXEC sp_tables")).empty());
  EXPECT_EQ(ok("EXEC sp_columns").columns.size(), 19u);
  ok("CREATE TABLE b (x INT)");
  ok("CREATE TABLE A (id INT NOT NULL, name VARCHAR(50), blob VARBINARY(16), f FLOAT, big BIGINT, "
     "flag BIT)");

  // A database prefix, a schema and an upper-cased procedure name are all accepted, and the 'b'
  // argument does not filter: both tables come back, A before b.
  auto tables = ok("EXEC [master].dbo.SP_TABLES 'b'");
  EXPECT_EQ(tables.columns, (std::vector<std::string>{"TABLE_QUALIFIER", "TABLE_OWNER",
                                                      "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
  EXPECT_EQ(texts(tables),
            (Texts{{"main", "dbo", "A", "TABLE", ""}, {"main", "dbo", "b", "TABLE", ""}}));
  // The answer is a query result, so no rows count as affected.
  EXPECT_EQ(tables.rows_affected, 0u);

  // Arguments are ignored: every column of every table.
  auto cols = ok("EXEC sp_columns_100 'b'");
  EXPECT_EQ(cols.columns,
            (std::vector<std::string>{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME",
                                      "DATA_TYPE", "TYPE_NAME", "PRECISION", "LENGTH", "SCALE",
                                      "RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
                                      "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION",
                                      "IS_NULLABLE", "SS_DATA_TYPE"}));
  // Builds one expected sp_columns row; only the type code, type text, ordinal and nullability
  // vary. PRECISION 4000, LENGTH 8000 and the other fixed cells are the same for every column
  // whatever its type, and the code is repeated in DATA_TYPE, SQL_DATA_TYPE and SS_DATA_TYPE.
  auto row = [](std::string table, std::string col, std::string code, std::string type,
                std::string ord, bool nullable) {
    return std::vector<std::string>{"main",
                                    "dbo",
                                    table,
                                    col,
                                    code,
                                    type,
                                    "4000",
                                    "8000",
                                    "0",
                                    "10",
                                    nullable ? "1" : "0",
                                    "",
                                    "",
                                    code,
                                    "",
                                    "8000",
                                    ord,
                                    nullable ? "YES" : "NO",
                                    code};
  };
  // Columns come in declared order within each table, A's before b's. Only A.id was declared NOT
  // NULL, so it alone reads 0 and NO; b.x reads 1 and YES.
  EXPECT_EQ(
      texts(cols),
      (Texts{row("A", "id", "4", "int", "1", false),
             row("A", "name", "12", "varchar(50)", "2", true),
             row("A", "blob", "12", "varbinary(16)", "3", true),
             row("A", "f", "8", "float", "4", true), row("A", "big", "-5", "bigint", "5", true),
             row("A", "flag", "-7", "bit", "6", true), row("b", "x", "4", "int", "1", true)}));
  // Called with no argument, sp_columns gives exactly the same rows.
  EXPECT_EQ(texts(ok("EXEC sp_columns")), texts(cols));
}

TEST_F(CatalogProceduresTest, ServerAnswers) {
  EXPECT_EQ(texts(ok("EXEC sp_server_info")), (Texts{{"1", "DBMS_NAME", "MarlixSQL"},
                                                     {"2", "DBMS_VER", "12.0.0"},
                                                     {"18", "DBMS_SQL_CONFORMANCE", "ENTRY"},
                                                     {"22", "ACCESSIBLE_TABLES", "Y"},
                                                     {"100", "USER_NAME", "sa"}}));
  auto schemata = ok("EXEC sp_schemata");
  EXPECT_EQ(schemata.columns,
            (std::vector<std::string>{"SCHEMA_NAME", "SCHEMA_OWNER", "CATALOG_NAME"}));
  EXPECT_EQ(texts(schemata), (Texts{{"dbo", "dbo", "main"}}));
  // Zeta is created before alpha, yet the listing below is alpha, main, Zeta. Byte order would put
  // 'Z' (0x5A) before 'a' (0x61), so the order ignores letter case; every size reads "0".
  ok("CREATE DATABASE Zeta; CREATE DATABASE alpha");
  auto dbs = ok("EXEC sp_databases");
  EXPECT_EQ(dbs.columns, (std::vector<std::string>{"DATABASE_NAME", "DATABASE_SIZE", "REMARKS"}));
  EXPECT_EQ(texts(dbs), (Texts{{"alpha", "0", ""}, {"main", "0", ""}, {"Zeta", "0", ""}}));
}

// These builders are plain functions, checked here without a server or a database.
TEST(CatalogProcedureBuilders, PropertiesCodesAndSingleValues) {
  const std::pair<const char*, const char*> props[] = {
      {"select serverproperty('engineedition')", "3"},
      {"select serverproperty('edition')", "MarlixSQL Developer Preview"},
      {"select serverproperty('productmajorversion')", "12"},
      {"select serverproperty('productversion')", "12.0.0"},
      {"select serverproperty('productlevel')", "RTM"},
      {"select serverproperty('servername')", "MarlixSQL"},
      {"select serverproperty('machinename')", "MarlixSQL"},
  };
  // The probe is the whole query text, and the property name inside it is lower-cased.
  for (const auto& [probe, want] : props)
    EXPECT_EQ(tds_server_property_value(probe), want) << probe;
  // Only an exact lower-case match of a known type name gets its own code. "Int", " int", a sized
  // varchar and the numeric text all get 12, the same code as varchar.
  const std::pair<const char*, const char*> codes[] = {
      {"int", "4"},
      {"integer", "4"},
      {"bigint", "-5"},
      {"bit", "-7"},
      {"boolean", "-7"},
      {"real", "8"},
      {"double", "8"},
      {"varbinary", "-3"},
      {"bytes", "-3"},
      {"varchar(50)", "12"},
      {"Int", "12"},
      {" int", "12"},
      {"numeric { precision: 18, scale: 2 }", "12"},
  };
  for (const auto& [type, want] : codes) EXPECT_EQ(tds_odbc_data_type(type), want) << type;
  // Builds a one-row, one-column result whose column is named by the first argument.
  auto one = tds_single_value_result("version", "12.0.0");
  EXPECT_EQ(one.columns, std::vector<std::string>{"version"});
  EXPECT_EQ(texts(one), (Texts{{"12.0.0"}}));
}

}  // namespace
}  // namespace marlix::server
