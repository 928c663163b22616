// Table and column rows of a catalog: order, schema split, type texts and the
// lookup that falls back to the default schema.
#include "server/engine/catalog_rows.h"

#include <gtest/gtest.h>

namespace marlix::server {
namespace {

using catalog::ColumnInfo;
using catalog::TableSchema;
using sql::DataType;
using Kind = sql::DataType::Kind;

// The stored name keeps any schema inside the string, for example "sales.orders"; the code under
// test does the splitting.
TableSchema table(const std::string& name, std::vector<ColumnInfo> columns = {}) {
  TableSchema t;
  t.name = name;
  t.columns = std::move(columns);
  return t;
}

ColumnInfo column(const std::string& name, DataType type, bool nullable) {
  ColumnInfo c;
  c.name = name;
  c.data_type = type;
  c.nullable = nullable;
  return c;
}

// Restores the given tables into a fresh catalog, so each test starts from exactly those schemas.
std::shared_ptr<catalog::Catalog> catalog_of(std::vector<TableSchema> tables) {
  auto c = catalog::Catalog::create();
  c->restore(std::move(tables));
  return c;
}

// Rows are sorted by the lower-cased stored name, not by the split table name. "dbo.Zeta" sorts as
// "dbo.zeta", so it lands after "b" and before "sales.orders". "Ärger" comes last because its
// first UTF-8 byte, 0xC3, is above every ASCII letter.
TEST(CatalogRows, TablesInLowerCasedByteOrderWithSchemaSplit) {
  auto cat = catalog_of({table("b"), table("sales.orders"), table("A"), table("a_x"),
                         table("x.y.z"), table("Ärger"), table("dbo.Zeta"), table("..")});
  // "x.y.z" keeps only its last two parts, schema y and table z; ".." has no non-empty part, so it
  // stays whole under dbo.
  EXPECT_EQ(catalog_table_rows("Shop", *cat), (std::vector<TableRow>{
                                                  {"Shop", "dbo", "..", "BASE TABLE"},
                                                  {"Shop", "dbo", "A", "BASE TABLE"},
                                                  {"Shop", "dbo", "a_x", "BASE TABLE"},
                                                  {"Shop", "dbo", "b", "BASE TABLE"},
                                                  {"Shop", "dbo", "Zeta", "BASE TABLE"},
                                                  {"Shop", "sales", "orders", "BASE TABLE"},
                                                  {"Shop", "y", "z", "BASE TABLE"},
                                                  {"Shop", "dbo", "Ärger", "BASE TABLE"},
                                              }));
  // An empty catalog gives no table rows and no column rows.
  auto empty = catalog_of({});
  EXPECT_TRUE(catalog_table_rows("Shop", *empty).empty());
  EXPECT_TRUE(catalog_column_rows("Shop", *empty).empty());
}

// Empty pieces between dots are skipped. The last two non-empty pieces become schema and table,
// and a single piece takes dbo. With none, the name stays whole under dbo: "a..b" gives a and b,
// "sales." gives dbo and sales, "..." gives dbo and "...".
TEST(CatalogRows, SplitSchemaTableName) {
  struct Case {
    const char* name;
    const char* schema;
    const char* table;
  } cases[] = {
      {"orders", "dbo", "orders"}, {"sales.orders", "sales", "orders"},
      {"x.y.z", "y", "z"},         {"", "dbo", ""},
      {"...", "dbo", "..."},       {".orders", "dbo", "orders"},
      {"sales.", "dbo", "sales"},  {"a..b", "a", "b"},
      {"a.b.", "a", "b"},
  };
  for (const auto& c : cases) {
    auto [schema, tbl] = split_schema_table_name(c.name);
    EXPECT_EQ(schema, c.schema) << c.name;
    EXPECT_EQ(tbl, c.table) << c.name;
  }
}

// Tables follow the same lower-cased name order as the table rows, so "hr.T1" comes before "t2",
// and a table with no columns adds no rows. Ordinals start at 1 in stored order. A VarBinary of
// size 0 reads as max, and precision and scale appear in a brace form.
TEST(CatalogRows, ColumnsInStoredOrderWithTypeTexts) {
  auto cat = catalog_of({
      table("t2", {column("Z", DataType::of(Kind::Int), false)}),
      table("hr.T1", {column("id", DataType::of(Kind::BigInt), false),
                      column("Name", DataType::sized(Kind::Varchar, 50), true),
                      column("blob", DataType::sized(Kind::VarBinary, 0), true),
                      column("amount", DataType::numeric(18, 2), true),
                      column("at", DataType::with_precision(Kind::DateTime2, 7), false),
                      column("off", DataType::with_precision(Kind::DateTimeOffset, 3), true),
                      column("uid", DataType::of(Kind::UniqueIdentifier), true)}),
      table("empty"),
  });
  EXPECT_EQ(catalog_column_rows("db", *cat),
            (std::vector<ColumnRow>{
                {"db", "hr", "T1", "id", "1", "NO", "bigint"},
                {"db", "hr", "T1", "Name", "2", "YES", "varchar(50)"},
                {"db", "hr", "T1", "blob", "3", "YES", "varbinary(max)"},
                {"db", "hr", "T1", "amount", "4", "YES", "numeric { precision: 18, scale: 2 }"},
                {"db", "hr", "T1", "at", "5", "NO", "datetime2 { precision: 7 }"},
                {"db", "hr", "T1", "off", "6", "YES", "datetimeoffset { precision: 3 }"},
                {"db", "hr", "T1", "uid", "7", "YES", "uniqueidentifier"},
                {"db", "dbo", "t2", "Z", "1", "NO", "int"},
            }));
}

// Matching ignores letter case ("ORDERS", "sales.lines"). A bare name finds "dbo." plus that name,
// and a table stored without a schema is found under any schema prefix. A stored "Sales.Lines" is
// not found as bare "lines", "x.orders" does not find "dbo.orders", and "items." finds nothing.
TEST(CatalogRows, LookupFallsBackToTheDefaultSchema) {
  auto cat = catalog_of({table("dbo.orders"), table("items"), table("Sales.Lines")});
  struct Case {
    const char* name;
    const char* found;  // stored name, "" for nothing
  } cases[] = {
      {"orders", "dbo.orders"},
      {"ORDERS", "dbo.orders"},
      {"dbo.orders", "dbo.orders"},
      {"items", "items"},
      {"other.items", "items"},
      {"a.b.items", "items"},
      {"sales.lines", "Sales.Lines"},
      {"lines", ""},
      {"nope", ""},
      {"items.", ""},
      {"", ""},
      {"x.orders", ""},
  };
  for (const auto& c : cases) {
    auto t = catalog_table_with_default_schema(*cat, c.name);
    EXPECT_EQ(t ? t->name : "", c.found) << c.name;
  }
}

// Each cell becomes a Text value, even "" and "NULL", which stay strings rather than nulls;
// rows_affected is carried over unchanged.
TEST(CatalogRows, TextTableBecomesTextValues) {
  WireResultSet wire{{"a", "b"}, {{"1", ""}, {"NULL", "x"}}, 7};
  executor::ResultSet rs = information_schema_result_set(wire);
  EXPECT_EQ(rs.columns, wire.columns);
  EXPECT_EQ(rs.rows_affected, 7u);
  ASSERT_EQ(rs.rows.size(), 2u);
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 2; ++c) {
      ASSERT_EQ(rs.rows[r][c].kind(), catalog::ValueKind::Text);
      EXPECT_EQ(rs.rows[r][c].as_text(), wire.rows[r][c]);
    }
  // A default-built wire result gives a result set with no rows.
  EXPECT_TRUE(information_schema_result_set({}).rows.empty());
}

}  // namespace
}  // namespace marlix::server
