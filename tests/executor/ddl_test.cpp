// Table definition statements: what each leaves in the catalog, the pages it
// touches, its catalog record, and ALTER TABLE read back column by column.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "catalog/schema_json.h"
#include "executor/executor.h"
#include "sql_fixture.h"
#include "storage/btree.h"

namespace marlix::executor {
namespace {

using catalog::Row;
using testing::ErrorCase;
using testing::F;
using testing::I;
using testing::N;
using testing::SqlDb;
using testing::T;

// Collects the catalog-change records from the whole log, in log order.
std::vector<wal::LogRecord::CatalogChange> catalog_records(SqlDb& db) {
  std::vector<wal::LogRecord::CatalogChange> out;
  for (const auto& rec : db.log_records())
    if (const auto* c = std::get_if<wal::LogRecord::CatalogChange>(&rec.body)) out.push_back(*c);
  return out;
}

// Scans the named index over the full int64 range and returns its keys in tree order. If the table
// has no index by that name, the test is failed and an empty list is returned.
std::vector<int64_t> index_keys(SqlDb& db, const std::string& table, const std::string& index) {
  for (const auto& idx : db.catalog->get_indexes(table)) {
    if (idx.name != index) continue;
    storage::BTree tree(db.pool, idx.root_page_id);
    auto entries =
        tree.range_scan(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(entries.ok());
    std::vector<int64_t> keys;
    for (const auto& e : *entries) keys.push_back(e.key);
    return keys;
  }
  ADD_FAILURE() << "no index " << index;
  return {};
}

// A PRIMARY KEY creates no index, and a new table has no data page until rows arrive. The one
// catalog-change record's after image deserializes back to exactly the stored schema.
TEST(CreateTableTest, StoresDefaultsAndChecksWithoutIndexOrPage) {
  SqlDb db;
  db.exec(
      "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(10) DEFAULT 'x' CHECK (name <> ''), "
      "CONSTRAINT ck CHECK (id > 0), CHECK (id < 100))");
  const auto t = db.schema("t");
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_EQ(t.columns[1].default_value, T("x"));
  EXPECT_TRUE(t.columns[1].has_default);
  ASSERT_TRUE(t.columns[1].check_sql.has_value());
  EXPECT_FALSE(t.columns[0].check_sql.has_value());
  ASSERT_EQ(t.table_checks.size(), 2u);
  EXPECT_EQ(t.table_checks[0].name, "ck");
  EXPECT_FALSE(t.table_checks[1].name.has_value());
  EXPECT_EQ(t.primary_key, std::vector<std::string>{"id"});
  EXPECT_TRUE(t.indexes.empty());
  EXPECT_FALSE(t.first_page_id.has_value());
  EXPECT_TRUE(db.rows("t").empty());

  const auto recs = catalog_records(db);
  ASSERT_EQ(recs.size(), 1u);
  // The after bytes are copied into a string before deserializing.
  auto after =
      catalog::deserialize_schemas(std::string(recs[0].after.begin(), recs[0].after.end()));
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0], t);
}

// A default that refers to a column cannot be evaluated at CREATE TABLE, so has_default stays true
// with no value, and inserts store NULL. GETDATE() is evaluated once when the table is created,
// and every later insert copies that stored value.
TEST(CreateTableTest, DefaultsThatFailToEvaluateLeaveNoDefault) {
  SqlDb db;
  db.exec("CREATE TABLE t (a INT, b INT DEFAULT (a + 1), c VARCHAR(30) DEFAULT GETDATE())");
  const auto t = db.schema("t");
  EXPECT_FALSE(t.columns[1].default_value.has_value());
  EXPECT_TRUE(t.columns[1].has_default);
  ASSERT_TRUE(t.columns[2].default_value.has_value());
  db.exec("INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2)");
  const auto rows = db.rows("t");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], N());
  // The time of CREATE TABLE, the same for every insert.
  EXPECT_EQ(rows[0][2], *t.columns[2].default_value);
  EXPECT_EQ(rows[1][2], *t.columns[2].default_value);
}

