// The rows a SELECT holds count against the server-wide memory limit: every
// stage that keeps rows (the result, sort keys, groups, DISTINCT, set
// operations, window rows, common table expressions, joined rows held in
// stages, collected aggregate values) fails the query with the limit's
// error once it passes the limit, streamed or in stages, and gives all it
// took back; rows that only pass through are not counted (nor, streamed,
// those that a TOP or FETCH has already left behind), and what a subquery
// held is given back after each run.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/memory_limit.h"
#include "select_fixture.h"

namespace marlix::executor::testing {
namespace {

constexpr std::uint64_t kLimit = 2 * 1024 * 1024;

// `big`: 200 rows of an id and a 190-character text (about 40,000 rows of
// some 13 MB joined with itself); `small`: 3 rows; `floaty`: 12,000 rows of
// an id and a 190-character text (some 3 MB held whole), one of them a
// Float id, with an index on id that the Float keeps from answering, and
// `bare` the same rows without the index.
const FakeDatabase& db() {
  static const FakeDatabase* d = [] {
    auto* d = new FakeDatabase;
    std::vector<Row> big;
    for (int i = 0; i < 200; ++i)
      big.push_back(
          {I(i), T(std::string(186, static_cast<char>('a' + i % 26)) + std::to_string(1000 + i))});
    d->add_table("big", {"id", "v"}, std::move(big));
    d->add_table("small", {"id"}, {{I(1)}, {I(2)}, {I(3)}});
    std::vector<Row> rows;
    for (int i = 0; i < 12000; ++i)
      rows.push_back({i == 6000 ? F(77.0) : I(i), T(std::string(190, 'f'))});
    d->add_table("floaty", {"id", "v"}, rows);
    d->add_table("bare", {"id", "v"}, std::move(rows));
    d->add_index("floaty", "id", /*float_free=*/false);
    return d;
  }();
  return *d;
}

class SelectMemoryTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { set_memory_limit(std::numeric_limits<std::uint64_t>::max()); }

  // The query's error, or "" when it succeeded; with `limit` set meanwhile.
  static std::string run(const std::string& sql, std::uint64_t limit, bool streaming) {
    set_memory_limit(limit);
    auto stmts = sql::parse_batch(sql);
    if (!stmts.ok()) return "parse error: " + stmts.error();
    SelectRunner runner(db());
    runner.allow_streaming(streaming);
    auto r = runner.run((*stmts)[0].as<sql::SelectStmt>(), QueryEnv{});
    if (r.ok()) {
      EXPECT_GT(memory_in_use(), 0u) << sql << ": the result holds its rows' charge";
      return "";
    }
    EXPECT_EQ(r.error().kind(), Error::Kind::kMemoryLimit) << sql << ": " << r.error();
    return r.error();
  }
};

TEST_P(SelectMemoryTest, EveryStageThatHoldsRowsFailsPastTheLimitAndGivesItBack) {
  const bool streaming = GetParam();
  const char* held[] = {
      "SELECT a.v, b.id FROM big a CROSS JOIN big b",
      "SELECT a.id FROM big a CROSS JOIN big b ORDER BY b.v DESC, a.id",
      "SELECT a.id, b.id, COUNT(*) FROM big a CROSS JOIN big b GROUP BY a.id, b.id",
      "SELECT DISTINCT a.v, b.id FROM big a CROSS JOIN big b",
      "SELECT a.v FROM big a CROSS JOIN big b UNION ALL SELECT v FROM big",
      "SELECT id FROM small UNION ALL SELECT a.v FROM big a CROSS JOIN big b",
      "SELECT a.id, ROW_NUMBER() OVER (ORDER BY b.id) FROM big a CROSS JOIN big b",
      "WITH c AS (SELECT a.v AS v FROM big a CROSS JOIN big b) SELECT COUNT(*) FROM c",
      "SELECT COUNT(*) FROM big a RIGHT JOIN big b ON a.id >= 0",
      "SELECT COUNT(DISTINCT a.v) FROM big a CROSS JOIN big b",
      // In WHERE a failing subquery would count as false: this one ends the query.
      "SELECT COUNT(*) FROM small WHERE EXISTS (SELECT DISTINCT a.id, b.id FROM big a CROSS JOIN "
      "big b)",
      "SELECT s.id, STRING_AGG(b.v, ',') FROM small s CROSS JOIN big b CROSS JOIN big c "
      "GROUP BY s.id",
  };
  for (const char* sql : held) {
    SCOPED_TRACE(sql);
    const std::string refused = run(sql, kLimit, streaming);
    EXPECT_NE(refused.find("MARLIXSQL_MEMORY_LIMIT_MB"), std::string::npos) << refused;
    EXPECT_EQ(memory_in_use(), 0u) << "the failed query kept memory";
  }
  // A subquery run once per row, whose rows are given back after each run
  // (together they would pass the limit many times over); streamed, rows
  // that pass through without being kept.
  std::vector<const char*> passing = {
      "SELECT COUNT(*) FROM big a WHERE EXISTS (SELECT b.v FROM big b WHERE b.id >= a.id - 500)",
  };
  if (streaming) {
    // EXISTS reads up to its subquery's first row.
    passing.push_back(
        "SELECT COUNT(*) FROM small WHERE EXISTS (SELECT a.id FROM big a CROSS JOIN big b)");
    passing.push_back("SELECT COUNT(*), MAX(b.v) FROM big a CROSS JOIN big b");
    // Only the rows that can still be among the first are held.
    passing.push_back("SELECT TOP 1 a.id FROM big a CROSS JOIN big b ORDER BY b.v DESC, a.id");
    passing.push_back(
        "SELECT a.v, b.id FROM big a CROSS JOIN big b ORDER BY b.v, a.id DESC "
        "OFFSET 50 ROWS FETCH NEXT 20 ROWS ONLY");
    passing.push_back("SELECT a.id, COUNT(*) FROM big a CROSS JOIN big b GROUP BY a.id");
    // Without ORDER BY the first rows are the result: the rows skipped by
    // OFFSET are not kept, and the read ends once the count is reached.
    passing.push_back("SELECT TOP 3 a.v, b.id FROM big a CROSS JOIN big b");
    passing.push_back(
        "SELECT a.v, b.id FROM big a CROSS JOIN big b OFFSET 39000 ROWS FETCH NEXT 2 ROWS ONLY");
  }
  for (const char* sql : passing) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(run(sql, kLimit, streaming), "");
    EXPECT_EQ(memory_in_use(), 0u);
  }
}

