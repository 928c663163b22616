// SELECT against SQLite as an oracle, on seeded random tables of integers
// and texts without NULLs: joins, grouping, ordering, DISTINCT, set
// operations, correlated EXISTS and ranking windows, where both systems
// agree on what SQL means. Queries whose order SQL leaves open are compared
// as sorted row lists; those with an ORDER BY over unique keys in order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>

#include "select_fixture.h"

namespace marlix::executor::testing {
namespace {

// Wraps one SQLite connection and turns each result row into catalog Values, so the executor's
// rows and SQLite's can go through the same render. Copying is deleted because the destructor
// closes the handle, and two copies would close it twice.
class Oracle {
 public:
  // ":memory:" gives each Oracle its own empty database, so each seed starts from no tables.
  Oracle() { sqlite3_open(":memory:", &db_); }
  ~Oracle() { sqlite3_close(db_); }
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  // A statement SQLite rejects fails the test with SQLite's message. Because ASSERT_EQ returns
  // only from exec, the test body goes on to the next statement.
  void exec(const std::string& sql) {
    char* msg = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
  }

  // Steps the prepared statement until it stops giving SQLITE_ROW and maps each column by its
  // runtime type: integer to Int, float to Float, text to Text, and anything else (NULL or a blob)
  // to a null Value.
  std::vector<Row> query(const std::string& sql) {
    std::vector<Row> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_) << " in " << sql;
    // If prepare failed, `st` stays null and no row is read. The empty result then trips the check
    // that every query gives rows.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      Row r;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_INTEGER:
            r.push_back(I(sqlite3_column_int64(st, i)));
            break;
          case SQLITE_FLOAT:
            r.push_back(F(sqlite3_column_double(st, i)));
            break;
          case SQLITE_TEXT:
            // The text pointer is only valid until the next step; T copies it into its own string.
            r.push_back(T(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
            break;
          default:
            r.push_back(N());
            break;
        }
      }
      rows.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

struct OracleQuery {
  const char* sql;
  // When false, both sides are sorted before comparing, so any row order SQL allows passes.
  bool ordered;  // the query's ORDER BY fixes the order of every row
};

// Every query must give at least one row on each seed's data. Queries marked ordered end their
// ORDER BY in a key that is unique per output row (id, or g once grouped), so no two rows tie.
const std::vector<OracleQuery> kQueries = {
    {"SELECT id, g, v FROM a WHERE v > 3 ORDER BY v DESC, id", true},
    {"SELECT id FROM a ORDER BY s, v DESC, id LIMIT 5 OFFSET 2", true},
    {"SELECT id, v * 2 + 1, s || 'x' FROM a WHERE v BETWEEN 2 AND 5 AND s LIKE 'b%' ORDER BY id",
     true},
    {"SELECT id FROM a WHERE v IN (1, 3, 5) AND NOT g = 2 ORDER BY id", true},
    {"SELECT g, COUNT(*), SUM(v), MIN(s), MAX(v), AVG(v) FROM a GROUP BY g", false},
    {"SELECT g, COUNT(*) AS n FROM a GROUP BY g HAVING COUNT(*) > 9 ORDER BY n DESC, g", true},
    {"SELECT s, COUNT(DISTINCT v), SUM(DISTINCT v) FROM a GROUP BY s", false},
    {"SELECT COUNT(*), SUM(v), MIN(id), MAX(s) FROM a WHERE g > 2", false},
    {"SELECT g, s, COUNT(*) FROM a GROUP BY g, s", false},
    {"SELECT DISTINCT g, s FROM a", false},
    {"SELECT a.id, b.id FROM a JOIN b ON a.g = b.id", false},
    {"SELECT a.id, b.id FROM a JOIN b ON b.id = a.g AND a.v < b.w", false},
    {"SELECT a.id, b.w FROM a LEFT JOIN b ON a.v = b.w", false},
    {"SELECT a.id, b.id FROM a RIGHT JOIN b ON a.v = b.id", false},
    {"SELECT a.id, b.id FROM a FULL JOIN b ON a.v = b.id + 5", false},
    {"SELECT a.id, b.id FROM a CROSS JOIN b WHERE a.v = b.w", false},
    {"SELECT a.id, b.id FROM a JOIN b ON a.g = b.id OR a.v = b.w", false},
    {"SELECT a.id, b.id, c.id FROM a JOIN b ON a.g = b.id JOIN a AS c ON c.g = b.id "
     "WHERE c.v > 7",
     false},
    {"SELECT a.g, COUNT(*), SUM(b.w) FROM a JOIN b ON a.g = b.id GROUP BY a.g", false},
    {"SELECT v FROM a UNION SELECT w FROM b", false},
    {"SELECT v FROM a UNION ALL SELECT w FROM b", false},
    {"SELECT v FROM a INTERSECT SELECT w FROM b", false},
    {"SELECT v FROM a EXCEPT SELECT w FROM b", false},
    {"SELECT g, v FROM a EXCEPT SELECT id, w FROM b UNION SELECT w, id FROM b", false},
    {"SELECT id FROM a WHERE EXISTS (SELECT 1 FROM b WHERE b.id = a.g AND b.w > a.v) ORDER BY id",
     true},
    {"SELECT id FROM a WHERE NOT EXISTS (SELECT 1 FROM a AS x WHERE x.g = a.g AND x.v > a.v) "
     "ORDER BY id",
     true},
    {"WITH c AS (SELECT g, SUM(v) AS t FROM a GROUP BY g) SELECT g FROM c WHERE t > 40", false},
    {"SELECT id, ROW_NUMBER() OVER (PARTITION BY g ORDER BY v, id) FROM a ORDER BY id", true},
    {"SELECT id, RANK() OVER (ORDER BY v), DENSE_RANK() OVER (ORDER BY v DESC) FROM a "
     "ORDER BY id",
     true},
    {"SELECT id, RANK() OVER (PARTITION BY s ORDER BY g) FROM a ORDER BY id", true},
    {"SELECT id, NTILE(7) OVER (ORDER BY id), NTILE(4) OVER (PARTITION BY g ORDER BY id DESC) "
     "FROM a ORDER BY id",
     true},
};

// Takes its argument by value and sorts that copy. Duplicates stay, so the two lists compare as
// multisets.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class SelectOracleTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(SelectOracleTest, AgreesWithSqlite) {
  // Seeding from the test parameter makes each instantiation build different data that can still
  // be reproduced.
  std::mt19937 rng(GetParam());
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // None of these texts holds a quote, so they can be spliced between quotes in the INSERT. Three
  // of them match LIKE 'b%'.
  const char* texts[] = {"a", "b", "ba", "bb", "c", "ab"};
  FakeDatabase db;
  Oracle oracle;
  oracle.exec("CREATE TABLE a (id INTEGER, g INTEGER, v INTEGER, s TEXT)");
  oracle.exec("CREATE TABLE b (id INTEGER, w INTEGER)");
  std::vector<Row> a_rows, b_rows;
  // Table a: id equals i and so is unique, g is 0..5, v is 0..9, and s is one of the six texts.
  // The same row goes to SQLite and to the fake database.
  for (int i = 0; i < 60; ++i) {
    Row r{I(i), I(pick(6)), I(pick(10)), T(texts[pick(6)])};
    oracle.exec("INSERT INTO a VALUES (" + std::to_string(i) + ", " + r[1].to_string() + ", " +
                r[2].to_string() + ", '" + r[3].as_text() + "')");
    a_rows.push_back(std::move(r));
  }
  // Table b: id is 0..14 and w is 0..9. Every g of a (0..5) is some b.id, so the joins on a.g =
  // b.id keep every a row.
  for (int i = 0; i < 15; ++i) {
    Row r{I(i), I(pick(10))};
    oracle.exec("INSERT INTO b VALUES (" + std::to_string(i) + ", " + r[1].to_string() + ")");
    b_rows.push_back(std::move(r));
  }
  // No index is added, so every query here reads its tables whole.
  db.add_table("a", {"id", "g", "v", "s"}, a_rows);
  db.add_table("b", {"id", "w"}, b_rows);

  for (const OracleQuery& q : kQueries) {
    SCOPED_TRACE(q.sql);
    auto ours = db.query(q.sql);
    ASSERT_TRUE(ours.ok()) << ours.error();
    auto want = render(oracle.query(q.sql));
    auto got = render(ours->rows);
    // Guards against a vacuous pass in which both sides return nothing.
    EXPECT_FALSE(want.empty()) << "the data should give this query rows";
    if (q.ordered) {
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(sorted(got), sorted(want));
    }
  }
}

// Three fixed seeds, so each query runs over three different random data sets.
INSTANTIATE_TEST_SUITE_P(Seeds, SelectOracleTest, ::testing::Values(1u, 7u, 2024u));

}  // namespace
}  // namespace marlix::executor::testing