// Each case runs on a fresh database. Checks holding a subquery, a variable or a window function
// are refused with a message naming the column or the constraint ('unnamed' without a name). A
// default that overflows a float also fails.
TEST(CreateTableTest, RefusesWhatCannotBeStoredAndChangesNothing) {
  struct Case {
    const char* sql;
    const char* fragment;
  };
  const Case cases[] = {
      {"CREATE TABLE t (a INT CHECK (EXISTS (SELECT 1)))", "on column 'a' cannot be stored"},
      {"CREATE TABLE t (a INT CHECK (a > @limit))", "on column 'a' cannot be stored"},
      {"CREATE TABLE t (a INT, CONSTRAINT ck CHECK (NOT EXISTS (SELECT 1)))",
       "'ck' cannot be stored"},
      {"CREATE TABLE t (a INT, CHECK (ROW_NUMBER() OVER (ORDER BY a) > 0))",
       "'unnamed' cannot be stored"},
      {"CREATE TABLE t (a FLOAT DEFAULT (1e308 * 10.0))", ""},
  };
  for (const auto& c : cases) {
    SqlDb db;
    const std::string e = db.error_of(c.sql);
    EXPECT_NE(e.find(c.fragment), std::string::npos) << c.sql << " -> " << e;
    // A refused CREATE TABLE leaves no table behind.
    EXPECT_FALSE(db.catalog->get_table("t").has_value()) << c.sql;
  }
}

// IF NOT EXISTS on an existing table keeps the old schema but still logs a catalog record whose
// before and after are equal. Table names clash regardless of case, and the error uses the
// spelling that was given.
TEST(CreateTableTest, IfNotExistsLeavesTheExistingTableAlone) {
  SqlDb db;
  db.exec("CREATE TABLE t (a INT CHECK (a > 0))");
  const auto before = db.schema("t");
  db.exec("CREATE TABLE IF NOT EXISTS t (b INT CHECK (b < 0), CONSTRAINT x CHECK (b = 1))");
  EXPECT_EQ(db.schema("t"), before);
  EXPECT_EQ(db.error_of("CREATE TABLE T (a INT)"), "table 'T' already exists");
  const auto recs = catalog_records(db);
  // Two records: the first CREATE and the IF NOT EXISTS no-op. The refused CREATE of 'T' logged
  // none.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].before, recs[1].after);
}

// Both DROP TABLE and TRUNCATE TABLE are refused while any foreign key references the table,
// including a key of the table on itself. After the child is dropped, the parent can go.
TEST(DropTableTest, ForeignKeysBlockDropAndTruncate) {
  SqlDb db;
  db.exec(
      "CREATE TABLE p (id INT PRIMARY KEY);"
      "CREATE TABLE c (pid INT, CONSTRAINT fk_c FOREIGN KEY (pid) REFERENCES p (id));"
      "CREATE TABLE s (id INT PRIMARY KEY, parent INT)");
  // A key of a table on itself (the catalog only lets one in through a stored schema).
  auto s = db.schema("s");
  s.foreign_keys = {{std::nullopt, {"parent"}, "s", {"id"}, std::nullopt, std::nullopt}};
  // The self-referencing key is put in by swapping s in a catalog snapshot and restoring the whole
  // snapshot.
  auto all = db.catalog->snapshot();
  for (auto& t : all)
    if (t.name == "s") t = s;
  db.catalog->restore(all);
  for (const char* stmt : {"DROP TABLE p", "TRUNCATE TABLE p"})
    EXPECT_EQ(db.error_of(stmt),
              "cannot drop or truncate 'p' because foreign key 'fk_c' on 'c' "
              "references it");
  EXPECT_EQ(db.error_of("DROP TABLE s"),
            "cannot drop or truncate 's' because foreign key 'FK_parent_id' on 's' references it");
  EXPECT_TRUE(db.catalog->get_table("p") && db.catalog->get_table("c"));
  db.exec("DROP TABLE c; DROP TABLE p");
  EXPECT_FALSE(db.catalog->get_table("p").has_value());
  EXPECT_EQ(db.error_of("DROP TABLE p"), "table 'p' does not exist");

  // DROP TABLE IF EXISTS on a missing table still writes one catalog record, with equal before and
  // after.
  const std::size_t before = catalog_records(db).size();
  db.exec("DROP TABLE IF EXISTS p");
  const auto recs = catalog_records(db);
  ASSERT_EQ(recs.size(), before + 1);
  EXPECT_EQ(recs.back().before, recs.back().after);
}

