// The catalog views: which request a view answers and what each view holds,
// on a small fixture database.
#include "server/engine/catalog_views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "server/batch_fixture.h"
#include "server/security/roles_permissions.h"

namespace marlix::server {
namespace {

using Columns = std::vector<std::string>;

// catalog_view_of_query names the view a request reads; nullopt means the text is run as written.
TEST(CatalogViewChoice, OnlyASingleSelectFromAViewIsAnswered) {
  struct Case {
    const char* text;
    std::optional<CatalogView> view;
  };
  const Case cases[] = {
      // Letter case, select list, WHERE, brackets and a database prefix do not matter.
      {"SELECT name FROM SYS.TABLES WHERE name = 'x' ORDER BY name", CatalogView::kSysTables},
      {"select * from [sys].[tables]", CatalogView::kSysTables},
      {"SELECT * FROM \"Sys\".\"Tables\" AS t", CatalogView::kSysTables},
      {"SELECT * FROM master.sys.objects o", CatalogView::kSysObjects},
      {"SELECT * FROM [master].[sys].[all_objects]", CatalogView::kSysAllObjects},
      {"  SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES;  ", CatalogView::kTables},
      {"SELECT * FROM sys.master_files", CatalogView::kSysDatabaseFiles},
      {"SELECT * FROM sys.database_principals", CatalogView::kSysPrincipals},
      // The Kelvin sign lower-cases to 'k'; a dotted capital I to 'i' and a
      // combining dot, which matches no view.
      {"SELECT * FROM SYS.[\u212AEY_CONSTRAINTS]", CatalogView::kSysKeyConstraints},
      {"SELECT * FROM [\u0130NFORMATION_SCHEMA].TABLES", std::nullopt},
      // Of two views in the FROM clause the earlier one in the fixed order wins.
      {"SELECT c.name FROM sys.columns c JOIN sys.tables t ON c.object_id = t.object_id",
       CatalogView::kSysTables},
      {"SELECT * FROM information_schema.tables t CROSS JOIN information_schema.schemata s",
       CatalogView::kSchemata},
      {"SELECT * FROM users u JOIN sys.indexes i ON u.id = i.object_id", CatalogView::kSysIndexes},
      // A view name anywhere but in the FROM clause of one SELECT runs as written.
      {"SELECT 'sys.tables'", std::nullopt},
      {"SELECT * FROM users -- sys.tables", std::nullopt},
      {"SELECT * FROM users /* FROM sys.tables */", std::nullopt},
      {"INSERT INTO notes VALUES ('select * from sys.tables')", std::nullopt},
      {"DELETE FROM notes WHERE t = 'information_schema.columns'", std::nullopt},
      {"SELECT * FROM sys.tables; SELECT 1", std::nullopt},
      {"SELECT * FROM sys.tables WHERE", std::nullopt},
      {"SELECT * FROM tables", std::nullopt},
      {"SELECT * FROM mysys.tables", std::nullopt},
      {"SELECT * FROM sys.tables_backup", std::nullopt},
      {"", std::nullopt},
  };
  // Each case is checked on its own, and the query text is printed with any mismatch.
  for (const auto& c : cases) EXPECT_EQ(catalog_view_of_query(c.text), c.view) << c.text;
}

// The first loop covers each enum value from 0 up to kSysConstraints. The second checks that each
// listed name, written bare or ASCII upper-cased inside a select with an alias and a WHERE, maps
// back to its own view.
TEST(CatalogViewChoice, EveryViewNameParsesAsATable) {
  // Every view has a name a request can reach it by.
  for (int v = 0; v <= static_cast<int>(CatalogView::kSysConstraints); ++v) {
    auto names = catalog_view_names();
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [&](const auto& n) { return static_cast<int>(n.view) == v; }))
        << "view " << v;
  }
  for (const auto& [name, view] : catalog_view_names()) {
    std::string upper;
    for (char c : name)
      upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    EXPECT_EQ(catalog_view_of_query("SELECT * FROM " + std::string(name)), view) << name;
    EXPECT_EQ(catalog_view_of_query("select 1 as x from " + upper + " where 1 = 0"), view) << upper;
  }
}

