// Stored rows across ALTER TABLE: for every sequence of ADD, DROP and ALTER
// COLUMN a value is read under its own column's name or not at all, before
// and after a restart; rows that earlier versions left holding a dropped
// last column's value read the same and never pass it on. And an integer
// index and NULL: CREATE INDEX refuses a column holding one, an index that
// exists takes NULLs without an entry, and lookups agree with scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/row_codec.h"
#include "executor/executor.h"
#include "executor/row_store.h"
#include "server/batch_fixture.h"

namespace marlix::server {
namespace {

using catalog::Value;

Value I(int64_t v) { return Value::Int(v); }
Value T(std::string v) { return Value::Text(std::move(v)); }

class StoredColumnsTest : public BatchFixture {
 protected:
  // SELECT * as "header | row; row; ..." with the rows sorted, so that rows
  // a rewrite moved compare equal.
  std::string table_text(const std::string& table = "t") {
    auto r = ok("SELECT * FROM " + table);
    std::string out;
    for (const auto& c : r.columns) out += (out.empty() ? "" : ",") + c;
    std::vector<std::string> rows;
    for (const auto& row : r.rows) {
      std::string line;
      for (const auto& v : row) {
        if (!line.empty()) line += ",";
        if (v.is_null())
          line += "NULL";
        else if (v.kind() == catalog::ValueKind::Text)
          line += "'" + v.to_string() + "'";
        else
          line += v.to_string();
      }
      rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end());
    out += " |";
    for (const auto& line : rows) out += " " + line + ";";
    return out;
  }
};

struct Sequence {
  const char* name;
  const char* statements;  // run after the table below is made
  const char* expected;    // table_text after them, and after a restart
};

// From CREATE TABLE t (id INT PRIMARY KEY, a INT, b VARCHAR(40)) holding
// (1, 5, 'hello') and (2, 6, 'world').
const Sequence kSequences[] = {
    {"drop last, add", "ALTER TABLE t DROP COLUMN b; ALTER TABLE t ADD c INT",
     "id,a,c | 1,5,NULL; 2,6,NULL;"},
    {"drop last, add the same name", "ALTER TABLE t DROP COLUMN b; ALTER TABLE t ADD b VARCHAR(40)",
     "id,a,b | 1,5,NULL; 2,6,NULL;"},
    {"drop middle, add", "ALTER TABLE t DROP COLUMN a; ALTER TABLE t ADD c INT",
     "id,b,c | 1,'hello',NULL; 2,'world',NULL;"},
    {"drop first, add the same name", "ALTER TABLE t DROP COLUMN id; ALTER TABLE t ADD id INT",
     "a,b,id | 5,'hello',NULL; 6,'world',NULL;"},
    {"drop two, add two",
     "ALTER TABLE t DROP COLUMN a; ALTER TABLE t DROP COLUMN b; ALTER TABLE t ADD x INT;"
     "ALTER TABLE t ADD y VARCHAR(40)",
     "id,x,y | 1,NULL,NULL; 2,NULL,NULL;"},
    {"alter middle", "ALTER TABLE t ALTER COLUMN a BIGINT", "id,b,a | 1,'hello',5; 2,'world',6;"},
    {"alter last", "ALTER TABLE t ALTER COLUMN b VARCHAR(80)",
     "id,a,b | 1,5,'hello'; 2,6,'world';"},
    {"alter, then drop the column it moved past, then add",
     "ALTER TABLE t ALTER COLUMN a INT; ALTER TABLE t DROP COLUMN a; ALTER TABLE t ADD c INT",
     "id,b,c | 1,'hello',NULL; 2,'world',NULL;"},
    {"alter a missing column, drop it, add",
     "ALTER TABLE t ALTER COLUMN z INT;"
     "UPDATE t SET z = 9; ALTER TABLE t DROP COLUMN z; ALTER TABLE t ADD c INT",
     "id,a,b,c | 1,5,'hello',NULL; 2,6,'world',NULL;"},
    {"rows of both lengths lose a dropped last column",
     "ALTER TABLE t ADD c INT; INSERT INTO t VALUES (3, 7, 'x', 9); ALTER TABLE t DROP COLUMN c;"
     "ALTER TABLE t ADD d INT",
     "id,a,b,d | 1,5,'hello',NULL; 2,6,'world',NULL; 3,7,'x',NULL;"},
    {"an added default is no stored value",
     "ALTER TABLE t ADD c INT DEFAULT 4;"
     "ALTER TABLE t DROP COLUMN c; ALTER TABLE t ADD d INT",
     "id,a,b,d | 1,5,'hello',NULL; 2,6,'world',NULL;"},
    {"drop every column but one, add back",
     "ALTER TABLE t DROP COLUMN b; ALTER TABLE t DROP COLUMN a; ALTER TABLE t ADD a INT;"
     "ALTER TABLE t ADD b VARCHAR(40)",
     "id,a,b | 1,NULL,NULL; 2,NULL,NULL;"},
    {"in one transaction",
     "BEGIN TRANSACTION; ALTER TABLE t DROP COLUMN b; ALTER TABLE t ADD c INT; COMMIT",
     "id,a,c | 1,5,NULL; 2,6,NULL;"},
    {"rolled back",
     "BEGIN TRANSACTION; ALTER TABLE t DROP COLUMN b; ROLLBACK;"
     "ALTER TABLE t ADD c INT",
     "id,a,b,c | 1,5,'hello',NULL; 2,6,'world',NULL;"},
};

TEST_F(StoredColumnsTest, NoSequenceReadsAValueUnderAnotherColumnsName) {
  for (const Sequence& s : kSequences) {
    SCOPED_TRACE(s.name);
    ok("DROP TABLE IF EXISTS t; CREATE TABLE t (id INT PRIMARY KEY, a INT, b VARCHAR(40));"
       "INSERT INTO t VALUES (1, 5, 'hello'), (2, 6, 'world')");
    ok(s.statements);
    EXPECT_EQ(table_text(), s.expected);
    open_engine();
    EXPECT_EQ(table_text(), s.expected) << "after a restart";
  }
}

// Rows that a DROP of the last column left as they were (as this server did
// before it rewrote them) read the same, and an ADD does not show the value.
TEST_F(StoredColumnsTest, RowsStillHoldingADroppedLastColumnNeverPassItOn) {
  ok("CREATE TABLE t (id INT PRIMARY KEY, a INT)");
  {
    auto state = db();
    auto txn = state->txn_manager->begin();
    ASSERT_TRUE(txn.ok());
    const auto store = executor::RowStore::of(*state->shared_executor);
    std::optional<storage::PageId> last;
    for (const catalog::Row& row :
         {catalog::Row{I(1), I(5), T("hello")}, catalog::Row{I(2), I(6)}}) {
      auto at = store.insert_row_bytes("t", catalog::serialize_row(row), *txn, last);
      ASSERT_TRUE(at.ok()) << at.error();
    }
    ASSERT_TRUE(state->txn_manager->commit(txn->txn_id, txn->last_lsn).ok());
  }
  EXPECT_EQ(table_text(), "id,a | 1,5; 2,6;");
  open_engine();
  EXPECT_EQ(table_text(), "id,a | 1,5; 2,6;");
  ok("ALTER TABLE t ADD c VARCHAR(40)");
  EXPECT_EQ(table_text(), "id,a,c | 1,5,NULL; 2,6,NULL;");
  open_engine();
  EXPECT_EQ(table_text(), "id,a,c | 1,5,NULL; 2,6,NULL;");
}

// An integer index and NULL. CREATE INDEX refuses a column that holds a NULL
// (or any value that is not an integer); an index that exists takes a NULL
// without an entry for it. Either way every lookup answers as a scan does.
TEST_F(StoredColumnsTest, IntegerIndexAndNull) {
  ok("CREATE TABLE t (id INT PRIMARY KEY, c INT); INSERT INTO t VALUES (1, 5), (2, NULL)");
  EXPECT_EQ(fails("CREATE INDEX ic ON t (c)"),
            "column 'c' must be an integer type to create an index");
  EXPECT_TRUE(db()->catalog->get_indexes("t").empty());

  // A NULL into an indexed column is kept, with no entry; and so is a row
  // written before the column was added (its value reads as NULL).
  ok("DELETE FROM t WHERE c IS NULL; CREATE INDEX ic ON t (c); INSERT INTO t VALUES (3, NULL)");
  ok("ALTER TABLE t ADD d INT; CREATE INDEX id2 ON t (id); INSERT INTO t VALUES (4, 5, 1)");
  EXPECT_EQ(fails("CREATE INDEX idd ON t (d)"),
            "column 'd' must be an integer type to create an index");
  ok("UPDATE t SET c = NULL WHERE id = 4");
  // Each condition on the column, which the index may serve, and the same
  // on an expression, which no index serves: a full scan.
  const std::pair<const char*, const char*> kLookups[] = {
      {"c = 5", "c + 0 = 5"},
      {"c IS NULL", "(c + 0) IS NULL"},
      {"c IS NOT NULL", "(c + 0) IS NOT NULL"},
      {"c = NULL", "c + 0 = NULL"},
      {"c >= 0", "c + 0 >= 0"},
      {"c IN (5, NULL)", "c + 0 IN (5, NULL)"},
  };
  for (const char* when : {"", " after a restart"}) {
    EXPECT_EQ(table_text(), "id,c,d | 1,5,NULL; 3,NULL,NULL; 4,NULL,1;") << when;
    for (const auto& [indexed, scanned] : kLookups) {
      const std::string select = "SELECT id FROM t WHERE ";
      EXPECT_EQ(ok(select + indexed + " ORDER BY id").rows,
                ok(select + scanned + " ORDER BY id").rows)
          << indexed << when;
    }
    open_engine();
  }
  EXPECT_EQ(ok("SELECT COUNT(*) FROM t WHERE c IS NULL").rows[0][0], I(2));
  // Once the NULLs go, the index can be made again.
  ok("DELETE FROM t WHERE c IS NULL; DROP INDEX ic ON t; CREATE INDEX ic ON t (c)");
}

}  // namespace
}  // namespace marlix::server