// An index that cannot answer (a Float in its column) leaves the query as on
// the table without it: the same rows or the same failure, and a streamed
// read that holds no more than the result.
TEST_P(SelectMemoryTest, AnIndexThatCannotAnswerCostsWhatTheTableWithoutItCosts) {
  const bool streaming = GetParam();
  for (const char* where : {"id = 77", "id > 11990", "id BETWEEN 5 AND 6"}) {
    SCOPED_TRACE(where);
    const std::string tail = std::string(" WHERE ") + where;
    const std::string indexed = run("SELECT id FROM floaty" + tail, kLimit, streaming);
    EXPECT_EQ(indexed, run("SELECT id FROM bare" + tail, kLimit, streaming));
    if (streaming) {
      EXPECT_EQ(indexed, "");
    }
    set_memory_limit(std::numeric_limits<std::uint64_t>::max());
    auto a = db().query("SELECT id, v FROM floaty" + tail);
    auto b = db().query("SELECT id, v FROM bare" + tail);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(render(a->rows), render(b->rows));
  }
  EXPECT_EQ(db().index_reads, 0);
}

// Groups keep their first rows in blocks that grow from one group's room:
// one group, a few, and 40,000 over many full blocks each give every
// group's own values, as DISTINCT over the same rows does.
TEST_P(SelectMemoryTest, GroupsFromOneToManyBlocksKeepTheirOwnFirstRows) {
  const bool streaming = GetParam();
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
  for (const char* keys : {"a.id / 200", "a.id % 3", "a.id % 64, b.id % 2", "a.id, b.id"}) {
    SCOPED_TRACE(keys);
    const std::string from = " FROM big a CROSS JOIN big b GROUP BY ";
    auto grouped = sql::parse_batch(std::string("SELECT ") + keys + ", a.v" + from + keys +
                                    ", a.v ORDER BY " + keys);
    auto distinct = sql::parse_batch(std::string("SELECT DISTINCT ") + keys +
                                     ", a.v FROM big a CROSS JOIN big b ORDER BY " + keys);
    ASSERT_TRUE(grouped.ok()) << grouped.error();
    ASSERT_TRUE(distinct.ok()) << distinct.error();
    SelectRunner runner(db());
    runner.allow_streaming(streaming);
    auto a = runner.run((*grouped)[0].as<sql::SelectStmt>(), QueryEnv{});
    auto b = runner.run((*distinct)[0].as<sql::SelectStmt>(), QueryEnv{});
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(render(a->rows), render(b->rows));
  }
}

INSTANTIATE_TEST_SUITE_P(StreamedAndInStages, SelectMemoryTest, ::testing::Bool());

}  // namespace
}  // namespace marlix::executor::testing
