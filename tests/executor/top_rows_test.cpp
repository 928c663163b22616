// TOP / OFFSET-FETCH with ORDER BY keep only the rows that can still be among
// the first (TopRows): the answer is the full sort's, cut. Checked two ways
// against the full sort as the oracle: TopRows itself against
// sorted_positions over many generated key lists (NULL, NaN, bytes, mixed
// kinds, ties, lengths around its block size), and whole queries streamed
// (which keep only the first rows) against the same queries in stages (which
// sort every row).
#include "executor/top_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "executor/sort.h"
#include "select_fixture.h"

namespace marlix::executor::testing {
namespace {

// A key drawn from a small pool so that ties, NULLs and incomparable kinds
// meet often; `pool` picks which kinds occur.
Value draw_key(std::mt19937_64& rng, int pool) {
  const int r = static_cast<int>(rng() % 12);
  switch (pool) {
    case 0:  // integers with many ties
      return I(r % 5);
    case 1:  // integers and NULLs
      return r < 2 ? N() : I(r % 6);
    default:  // every kind
      if (r == 0) return N();
      if (r == 1) return F(std::nan(""));
      if (r == 2) return T(r % 2 ? "a" : "b");
      if (r == 3) return Y({1});
      if (r == 4) return F(1.5);
      if (r == 5) return B(true);
      return I(r % 4);
  }
}

TEST(TopRowsTest, FirstRowsOfTheFullSort) {
  std::mt19937_64 rng(20261214);
  const std::vector<std::vector<bool>> directions = {
      {true}, {false}, {false, true}, {true, false, true}};
  const std::size_t lengths[] = {0, 1, 5, 31, 32, 33, 64, 65, 100, 257, 1000};
  const std::uint64_t limits[] = {0, 1, 2, 7, 32, 50, 100, 2000};
  int cases = 0;
  for (int pool = 0; pool < 3; ++pool) {
    for (const auto& asc : directions) {
      for (std::size_t n : lengths) {
        const std::size_t width = asc.size();
        // Row i: its number, then its keys (read in place at 1..width).
        std::vector<Row> rows;
        std::vector<Value> flat;
        for (std::size_t i = 0; i < n; ++i) {
          Row row{I(static_cast<int64_t>(i))};
          for (std::size_t k = 0; k < width; ++k) row.push_back(draw_key(rng, pool));
          flat.insert(flat.end(), row.begin() + 1, row.end());
          rows.push_back(std::move(row));
        }
        const std::vector<std::size_t> sorted = sorted_positions(flat, width, asc);
        for (std::uint64_t limit : limits) {
          for (std::uint64_t skip : {std::uint64_t{0}, std::uint64_t{3}, limit}) {
            if (skip > limit) continue;
            std::vector<std::size_t> want;
            for (std::size_t i = skip; i < sorted.size() && i < limit; ++i)
              want.push_back(sorted[i]);
            for (bool in_row : {true, false}) {
              MemoryCharge memory;
              // Kept in row: every value but the last key, then that key
              // again and a column past the row's end (NULL).
              std::vector<std::size_t> kept, key_columns;
              if (in_row) {
                for (std::size_t c = 0; c < width; ++c) kept.push_back(c);
                kept.push_back(width);
                kept.push_back(width + 5);
                for (std::size_t k = 0; k < width; ++k) key_columns.push_back(k + 1);
              }
              TopRows top(limit, asc, kept, key_columns, memory);
              for (const Row& r : rows) {
                if (in_row) {
                  ASSERT_TRUE(top.offer(r).ok());
                } else {
                  Row copy = r;
                  std::vector<Value> keys(r.begin() + 1, r.end());
                  ASSERT_TRUE(top.offer(copy, keys).ok());
                }
              }
              std::vector<std::size_t> got;
              for (const Row& r : top.take(skip))
                got.push_back(static_cast<std::size_t>(r[0].as_int()));
              EXPECT_EQ(got, want)
                  << "pool " << pool << " keys " << width << " rows " << n << " limit " << limit
                  << " skip " << skip << " in row " << in_row;
              ++cases;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 1000);
}

// Rows held never pass one sorting block plus `limit` per run (one run per
// bit of the number of rows offered): far fewer than the rows offered.
TEST(TopRowsTest, HoldsFewRows) {
  MemoryCharge memory;
  TopRows top(10, {false}, {0, 1}, {0}, memory);
  std::uint64_t most = 0;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(top.offer(Row{I(i % 977), T(std::string(100, 'x'))}).ok());
    most = std::max(most, memory.used());
  }
  const std::uint64_t one_row = memory.used() / 10;  // at least 10 held at the end
  EXPECT_LT(most, 32 * one_row + 10 * 16 * one_row);
  const auto rows = top.take(0);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front()[0], I(976));
}

const FakeDatabase& db() {
  static const FakeDatabase* d = [] {
    auto* d = new FakeDatabase;
    // 300 rows: a key with many ties (so ties fall at every cut), a key
    // with NULLs, texts, and a key of mixed kinds.
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i) {
      const Value mixed = i % 17 == 0   ? N()
                          : i % 13 == 0 ? T("t" + std::to_string(i % 3))
                          : i % 11 == 0 ? F(i % 7 + 0.5)
                                        : I(i % 9);
      rows.push_back({I(i), I(i % 7), i % 10 == 3 ? N() : I((i * 37) % 50),
                      T("n" + std::to_string(i % 23)), mixed});
    }
    d->add_table("t", {"id", "g", "v", "s", "x"}, std::move(rows));
    d->add_table("e", {"id", "g"}, {});
    return d;
  }();
  return *d;
}

std::string outcome(const std::string& sql, bool streaming) {
  return query_outcome(db(), sql, streaming);
}

// A few answers pinned outright: the first rows of ties in the order read,
// and the projection's error on a row that is not among the first.
TEST(TopRowsQuery, PinnedAnswers) {
  EXPECT_EQ(outcome("SELECT TOP 3 id, g FROM t ORDER BY g DESC, s", true),
            "id|g\n(69, 6)\n(230, 6)\n(139, 6)");
  EXPECT_EQ(outcome("SELECT id FROM t ORDER BY g OFFSET 41 ROWS FETCH NEXT 3 ROWS ONLY", true),
            "id\n(287)\n(294)\n(1)");
  EXPECT_EQ(outcome("SELECT TOP 1 id, 10 / (id - 250) FROM t ORDER BY id", true),
            "error: division by zero");
}

class TopRowsQueryTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TopRowsQueryTest, StreamedSameAsFullSort) {
  const std::string streamed = outcome(GetParam(), true);
  EXPECT_EQ(streamed, outcome(GetParam(), false));
  EXPECT_EQ(streamed.rfind("parse error", 0), std::string::npos) << streamed;
}

INSTANTIATE_TEST_SUITE_P(
    Queries, TopRowsQueryTest,
    ::testing::Values(
        // Ties at the cut, in either direction, on one and on several keys.
        "SELECT TOP 10 id, g FROM t ORDER BY g", "SELECT TOP 10 id, g FROM t ORDER BY g DESC",
        "SELECT TOP 45 id, g, s FROM t ORDER BY g DESC, s",
        "SELECT TOP 1 * FROM t ORDER BY g, v DESC",
        // NULL, mixed kinds and texts as keys.
        "SELECT TOP 20 id, v FROM t ORDER BY v", "SELECT TOP 20 id, v FROM t ORDER BY v DESC, id",
        "SELECT TOP 33 id, x FROM t ORDER BY x", "SELECT TOP 70 id, x FROM t ORDER BY x DESC, g",
        "SELECT TOP 5 id FROM t ORDER BY s DESC, x",
        // OFFSET / FETCH, also past the last row, and TOP 0.
        "SELECT id, v FROM t ORDER BY v OFFSET 7 ROWS FETCH NEXT 12 ROWS ONLY",
        "SELECT id FROM t ORDER BY x, id DESC OFFSET 290 ROWS FETCH NEXT 20 ROWS ONLY",
        "SELECT id FROM t ORDER BY g OFFSET 300 ROWS FETCH NEXT 5 ROWS ONLY",
        "SELECT id FROM t ORDER BY g OFFSET 1000 ROWS FETCH NEXT 5 ROWS ONLY",
        "SELECT TOP 0 id FROM t ORDER BY g", "SELECT TOP 500 id, v FROM t ORDER BY v DESC",
        "SELECT TOP 3 id FROM e ORDER BY g", "SELECT TOP 2 id FROM t WHERE id < 0 ORDER BY g",
        // DISTINCT with TOP (sorted in full), WHERE, joins, a common table.
        "SELECT DISTINCT TOP 4 g FROM t ORDER BY g DESC",
        "SELECT DISTINCT TOP 6 g, v FROM t ORDER BY v, g",
        "SELECT TOP 8 id, v FROM t WHERE g <> 3 ORDER BY v, id DESC",
        "SELECT TOP 12 a.id, b.id FROM t a JOIN t b ON a.g = b.v ORDER BY b.x, a.s DESC",
        "WITH c AS (SELECT id, v FROM t WHERE g < 4) SELECT TOP 9 * FROM c ORDER BY v DESC",
        // Keys by position and alias, keys and columns that are expressions
        // (each row projected as it arrives).
        "SELECT TOP 15 id, v FROM t ORDER BY 2 DESC, 1",
        "SELECT TOP 15 id AS k, v AS w FROM t ORDER BY w, k DESC",
        "SELECT TOP 15 id, v * 2 AS d FROM t ORDER BY d DESC",
        "SELECT TOP 15 id, s || 'x' FROM t ORDER BY v % 7, id",
        "SELECT TOP 15 id FROM t ORDER BY -g, x",
        // An error in the select list on a row that would not be kept still
        // ends the query, as when every row is projected.
        "SELECT TOP 1 id, 10 / (id - 250) FROM t ORDER BY id",
        "SELECT TOP 3 id FROM t ORDER BY nosuch"));

}  // namespace
}  // namespace marlix::executor::testing
