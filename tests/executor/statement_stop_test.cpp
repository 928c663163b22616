// A statement stops at its next check once its scope's StopCheck gives a
// reason, in every loop that does work (a table scan, joins that stream or go
// over whole row lists, the rows an UPDATE, DELETE, INSERT or MERGE writes,
// a sort, the scans of a subquery, the texts a function builds), the work
// counted across all of them;
// without a scope, or inside one without a check, nothing stops.
#include "executor/statement_stop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "sql_fixture.h"
#include "stop_after.h"

namespace marlix::executor {
namespace {

using testing::SqlDb;
using testing::StopAfter;

class StatementStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.exec("CREATE TABLE m (v INT)");
    std::string values;
    for (int i = 0; i < 300; ++i) values += (i ? ", (" : "(") + std::to_string(i) + ")";
    db_.exec("INSERT INTO m VALUES " + values);
  }
  SqlDb db_;
};

TEST_F(StatementStopTest, EveryRowLoopStopsAtItsNextCheck) {
  const char* const queries[] = {
      "SELECT COUNT(*) FROM m a CROSS JOIN m b",               // streamed joins
      "SELECT COUNT(*) FROM m a RIGHT JOIN m b ON a.v < b.v",  // joins over row lists
      "SELECT COUNT(*) FROM m a JOIN m b ON a.v = b.v JOIN m c ON c.v >= 0",  // hashed, then nested
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    StopAfter check(2);
    StopScope scope(&check);
    EXPECT_EQ(db_.error_of(q), "stopped for the test");
    EXPECT_EQ(stop_reason(), "stopped for the test");
    // Once stopped, the scope's next statement fails at its first check.
    EXPECT_EQ(db_.error_of("SELECT COUNT(*) FROM m a CROSS JOIN m b"), "stopped for the test");
    EXPECT_EQ(check.asked(), 2);
  }
}

TEST_F(StatementStopTest, NothingStopsWithoutACheck) {
  const std::string q = "SELECT COUNT(*) FROM m a CROSS JOIN m b";
  auto r = db_.run(q);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rows[0][0].as_int(), 90000);

  StopAfter check(1);
  StopScope outer(&check);
  {
    StopScope unstoppable(nullptr);  // as a rollback runs
    EXPECT_TRUE(db_.run(q).ok());
    EXPECT_EQ(stop_reason(), std::nullopt);
  }
  EXPECT_EQ(check.asked(), 0);
  EXPECT_FALSE(db_.run(q).ok());  // the outer scope decides again
}

// `n` rows (id, v) = (i, i) in one INSERT.
void fill(SqlDb& db, const std::string& table, int n) {
  std::string values;
  for (int i = 0; i < n; ++i)
    values += (i ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
  db.exec("INSERT INTO " + table + " VALUES " + values);
}

int64_t count_of(SqlDb& db, const std::string& query) {
  auto r = db.run(query);
  EXPECT_TRUE(r.ok()) << query << " -> " << (r.ok() ? "" : r.error());
  return r.ok() ? r->rows[0][0].as_int() : -1;
}

TEST_F(StatementStopTest, AJoinCountsThePairsItTriesNotTheRowsItMakes) {
  // Every key equal: a hash hands each left row every right row; with a
  // WHERE that keeps nothing, no joined row is produced at all.
  db_.exec("CREATE TABLE same (id INT, v INT)");
  std::string values;
  for (int i = 0; i < 300; ++i) values += (i ? ", (1, " : "(1, ") + std::to_string(i) + ")";
  db_.exec("INSERT INTO same VALUES " + values);
  const char* const queries[] = {
      "SELECT COUNT(*) FROM same a JOIN same b ON a.id = b.id",
      "SELECT COUNT(*) FROM same a JOIN same b ON a.id = b.id WHERE a.v + b.v < 0",
      "SELECT COUNT(*) FROM same a RIGHT JOIN same b ON a.id = b.id WHERE a.v < 0",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    StopAfter check(3);
    StopScope scope(&check);
    EXPECT_EQ(db_.error_of(q), "stopped for the test");
  }
}

// A scan of a whole table counts each row it visits once, whatever the
// filter's form (one worked out on Ints, one on Floats, one that passes
// every row, one that fails on every row), and stops at the check that
// says so, part way through its pages.
TEST_F(StatementStopTest, AForcedScanCountsEachRowOnceAndStopsPartWay) {
  db_.exec("CREATE TABLE s (id INT, v INT)");
  fill(db_, "s", 20000);
  const char* const queries[] = {
      "SELECT COUNT(*) FROM s WHERE v + 0 = -1",
      "SELECT COUNT(*) FROM s WHERE v + 0.0 = -1",
      "SELECT COUNT(*) FROM s WHERE id + 0 >= 0 AND v BETWEEN 0 AND 20000",
      "SELECT COUNT(*) FROM s WHERE v / 0 = 1",
      "SELECT id FROM s WHERE v + 0 = 19999",
  };
  std::optional<int> checks;
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    {
      StopAfter never(1 << 30);
      StopScope scope(&never);
      ASSERT_TRUE(db_.run(q).ok());
      // A scan counts a page's rows at a time: a check comes within a page
      // of every kWorkPerStopCheck rows.
      EXPECT_GE(never.asked(), static_cast<int>(20000 / (2 * kWorkPerStopCheck)));
      if (!checks) checks = never.asked();
      EXPECT_EQ(never.asked(), *checks);
    }
    for (int after : {1, 2, 17}) {
      StopAfter check(after);
      StopScope scope(&check);
      EXPECT_EQ(db_.error_of(q), "stopped for the test");
      EXPECT_EQ(check.asked(), after);
    }
  }
}