// TRUNCATE frees the table's pages and empties its index but keeps the index definition. The
// identity counter is not reset: IDENTITY(1, 1) had handed out 1 and 2, so the next row gets 3.
TEST(TruncateTest, KeepsIdentityAndIndexDefinitions) {
  SqlDb db;
  db.exec(
      "CREATE TABLE t (id INT IDENTITY(1, 1), k INT);"
      "CREATE INDEX ik ON t (k);"
      "INSERT INTO t (k) VALUES (10), (20)");
  db.exec("TRUNCATE TABLE t");
  EXPECT_TRUE(db.rows("t").empty());
  EXPECT_FALSE(db.schema("t").first_page_id.has_value());
  ASSERT_EQ(db.catalog->get_indexes("t").size(), 1u);
  EXPECT_TRUE(index_keys(db, "t", "ik").empty());

  db.exec("INSERT INTO t (k) VALUES (30)");
  EXPECT_EQ(db.rows("t"), (std::vector<Row>{{I(3), I(30)}}));
  EXPECT_EQ(index_keys(db, "t", "ik"), std::vector<int64_t>{30});
}

TEST(CreateIndexTest, BuildsFromRowsAndRefusesNonIntegers) {
  SqlDb db;
  db.exec("CREATE TABLE t (a INT, b INT, c VARCHAR(5)); CREATE TABLE e (a INT)");
  // An index on an empty table still gets a root page.
  db.exec("CREATE INDEX ie ON e (a)");
  EXPECT_NE(db.catalog->get_indexes("e").at(0).root_page_id, storage::kNoPage);

  db.exec("INSERT INTO t VALUES (2, 1, 'x'), (2, NULL, 'y'), (1, 3, 'z')");
  // Only the first listed column is indexed. The keys 1, 2, 2 show that the UNIQUE index was built
  // even though two rows share a = 2.
  db.exec("CREATE UNIQUE INDEX ia ON t (a, b)");  // the first column only
  const auto idx = db.catalog->get_indexes("t");
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx[0].column, "a");
  EXPECT_TRUE(idx[0].is_unique);
  EXPECT_EQ(index_keys(db, "t", "ia"), (std::vector<int64_t>{1, 2, 2}));

  // b is declared INT yet refused while it holds a NULL. The name "IA" clashes with "ia"
  // regardless of case, but with b the type error is reported before the name clash.
  const ErrorCase cases[] = {
      {"CREATE INDEX ib ON t (b)", "column 'b' must be an integer type to create an index"},
      {"CREATE INDEX ic ON t (c)", "column 'c' must be an integer type to create an index"},
      {"CREATE INDEX ix ON t (nope)", "column 'nope' not found on 't'"},
      {"CREATE INDEX ix ON missing (a)", "table 'missing' does not exist"},
      {"CREATE INDEX IA ON t (b)", "column 'b' must be an integer type to create an index"},
      {"CREATE INDEX IA ON t (a)", "index 'IA' already exists on 't'"},
  };
  db.expect_errors(cases);

  // IF NOT EXISTS on an existing index builds nothing: no page is allocated.
  auto probe = db.pool->new_page();
  ASSERT_TRUE(probe.ok());
  db.pool->unpin(probe->frame, true);
  db.exec("CREATE INDEX IF NOT EXISTS ia ON t (b)");
  auto next = db.pool->new_page();
  ASSERT_TRUE(next.ok());
  db.pool->unpin(next->frame, true);
  EXPECT_EQ(next->page_id, probe->page_id + 1);
  EXPECT_EQ(db.catalog->get_indexes("t"), idx);
}

