// The page cache after an opening that replayed a database larger than the
// pool: what the replay and the index rebuild touched gives way to what
// statements use, so the second run of a statement whose pages fit in the
// pool reads nothing from the page file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "executor/executor.h"
#include "recovery/database_open.h"
#include "recovery/sql_database.h"
#include "sql/parser.h"

namespace marlix::testing {
namespace {

namespace fs = std::filesystem;
using marlix::test_util::TempDir;

constexpr size_t kPoolFrames = 64;
constexpr int kRows = 40000;

// A database of kRows rows stored in id order, u a permutation of the ids
// scattering each range of u over as many pages as it has rows.
void make_database(const fs::path& dir) {
  fs::create_directories(dir);
  auto db = recovery::open_database(dir.string(), rebuild, kPoolFrames);
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(run(*db, "CREATE TABLE t (id INT, u INT, v INT); CREATE INDEX t_u ON t (u)").ok());
  for (int from = 0; from < kRows; from += 2000) {
    std::string values;
    for (int i = from; i < from + 2000; ++i)
      values += std::string(i > from ? ", " : "") + "(" + std::to_string(i) + ", " +
                std::to_string(static_cast<long long>(i) * 7919 % kRows) + ", " +
                std::to_string(i % 100) + ")";
    ASSERT_TRUE(run(*db, "INSERT INTO t VALUES " + values).ok());
  }
}

TEST(OpeningCacheTest, TheSecondRunAfterAnOpeningReadsNothingFromTheFile) {
  TempDir tmp;
  const fs::path dir = fs::path(tmp.path()) / "db";
  make_database(dir);
  // Opened again: the log replayed, the index rebuilt, through a pool a
  // fraction of the database's size.
  auto db = recovery::open_database(dir.string(), rebuild, kPoolFrames);
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_GT(db->file_pages, 3 * kPoolFrames);
  for (const int from : {1000, 21000, 35000}) {
    SCOPED_TRACE("from " + std::to_string(from));
    const std::string read = "SELECT SUM(v) FROM t WHERE u BETWEEN " + std::to_string(from) +
                             " AND " + std::to_string(from + 19);
    const uint64_t before_first = db->pool->pages_read();
    ASSERT_TRUE(run(*db, read).ok());
    const uint64_t before_second = db->pool->pages_read();
    EXPECT_GT(before_second, before_first);
    ASSERT_TRUE(run(*db, read).ok());
    EXPECT_EQ(db->pool->pages_read(), before_second);
  }
}

// With a pool that holds the whole database, the opening reads each page of
// the file once: the check of a page's stored image reads it into the pool,
// where redo and the index rebuild find it.
TEST(OpeningCacheTest, TheOpeningReadsEachPageOnce) {
  TempDir tmp;
  const fs::path dir = fs::path(tmp.path()) / "db";
  make_database(dir);
  auto db = recovery::open_database(dir.string(), rebuild, 4096);
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_GT(db->file_pages, kPoolFrames);
  EXPECT_LE(db->pool->pages_read(), db->file_pages);
}

}  // namespace
}  // namespace marlix::testing