TEST_F(StatementStopTest, WritesStopWhileTheyWrite) {
  // Fewer rows than one check's work: reading them asks nothing, so the
  // first check, which stops, comes while the rows are written, after some.
  const int n = static_cast<int>(kWorkPerStopCheck * 3 / 4);
  struct Case {
    const char* statement;
    const char* changed;  // how many rows the statement changed before it stopped
  };
  const std::string deleted = "SELECT " + std::to_string(n) + " - COUNT(*) FROM t";
  const Case cases[] = {
      {"UPDATE t SET v = v + 100000", "SELECT COUNT(*) FROM t WHERE v >= 100000"},
      {"DELETE FROM t WHERE v >= 0", deleted.c_str()},
      {"INSERT INTO sink SELECT id, v FROM t", "SELECT COUNT(*) FROM sink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    SqlDb db;
    db.exec("CREATE TABLE t (id INT PRIMARY KEY, v INT)");
    db.exec("CREATE TABLE sink (id INT, v INT)");
    fill(db, "t", n);
    {
      StopAfter check(1);
      StopScope scope(&check);
      EXPECT_EQ(db.error_of(c.statement), "stopped for the test");
    }
    // The caller undoes a stopped statement; here nothing does, so what it
    // wrote shows where it stopped.
    const int64_t changed = count_of(db, c.changed);
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, n);
  }
}

TEST_F(StatementStopTest, MergeSortsSubqueriesAndLongTextsStop) {
  db_.exec("CREATE TABLE t (id INT PRIMARY KEY, v INT)");
  fill(db_, "t", 200);
  db_.exec("CREATE TABLE s (id INT, v INT)");
  fill(db_, "s", 200);
  const char* const statements[] = {
      // Each match updates the target through its key.
      "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET v = t.v + 1",
      "SELECT v FROM t ORDER BY v DESC",
      // Each row's subquery reads the table again: fewer rows than one
      // check's work each time, counted together.
      "SELECT COUNT(*) FROM t a WHERE EXISTS (SELECT 1 FROM t b WHERE b.v > a.v + 1000)",
      // Few rows, each building and reading a text of megabytes.
      "SELECT COUNT(*) FROM t WHERE id < 8 AND LEN(REPLICATE('abcd', 1000000)) > 0",
  };
  for (const char* q : statements) {
    SCOPED_TRACE(q);
    StopAfter check(2);
    StopScope scope(&check);
    EXPECT_EQ(db_.error_of(q), "stopped for the test");
  }
}

// A correlated EXISTS answered from its plan after the first outer row:
// the index entries each later row reads count as the scan's rows do.
TEST_F(StatementStopTest, AnExistsAnsweredFromItsPlanStops) {
  db_.exec("CREATE TABLE t (id INT, v INT); CREATE INDEX t_id ON t (id)");
  fill(db_, "t", 200);
  const char* const q =
      "SELECT COUNT(*) FROM t a WHERE NOT EXISTS (SELECT 1 FROM t b WHERE b.id >= a.id AND "
      "b.v > a.v + 1000)";
  auto r = db_.run(q);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rows.at(0).at(0).as_int(), 200);
  StopAfter check(2);
  StopScope scope(&check);
  EXPECT_EQ(db_.error_of(q), "stopped for the test");
}