// Dropping a missing index is an error unless IF EXISTS is given; then it succeeds quietly.
TEST(DropIndexTest, RemovesDefinitionAndHonoursIfExists) {
  SqlDb db;
  db.exec("CREATE TABLE t (a INT); CREATE INDEX ia ON t (a)");
  db.exec("DROP INDEX ia ON t");
  EXPECT_TRUE(db.catalog->get_indexes("t").empty());
  EXPECT_EQ(db.error_of("DROP INDEX ia ON t"), "index 'ia' does not exist on 't'");
  db.exec("DROP INDEX IF EXISTS ia ON t");
}

// ALTER TABLE: every column read back by name after each change.
class AlterTableTest : public ::testing::Test {
 protected:
  // Three rows and an index on c, recreated for each test.
  void SetUp() override {
    db.exec(
        "CREATE TABLE t (a INT, b VARCHAR(20), c INT);"
        "CREATE INDEX ic ON t (c);"
        "INSERT INTO t VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30)");
  }

  // Each row as a map from column name to value, through the current schema.
  std::vector<std::vector<std::pair<std::string, catalog::Value>>> named_rows() {
    // Values are paired with names by position in the current schema. A stored row shorter than
    // the schema, such as one written before ADD, reads as NULL in the missing columns.
    const auto schema = db.schema("t");
    std::vector<std::vector<std::pair<std::string, catalog::Value>>> out;
    for (const Row& r : db.rows("t")) {
      std::vector<std::pair<std::string, catalog::Value>> named;
      for (std::size_t i = 0; i < schema.columns.size(); ++i)
        named.emplace_back(schema.columns[i].name, i < r.size() ? r[i] : N());
      out.push_back(named);
    }
    return out;
  }

  SqlDb db;
};

using Named = std::vector<std::vector<std::pair<std::string, catalog::Value>>>;

// ADD with a DEFAULT does not rewrite old rows, so they read NULL in d. Updating row 1 lengthens
// it and moves it to the end of the scan. The new insert gets the default 7 in d and NULL in the
// unlisted b and c.
TEST_F(AlterTableTest, AddColumnReadsNullForOldRowsAndUpdateSetsIt) {
  db.exec("ALTER TABLE t ADD d INT DEFAULT 7");
  EXPECT_EQ(named_rows()[0],
            (Named::value_type{{"a", I(1)}, {"b", T("one")}, {"c", I(10)}, {"d", N()}}));
  db.exec("UPDATE t SET d = a * 100 WHERE a = 1; INSERT INTO t (a) VALUES (4)");
  const auto rows = named_rows();
  ASSERT_EQ(rows.size(), 4u);
  // The updated row grew and moved behind the others.
  EXPECT_EQ(rows[2],
            (Named::value_type{{"a", I(1)}, {"b", T("one")}, {"c", I(10)}, {"d", I(100)}}));
  EXPECT_EQ(rows[3], (Named::value_type{{"a", I(4)}, {"b", N()}, {"c", N()}, {"d", I(7)}}));
}

// Dropping b rewrites every row without that value, so c keeps its own values. The index on c
// still points at each rewritten row: a rebuild gives the same keys, and a DELETE by c removes the
// right entry.
TEST_F(AlterTableTest, DropColumnShiftsNoValueUnderAnotherName) {
  db.exec("ALTER TABLE t DROP COLUMN b");
  EXPECT_EQ(named_rows(), (Named{{{"a", I(1)}, {"c", I(10)}},
                                 {{"a", I(2)}, {"c", I(20)}},
                                 {{"a", I(3)}, {"c", I(30)}}}));
  // The index on c still finds every row where it now lives.
  EXPECT_EQ(index_keys(db, "t", "ic"), (std::vector<int64_t>{10, 20, 30}));
  ASSERT_TRUE(db.executor().rebuild_indexes().ok());
  EXPECT_EQ(index_keys(db, "t", "ic"), (std::vector<int64_t>{10, 20, 30}));
  db.exec("DELETE FROM t WHERE c = 20");
  EXPECT_EQ(index_keys(db, "t", "ic"), (std::vector<int64_t>{10, 30}));
}

