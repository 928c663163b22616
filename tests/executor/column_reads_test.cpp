// Reads that decode and joins that carry only the columns a statement reads
// (streamed or in stages) give exactly what reading whole rows gives: each statement against the
// same one forced to the scan (no index offered) and against a twin whose
// WHERE also reads every column, over NULLs, texts, Floats and rows written
// before ALTER TABLE added a column; a damaged value in a column no one
// reads fails the statement as a whole decode does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/row_codec.h"
#include "executor/index_lookup.h"
#include "executor/row_store.h"
#include "result_text.h"
#include "sql_fixture.h"

namespace marlix::executor::testing {
namespace {

// w: rows on several pages, k indexed, some NULL texts and Floats, `extra`
// added after the first rows (theirs are shorter than the schema). c: the
// customers w.k points at, indexed on id, one name NULL.
void make(SqlDb& db) {
  db.exec(
      "CREATE TABLE w (id INT, k INT, name VARCHAR(30), note VARCHAR(60), f FLOAT);"
      "CREATE INDEX w_k ON w (k);"
      "CREATE TABLE c (id INT, name VARCHAR(20)); CREATE INDEX c_id ON c (id)");
  auto rows = [](int from, int to, bool extra) {
    std::string out;
    for (int i = from; i < to; ++i) {
      out += std::string(out.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " +
             (i % 13 == 0 ? "NULL" : std::to_string(i % 97)) + ", " +
             (i % 5 == 0 ? "NULL" : "'name " + std::to_string(i % 31) + "'") + ", 'note " +
             std::string(40, static_cast<char>('a' + i % 26)) + "', " +
             (i % 7 == 0 ? "NULL" : std::to_string(i) + ".5") +
             (extra ? ", " + (i % 3 == 0 ? std::string("NULL") : std::to_string(i % 11)) : "") +
             ")";
    }
    return out;
  };
  db.exec("INSERT INTO w VALUES " + rows(0, 600, false));
  db.exec("ALTER TABLE w ADD extra INT");
  db.exec("INSERT INTO w VALUES " + rows(600, 1200, true));
  db.exec("UPDATE w SET note = NULL WHERE id % 17 = 0");
  std::string customers;
  for (int i = 0; i < 90; ++i)
    customers += std::string(customers.empty() ? "" : ", ") + "(" + std::to_string(i) + ", " +
                 (i == 4 ? "NULL" : "'customer " + std::to_string(i) + "'") + ")";
  db.exec("INSERT INTO c VALUES " + customers);
}

// Each statement's {} is replaced by nothing, then by a term that holds for
// every row and reads every column of w and c, so that the rows are read
// whole.
const char* const kEvery =
    " AND (w.id IS NULL OR w.k IS NULL OR w.name IS NULL OR w.note IS NULL OR w.f IS NULL"
    " OR w.extra IS NULL OR 1 = 1)";
const char* const kEveryJoined =
    " AND (w.id IS NULL OR w.k IS NULL OR w.name IS NULL OR w.note IS NULL OR w.f IS NULL"
    " OR w.extra IS NULL OR c.id IS NULL OR c.name IS NULL OR 1 = 1)";

struct Case {
  std::string sql;
  bool joined = false;  // the whole twin reads c too
};

std::string with(const std::string& sql, const std::string& term) {
  std::string out = sql;
  const auto at = out.find("{}");
  return at == std::string::npos ? out : out.replace(at, 2, term);
}

// The rendered rows, or the error.
std::string answer(SqlDb& db, const std::string& sql) {
  auto r = db.run(sql);
  if (!r.ok()) return "error: " + std::string(r.error());
  std::string out;
  for (const auto& row : r->rows) out += render(row) + "\n";
  return out;
}

TEST(ColumnReadsTest, AnswersAreThoseOfWholeRowsAndOfTheScan) {
  SqlDb db;
  make(db);
  const std::vector<Case> cases = {
      {"SELECT DISTINCT k FROM w WHERE k < 40 {}"},
      {"SELECT DISTINCT name FROM w WHERE k BETWEEN 10 AND 60 {} ORDER BY name"},
      {"SELECT id, extra FROM w WHERE k >= 90 {} ORDER BY id"},
      {"SELECT id, note FROM w WHERE k = 17 {}"},
      {"SELECT k, COUNT(*), MAX(note), SUM(f) FROM w WHERE k < 30 {} GROUP BY k ORDER BY k"},
      {"SELECT COUNT(extra), SUM(extra), COUNT(note) FROM w WHERE k IN (3, 50, 96) {}"},
      {"SELECT TOP 4 id, name FROM w WHERE k > 20 {} ORDER BY k DESC, id"},
      {"SELECT TOP 4 id, f FROM w WHERE k > 20 {} ORDER BY k, id"},
      {"SELECT id FROM w WHERE k < 70 AND note LIKE 'note c%' {} ORDER BY id"},
      {"SELECT id, name FROM w WHERE name IS NULL {} ORDER BY id"},
      {"SELECT c.id, c.name, COUNT(*), SUM(w.id) FROM w JOIN c ON w.k = c.id WHERE w.id < 900 {}"
       " GROUP BY c.id, c.name ORDER BY c.id",
       true},
      {"SELECT w.id, c.name FROM w LEFT JOIN c ON w.k = c.id WHERE w.k > 80 {} ORDER BY w.id",
       true},
      {"SELECT w.id, c.name FROM c JOIN w ON w.k = c.id WHERE c.id < 6 {} ORDER BY w.id", true},
      {"SELECT w.note, c.id FROM c JOIN w ON w.k = c.id WHERE c.id = 4 AND w.extra = 2 {}", true},
      {"SELECT c.id FROM c WHERE EXISTS (SELECT 1 FROM w WHERE w.k = c.id AND w.extra IS NULL {})"
       " ORDER BY c.id"},
      {"SELECT c.id FROM c WHERE c.id < 20 AND NOT EXISTS (SELECT 1 FROM w WHERE w.k = c.id"
       " AND w.note IS NULL {}) ORDER BY c.id"},
      {"SELECT id FROM w WHERE k < 30 AND 10 / (extra - 2) > 0 {}"},
      // Joined in stages, not streamed: a RIGHT join, a subquery in WHERE,
      // a window function.
      {"SELECT w.id, c.name FROM w RIGHT JOIN c ON w.k = c.id WHERE c.id > 85 {}"
       " ORDER BY c.id, w.id",
       true},
      {"SELECT w.id, c.name FROM w JOIN c ON w.k = c.id"
       " WHERE EXISTS (SELECT 1 FROM c AS d WHERE d.id = w.k AND d.name IS NULL) {}"
       " ORDER BY w.id",
       true},
      {"SELECT w.id, c.name, ROW_NUMBER() OVER (PARTITION BY c.id ORDER BY w.id) FROM w"
       " JOIN c ON w.k = c.id WHERE c.id < 3 {} ORDER BY w.id",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string read = answer(db, with(c.sql, ""));
    EXPECT_NE(read, "");
    EXPECT_NE(read.rfind("error: ", 0), 0u) << read;
    EXPECT_EQ(read, answer(db, with(c.sql, c.joined ? kEveryJoined : kEvery)));
    ScanOnly scan;
    EXPECT_EQ(read, answer(db, with(c.sql, "")));
  }
}

// A grouping that finds a joined row's group by the row of the last joined
// source, and so has that source's values written into a row only when it
// starts a group: the same groups, first rows and aggregates as the same
// statement with a WHERE (which reads every joined row whole), and as the
// scan. Probed rows, rows read whole, NULL-padded rows, a NULL name and two
// joins.
TEST(ColumnReadsTest, AGroupingOfAJoinedSourceGivesWhatWholeRowsGive) {
  SqlDb db;
  make(db);
  const std::vector<std::string> cases = {
      "SELECT c.id, c.name, COUNT(*), SUM(w.id) FROM w JOIN c ON w.k = c.id {}"
      " GROUP BY c.id, c.name ORDER BY c.id",
      "SELECT c.name, COUNT(*), MAX(w.note) FROM w LEFT JOIN c ON w.k = c.id {}"
      " GROUP BY c.name ORDER BY c.name",
      "SELECT c.name, c.id * 2, COUNT(*) FROM w JOIN c ON w.k = c.id {}"
      " GROUP BY c.id, c.name HAVING c.name LIKE 'customer 1%' ORDER BY 2",
      "SELECT d.name, COUNT(*), MIN(c.name) FROM w JOIN c ON w.k = c.id"
      " JOIN c AS d ON d.id = c.id + 1 {} GROUP BY d.name ORDER BY d.name",
      "SELECT c.name, COUNT(w.id) FROM w FULL JOIN c ON w.k = c.id {}"
      " GROUP BY c.name ORDER BY c.name",
      "SELECT DISTINCT c.name FROM w CROSS JOIN c {} GROUP BY c.id, c.name",
  };
  for (const std::string& sql : cases) {
    SCOPED_TRACE(sql);
    const std::string grouped = answer(db, with(sql, ""));
    EXPECT_NE(grouped, "");
    EXPECT_NE(grouped.rfind("error: ", 0), 0u) << grouped;
    EXPECT_EQ(grouped, answer(db, with(sql, "WHERE 1 = 1")));
    ScanOnly scan;
    EXPECT_EQ(grouped, answer(db, with(sql, "")));
  }
}

// A row whose text, in a column the statement does not read, is not UTF-8.
TEST(ColumnReadsTest, ADamagedValueNoOneReadsFailsAsAWholeDecodeFails) {
  SqlDb db;
  db.exec(
      "CREATE TABLE t (id INT, k INT, note VARCHAR(20)); CREATE INDEX t_k ON t (k);"
      "CREATE TABLE c (id INT); CREATE INDEX c_id ON c (id);"
      "INSERT INTO t VALUES (1, 1, 'a'), (2, 2, 'b'); INSERT INTO c VALUES (1), (2), (3)");
  const catalog::Row row = {I(3), I(3), T("zz")};
  std::vector<uint8_t> bytes = catalog::serialize_row(row);
  bytes.back() = 0xFF;  // the text's last byte
  RowStore store = db.store();
  txn::TxnHandle txn = db.begin();
  std::optional<storage::PageId> last;
  auto at = store.insert_row_bytes("t", bytes, txn, last);
  ASSERT_TRUE(at.ok()) << at.error();
  ASSERT_TRUE(store.index_inserted_row(db.schema("t"), row, *at).ok());
  ASSERT_TRUE(db.txns->commit(txn.txn_id, txn.last_lsn).ok());

  const std::string whole = answer(db, "SELECT * FROM t");
  ASSERT_EQ(whole.rfind("error: ", 0), 0u) << whole;
  for (const char* sql : {"SELECT id FROM t", "SELECT id FROM t WHERE k = 3",
                          "SELECT id FROM t WHERE k BETWEEN 2 AND 3",
                          "SELECT TOP 5 id FROM t WHERE k > 0 ORDER BY k DESC",
                          "SELECT c.id, t.id FROM c JOIN t ON t.k = c.id",
                          "SELECT c.id FROM c WHERE EXISTS (SELECT 1 FROM t WHERE t.k = c.id)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(answer(db, sql), whole);
    ScanOnly scan;
    EXPECT_EQ(answer(db, sql), whole);
  }
}

}  // namespace
}  // namespace marlix::executor::testing