// One expression of one row that compares, matches or searches megabytes,
// builds them with ||, or tests a list of many items: the work inside it
// counts, so even a single such value stops. The texts it starts from are
// built by few units of work; each case is known to give its answer when
// nothing stops it.
TEST_F(StatementStopTest, WorkInsideOneValueStops) {
  db_.exec("CREATE TABLE one (id INT, v INT)");
  db_.exec("INSERT INTO one VALUES (0, 0)");
  std::string list;
  for (int i = 1; i <= 150000; ++i) list += (i > 1 ? ", " : "") + std::to_string(i);
  const std::string text = "REPLICATE('a', 4000)";
  const std::string needle = "(REPLICATE('a', 1000) || 'b')";
  const std::string big = "REPLICATE('a', 100000)";
  // Written out: comparing them is the only work.
  const std::string equal_texts = "'" + std::string(3000000, 'a') + "'";
  struct Case {
    std::string statement;
    const char* unstopped;  // its first value when nothing stops it
  };
  const Case cases[] = {
      {"SELECT " + text + " LIKE '%' || " + needle, "false"},
      {"SELECT LEN(" + big + " || " + big + " || " + big + " || " + big + " || " + big + " || " +
           big + " || " + big + " || " + big + ")",
       "800000"},
      {"SELECT " + equal_texts + " = " + equal_texts, "true"},
      {"SELECT CHARINDEX(" + needle + ", " + text + ")", "0"},
      {"SELECT PATINDEX('%' || " + needle + " || '%', " + text + ")", "0"},
      {"SELECT LEN(REPLACE(" + text + ", " + needle + ", 'x'))", "4000"},
      {"SELECT COUNT(*) FROM one WHERE id IN (" + list + ")", "0"},
      {"UPDATE one SET v = 1 WHERE id IN (" + list + ")", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement.substr(0, 120));
    if (c.unstopped != nullptr) {
      auto r = db_.run(c.statement);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->rows.at(0).at(0).to_string(), c.unstopped);
    }
    StopAfter check(1);
    StopScope scope(&check);
    EXPECT_EQ(db_.error_of(c.statement), "stopped for the test");
  }
}

// Text work in every part of a SELECT and in every string function stops
// it, also where a failure would count as false or NULL (WHERE, ON, HAVING,
// sort, group and window keys, aggregate arguments): the stop ends the
// statement there and then.
TEST_F(StatementStopTest, TextWorkInEveryPartOfASelectStops) {
  const std::string x = "REPLICATE('ab', 300000)";  // 600 KB, built per row
  const std::string queries[] = {
      "SELECT COUNT(*) FROM m WHERE LEN(" + x + " || 'b') > 0",
      "SELECT COUNT(*) FROM m a JOIN m b ON a.v = b.v AND LEN(" + x + ") > 0",
      "SELECT COUNT(*) FROM m a JOIN m b ON LEN(" + x + ") = a.v",
      "SELECT COUNT(*) FROM m a RIGHT JOIN m b ON a.v = b.v AND LEN(" + x + ") > 0",
      "SELECT COUNT(*) FROM m GROUP BY LEN(" + x + ") + v",
      "SELECT SUM(LEN(" + x + ")) FROM m",
      "SELECT v FROM m ORDER BY LEN(" + x + ") + v",
      "SELECT TOP 3 v FROM m ORDER BY LEN(" + x + ") + v",
      "SELECT v FROM m GROUP BY v HAVING LEN(" + x + ") > v",
      "SELECT ROW_NUMBER() OVER (PARTITION BY LEN(" + x + ") ORDER BY v) FROM m",
      "SELECT LEN(" + x + ") FROM m",
      "SELECT COUNT(*) FROM m WHERE LEN(REVERSE(" + x + ")) > 0",
      "SELECT COUNT(*) FROM m WHERE LEN(UPPER(" + x + ")) > 0",
      "SELECT COUNT(*) FROM m WHERE LEN(LOWER(" + x + ")) > 0",
      "SELECT COUNT(*) FROM m WHERE LEN(LEFT(" + x + ", 599999)) > 0",
      "SELECT COUNT(*) FROM m WHERE LEN(RIGHT(" + x + ", 599999)) > 0",
      "SELECT COUNT(*) FROM m WHERE LEN(SUBSTRING(" + x + ", 2, 599999)) > 0",
      "SELECT COUNT(*) FROM m WHERE LEN(STUFF(" + x + ", 2, 1, 'z')) > 0",
      "SELECT COUNT(*) FROM m WHERE LEN(CONCAT(" + x + ", 'b')) > 0",
      "SELECT COUNT(*) FROM m WHERE LEN(CONVERT(VARCHAR(MAX), " + x + ")) > 0",
      "SELECT COUNT(*) FROM m WHERE LEN(CAST(" + x + " AS VARCHAR(MAX))) > 0",
  };
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    StopAfter check(2);
    StopScope scope(&check);
    EXPECT_EQ(db_.error_of(q), "stopped for the test");
    EXPECT_EQ(check.asked(), 2);
  }
}