// Dropping an indexed column also removes its index, so a rebuild afterwards has nothing left to
// fail on.
TEST_F(AlterTableTest, DropColumnRemovesItsIndex) {
  db.exec("ALTER TABLE t DROP COLUMN c");
  EXPECT_TRUE(db.catalog->get_indexes("t").empty());
  EXPECT_TRUE(db.executor().rebuild_indexes().ok());
  EXPECT_EQ(named_rows()[2], (Named::value_type{{"a", I(3)}, {"b", T("three")}}));
}

// ALTER COLUMN moves the column, with its values and new type, to the end of the schema. Naming a
// column that does not exist adds it at the end, where old rows read NULL.
TEST_F(AlterTableTest, AlterColumnMovesItToTheEndWithItsValues) {
  db.exec("ALTER TABLE t ALTER COLUMN a BIGINT");
  const auto schema = db.schema("t");
  ASSERT_EQ(schema.columns.size(), 3u);
  EXPECT_EQ(schema.columns[2].name, "a");
  EXPECT_EQ(schema.columns[2].data_type, sql::DataType::of(sql::DataType::Kind::BigInt));
  EXPECT_EQ(named_rows(), (Named{{{"b", T("one")}, {"c", I(10)}, {"a", I(1)}},
                                 {{"b", T("two")}, {"c", I(20)}, {"a", I(2)}},
                                 {{"b", T("three")}, {"c", I(30)}, {"a", I(3)}}}));
  // A column that did not exist is simply added.
  db.exec("ALTER TABLE t ALTER COLUMN z INT");
  EXPECT_EQ(named_rows()[0].back(), (std::pair<std::string, catalog::Value>{"z", N()}));
}

// DROP COLUMN runs as one transaction in the log: Begin first, the catalog change second to last,
// Commit last. The row rewrites come in between, at least one per row for the three rows.
TEST_F(AlterTableTest, RowRewritesAreLoggedInTheStatementTransaction) {
  const std::size_t before = db.log_records().size();
  db.exec("ALTER TABLE t DROP COLUMN a");
  std::vector<wal::LogKind> kinds;
  const auto recs = db.log_records();
  for (std::size_t i = before; i < recs.size(); ++i) kinds.push_back(recs[i].kind());
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), wal::LogKind::Begin);
  EXPECT_EQ(kinds[kinds.size() - 2], wal::LogKind::CatalogChange);
  EXPECT_EQ(kinds.back(), wal::LogKind::Commit);
  std::size_t row_changes = 0;
  for (auto k : kinds)
    if (k == wal::LogKind::Update || k == wal::LogKind::Delete || k == wal::LogKind::Insert)
      ++row_changes;
  EXPECT_GE(row_changes, 3u);
}

// ADD CONSTRAINT and DROP CONSTRAINT leave the schema unchanged but each logs a catalog record;
// the last one's before and after are equal.
TEST_F(AlterTableTest, ConstraintActionsChangeNothingButAreRecorded) {
  const auto before = db.schema("t");
  db.exec("ALTER TABLE t ADD CONSTRAINT ck CHECK (a > 0); ALTER TABLE t DROP CONSTRAINT ck");
  EXPECT_EQ(db.schema("t"), before);
  const auto recs = catalog_records(db);
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs.back().before, recs.back().after);
}

// A refused ALTER COLUMN leaves both the schema and the stored rows as they were. Dropping a
// missing column and adding an existing one fail with their own messages.
TEST_F(AlterTableTest, RefusedAlterColumnChangesNothing) {
  const auto before = db.schema("t");
  const auto rows = named_rows();
  EXPECT_NE(db.error_of("ALTER TABLE t ALTER COLUMN a INT CHECK (EXISTS (SELECT 1))")
                .find("cannot be stored"),
            std::string::npos);
  EXPECT_EQ(db.schema("t"), before);
  EXPECT_EQ(named_rows(), rows);
  EXPECT_EQ(db.error_of("ALTER TABLE t DROP COLUMN nope"), "column 'nope' does not exist on 't'");
  EXPECT_EQ(db.error_of("ALTER TABLE t ADD b INT"), "column 'b' already exists on 't'");
}

}  // namespace
}  // namespace marlix::executor