// fnv1a_hash returns a 64-bit value, and the cast keeps only its low 32 bits for the comparison.
TEST(TableObjectId, Fnv1aAndItsRange) {
  // The low 32 bits agree with the published 32-bit FNV-1a vectors.
  const std::pair<const char*, uint32_t> vectors[] = {
      {"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
  for (const auto& [text, expected] : vectors)
    EXPECT_EQ(static_cast<uint32_t>(fnv1a_hash(text)), expected) << text;
  // The full hash wraps at 2^64, not 2^32.
  EXPECT_EQ(fnv1a_hash("foobar"), 0x2998276fbf9cf968ull);
  // "orders" and "ORDERS" get the same id, so the name's letter case is folded before the id is
  // derived. The key constraint id of "Orders" is 506036, which is 6036, the id of "orders", plus
  // 500000.
  EXPECT_EQ(table_object_id(""), 737261u);
  EXPECT_EQ(table_object_id("orders"), 6036u);
  EXPECT_EQ(table_object_id("ORDERS"), 6036u);
  EXPECT_EQ(table_object_id("dbo.Items"), 780338u);
  EXPECT_EQ(key_constraint_id("Orders"), 506036u);
}

// With no logins, sa alone is listed as principal 1. Given logins, each one's id is its 1-based
// position, an empty name is kept as "", and sa is not added.
TEST(SysPrincipalRows, PositionsNamesAndTheLoneSa) {
  EXPECT_EQ(sys_principal_rows({}), (TextRows{{"1", "sa", "S", "SQL_LOGIN"}}));
  EXPECT_EQ(sys_principal_rows({{"alice", "x"}, {}, {"bob"}}),
            (TextRows{{"1", "alice", "S", "SQL_LOGIN"},
                      {"2", "", "S", "SQL_LOGIN"},
                      {"3", "bob", "S", "SQL_LOGIN"}}));
}

// Wraps the views under test in a fixture that creates tables through ok and reads views directly.
class CatalogViewsTest : public BatchFixture {
 protected:
  // Fails unless the text is answered as a catalog view with zero rows affected. On failure it
  // returns an empty result, so the test goes on and also reports the content mismatch.
  WireResultSet view(const std::string& text) {
    auto answer = information_schema_wire_result(text, *db(), *engine_);
    EXPECT_TRUE(answer.has_value()) << text;
    if (answer) {
      EXPECT_EQ(answer->rows_affected, 0u) << text;
    }
    return answer.value_or(WireResultSet{});
  }

  // Orders declares a primary key. Items is created with a dbo prefix and gets two secondary
  // indexes, the second of them unique.
  void make_fixture() {
    ok("CREATE TABLE Orders (id INT PRIMARY KEY, amount NUMERIC(10,2) NOT NULL)");
    ok("CREATE TABLE dbo.Items (x INT, label VARCHAR(20))");
    ok("CREATE INDEX ix_label ON dbo.Items (label)");
    ok("CREATE UNIQUE INDEX ux_x ON dbo.Items (x)");
  }
};

TEST_F(CatalogViewsTest, ViewsOfAnEmptyDatabase) {
  auto tables = view("SELECT name FROM sys.tables");
  EXPECT_EQ(tables.columns, (Columns{"object_id", "name", "type", "type_desc"}));
  EXPECT_TRUE(tables.rows.empty());
  // The one schemata row is built from the current database, main, and the dbo schema.
  EXPECT_EQ(view("SELECT * FROM information_schema.schemata").rows,
            (TextRows{{"main", "dbo", "dbo", "main", "dbo", "utf8"}}));
  EXPECT_EQ(view("SELECT * FROM sys.schemas").rows, (TextRows{{"1", "dbo"}}));
  // sys.types is a fixed list of seven types, repeating each type id in its first two columns.
  EXPECT_EQ(view("SELECT * FROM sys.types").rows, (TextRows{{"56", "56", "int"},
                                                            {"127", "127", "bigint"},
                                                            {"62", "62", "float"},
                                                            {"104", "104", "bit"},
                                                            {"167", "167", "varchar"},
                                                            {"231", "231", "nvarchar"},
                                                            {"165", "165", "varbinary"}}));
  // No logins: the principals list sa alone.
  auto principals = view("SELECT * FROM sys.server_principals");
  EXPECT_EQ(principals.columns, (Columns{"principal_id", "name", "type", "type_desc"}));
  EXPECT_EQ(principals.rows, (TextRows{{"1", "sa", "S", "SQL_LOGIN"}}));
  // Each of these views answers no rows here but still gives its fixed column list, so a client
  // can read the layout.
  const std::pair<const char*, Columns> empty_views[] = {
      {"sys.views", {"object_id", "name", "schema_id"}},
      {"sys.dm_exec_sessions", {"session_id", "status"}},
      {"sys.foreign_keys", {"object_id", "parent_object_id", "name", "type", "type_desc"}},
      {"sys.key_constraints", {"object_id", "parent_object_id", "name", "type", "type_desc"}},
      {"sys.database_role_members",
       {"role_principal_id", "member_principal_id", "role_name", "member_name"}},
      {"sys.database_permissions",
       {"class_desc", "major_id", "grantee_principal_id", "grantee_name", "object_name",
        "permission_name", "state_desc"}},
  };
  for (const auto& [name, columns] : empty_views) {
    auto answer = view(std::string("SELECT * FROM ") + name);
    EXPECT_EQ(answer.columns, columns) << name;
    EXPECT_TRUE(answer.rows.empty()) << name;
  }
}

// Both ids come from lower-cased stored names, "dbo.items" and "orders", and the same ids reappear
// in every view below.
TEST_F(CatalogViewsTest, TableViewsShareObjectIds) {
  make_fixture();
  const std::string items = std::to_string(table_object_id("dbo.items"));
  const std::string orders = std::to_string(table_object_id("orders"));

  // sys.tables shows the table name without its schema; Items comes before Orders.
  EXPECT_EQ(view("SELECT * FROM sys.tables").rows,
            (TextRows{{items, "Items", "U", "USER_TABLE"}, {orders, "Orders", "U", "USER_TABLE"}}));
  auto columns = view("SELECT * FROM sys.columns");
  EXPECT_EQ(columns.columns, (Columns{"object_id", "name", "column_id", "is_nullable"}));
  // Orders.id reads 0 because it is the primary key, and amount reads 0 because it was declared
  // NOT NULL.
  EXPECT_EQ(columns.rows, (TextRows{{items, "x", "1", "1"},
                                    {items, "label", "2", "1"},
                                    {orders, "id", "1", "0"},
                                    {orders, "amount", "2", "0"}}));
  // sys.objects and sys.all_objects give identical rows, with names as the lower-cased stored
  // names and schema_id 1.
  const TextRows objects{{items, "dbo.items", "1", "U", "USER_TABLE"},
                         {orders, "orders", "1", "U", "USER_TABLE"}};
  for (const char* name : {"sys.objects", "sys.all_objects"}) {
    auto answer = view(std::string("SELECT * FROM ") + name);
    EXPECT_EQ(answer.columns, (Columns{"object_id", "name", "schema_id", "type", "type_desc"}));
    EXPECT_EQ(answer.rows, objects) << name;
  }
  auto indexes = view("SELECT * FROM sys.indexes");
  EXPECT_EQ(indexes.columns, (Columns{"object_id", "index_id", "name", "type", "type_desc",
                                      "is_unique", "is_primary_key"}));
  // Each table gets index 1, a clustered one named PK_ plus its lower-cased stored name. Only
  // Orders, which declared a key, has is_primary_key 1 there. Secondary indexes are numbered from
  // 2 in creation order, and is_unique follows UNIQUE.
  EXPECT_EQ(indexes.rows, (TextRows{{items, "1", "PK_dbo.items", "1", "CLUSTERED", "1", "0"},
                                    {items, "2", "ix_label", "2", "NONCLUSTERED", "0", "0"},
                                    {items, "3", "ux_x", "2", "NONCLUSTERED", "1", "0"},
                                    {orders, "1", "PK_orders", "1", "CLUSTERED", "1", "1"}}));
  // Only the table with a primary key has a key constraint, 500000 above its id.
  EXPECT_EQ(view("SELECT * FROM sys.key_constraints").rows,
            (TextRows{{std::to_string(table_object_id("orders") + 500000), orders, "PK_orders",
                       "PK", "PRIMARY_KEY_CONSTRAINT"}}));

  EXPECT_EQ(
      view("SELECT * FROM information_schema.tables").rows,
      (TextRows{{"main", "dbo", "Items", "BASE TABLE"}, {"main", "dbo", "Orders", "BASE TABLE"}}));
  auto info_columns = view("SELECT * FROM information_schema.columns");
  EXPECT_EQ(info_columns.columns,
            (Columns{"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME",
                     "ORDINAL_POSITION", "IS_NULLABLE", "DATA_TYPE"}));
  // The last row is Orders.amount, ordinal 2, with the numeric type text in brace form.
  EXPECT_EQ(info_columns.rows.back(),
            (std::vector<std::string>{"main", "dbo", "Orders", "amount", "2", "NO",
                                      "numeric { precision: 10, scale: 2 }"}));
}

TEST_F(CatalogViewsTest, DatabasesAndTheFilesOfTheCurrentOne) {
  ok("CREATE DATABASE alpha");
  ok("CREATE DATABASE Zeta");
  auto databases = view("SELECT * FROM sys.databases");
  EXPECT_EQ(databases.columns, (Columns{"database_id", "name", "state", "state_desc"}));
  // Database ids are 1-based positions in a listing that ignores letter case, so main is 2 even
  // though it was created first.
  EXPECT_EQ(databases.rows, (TextRows{{"1", "alpha", "0", "ONLINE"},
                                      {"2", "main", "0", "ONLINE"},
                                      {"3", "Zeta", "0", "ONLINE"}}));
  const std::string dir = db()->dir.string();
  // Both file views list the current database's data and log files under its directory, with
  // main's database_id of 2.
  const TextRows files{{"2", "1", "0", "ROWS", "main_data", dir + "/marlix.db", "0", "ONLINE"},
                       {"2", "2", "1", "LOG", "main_log", dir + "/marlix.wal", "0", "ONLINE"}};
  for (const char* name : {"sys.master_files", "sys.database_files"}) {
    auto answer = view(std::string("SELECT * FROM ") + name);
    EXPECT_EQ(answer.columns, (Columns{"database_id", "file_id", "type", "type_desc", "name",
                                       "physical_name", "state", "state_desc"}));
    EXPECT_EQ(answer.rows, files) << name;
  }
}

// "MAIN" and "Main" count as main, while the role in "other" and the denial on "other:orders" stay
// out of main's views.
TEST_F(CatalogViewsTest, RoleMembersAndPermissionsOfTheCurrentDatabase) {
  ASSERT_TRUE(set_database_role(root_, "other", "carol", "db_owner").ok());
  ASSERT_TRUE(set_database_role(root_, "MAIN", "bob", "db_datawriter").ok());
  ASSERT_TRUE(set_database_role(root_, "main", "alice", "db_datareader").ok());
  ASSERT_TRUE(set_object_permission(root_, "GRANT", "SELECT", "orders", "bob", "main").ok());
  ASSERT_TRUE(set_object_permission(root_, "DENY", "DELETE", "other:orders", "bob", "main").ok());
  ASSERT_TRUE(set_object_permission(root_, "DENY", "INSERT", "orders", "alice", "Main").ok());

  // Numbering counts only the current database's records, in file order.
  EXPECT_EQ(view("SELECT * FROM sys.database_role_members").rows,
            (TextRows{{"10000", "20000", "db_datareader", "alice"},
                      {"10001", "20001", "db_datawriter", "bob"}}));
  EXPECT_EQ(view("SELECT * FROM sys.database_permissions").rows,
            (TextRows{{"OBJECT_OR_COLUMN", "1", "20000", "alice", "orders", "INSERT", "DENY"},
                      {"OBJECT_OR_COLUMN", "2", "20001", "bob", "orders", "SELECT", "GRANT"}}));
}

TEST_F(CatalogViewsTest, UnreadableSecurityFileGivesAnEmptyView) {
  // A malformed roles file still gives a view with its four columns and no rows, not an error.
  std::ofstream(root_ / "database_roles.json") << "{ not json";
  auto answer = view("SELECT * FROM sys.database_role_members");
  EXPECT_EQ(answer.columns.size(), 4u);
  EXPECT_TRUE(answer.rows.empty());
}

// A statement whose text only mentions sys.tables is not taken as a view. The insert stores that
// text, and the select returns it as ordinary data.
TEST_F(CatalogViewsTest, TextMentioningAViewRunsAsItself) {
  ok("CREATE TABLE notes (t VARCHAR(100))");
  const std::string insert = "INSERT INTO notes VALUES ('SELECT * FROM sys.tables')";
  EXPECT_FALSE(information_schema_wire_result(insert, *db(), *engine_).has_value());
  ok(insert);
  const std::string select = "SELECT t FROM notes WHERE t LIKE '%sys.tables%'";
  EXPECT_FALSE(information_schema_wire_result(select, *db(), *engine_).has_value());
  auto rows = ok(select);
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0].to_string(), "SELECT * FROM sys.tables");
}

}  // namespace
}  // namespace marlix::server