// A long text read where it then fails or yields NULL (WHERE takes a
// failure as false) is work all the same: 300 rows of these do far more
// than a check's worth, though each row alone is one unit of the scan.
// (LIKE with a NULL pattern is not among them: it fails before it reads
// the text, which a row shares with the literal rather than copies.)
TEST_F(StatementStopTest, TextWorkThatFailsOrYieldsNullStops) {
  const std::string x = "'" + std::string(600000, 'a') + "'";  // a variable's value, written out
  const std::string queries[] = {
      "SELECT COUNT(*) FROM m WHERE LEN(" + x + " + 'b') > 0",
      "SELECT COUNT(*) FROM m WHERE DATEDIFF(day, " + x + ", " + x + ") IS NULL",
      "SELECT COUNT(*) FROM m WHERE CAST(" + x + " AS INT) > 0",
  };
  for (const std::string& q : queries) {
    SCOPED_TRACE(q.substr(0, 60));
    {
      auto r = db_.run(q);
      ASSERT_TRUE(r.ok()) << r.error().substr(0, 200);
      EXPECT_EQ(r->rows.at(0).at(0).to_string(), "0");
    }
    StopAfter check(2);
    StopScope scope(&check);
    EXPECT_EQ(db_.error_of(q), "stopped for the test");
    EXPECT_EQ(check.asked(), 2);
  }
}

// Every operator given a long value reads it per row, in a WHERE as in a
// write: a comparison with a short text or a number, arithmetic or a
// concatenation that fails on it or yields NULL, a minus before it. The
// filter's compiled form reads the constant in place, so only the operator
// can count it.
TEST_F(StatementStopTest, EveryOperatorOnALongValueStops) {
  const std::string x = "'" + std::string(600000, 'a') + "'";  // a variable's value, written out
  struct Case {
    const char* condition;  // X stands for the long value
    const char* unstopped;  // the count when nothing stops it
  };
  const Case cases[] = {
      {"X = 'c'", "0"},   {"X <> 'c'", "300"},      {"X > 'c'", "0"},       {"'c' = X", "0"},
      {"X = 1", "0"},     {"X || NULL = 'c'", "0"}, {"X + NULL = 1", "0"},  {"X + 'b' = 'c'", "0"},
      {"X + 1 = 1", "0"}, {"X * 2 = 1", "0"},       {"X / 2 = 1", "0"},     {"X % 2 = 1", "0"},
      {"-X = 1", "0"},    {"X = v", "0"},           {"NOT X = 'c'", "300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    std::string condition = c.condition;
    condition.replace(condition.find('X'), 1, x);
    const std::string q = "SELECT COUNT(*) FROM m WHERE " + condition;
    {
      auto r = db_.run(q);
      ASSERT_TRUE(r.ok()) << r.error().substr(0, 200);
      EXPECT_EQ(r->rows.at(0).at(0).to_string(), c.unstopped);
    }
    StopAfter check(2);
    StopScope scope(&check);
    EXPECT_EQ(db_.error_of(q), "stopped for the test");
    EXPECT_EQ(check.asked(), 2);
  }
}

// One call over megabytes asks the check as it goes, not only before and
// after: REVERSE or UPPER of 8 MB asks several times more than building the
// text alone, and a stop that comes inside it ends it.
TEST_F(StatementStopTest, OneLongCallChecksInsideIt) {
  auto questions = [&](const std::string& q) {
    StopAfter never(1 << 30);
    StopScope scope(&never);
    auto r = db_.run(q);
    EXPECT_TRUE(r.ok()) << q << ": " << r.error();
    return never.asked();
  };
  const std::string text = "REPLICATE('abcd', 2000000)";
  const int built = questions("SELECT LEN(" + text + ")");
  for (const char* function : {"REVERSE", "UPPER"}) {
    SCOPED_TRACE(function);
    const std::string q = "SELECT LEN(" + std::string(function) + "(" + text + "))";
    const int called = questions(q);
    EXPECT_GE(called - built, 4);
    for (int after = built + 1; after <= called; ++after) {
      SCOPED_TRACE(after);
      StopAfter check(after);
      StopScope scope(&check);
      EXPECT_EQ(db_.error_of(q), "stopped for the test");
    }
  }
}

}  // namespace
}  // namespace marlix::executor
