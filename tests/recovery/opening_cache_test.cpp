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
#include "sql/parser.h"

namespace marlix::testing {
namespace {

namespace fs = std::filesystem;
using marlix::test_util::TempDir;

constexpr size_t kPoolFrames = 64;
constexpr int kRows = 40000;

Status rebuild(const recovery::OpenDatabase& db) {
  return executor::Executor(db.catalog, db.pool, db.wal, db.txn_manager)
      .rebuild_indexes(db.saved_index_roots, db.file_pages);
}

// Runs each statement of `sql` in a transaction of its own and commits it,
// then saves the catalog and writes the pages out, as the server does after
// committing work.
Status run(const recovery::OpenDatabase& db, const std::string& sql) {
  executor::Executor ex(db.catalog, db.pool, db.wal, db.txn_manager);
  auto stmts = sql::parse_batch(sql);
  if (!stmts.ok()) return err(stmts.error());
  for (auto& s : *stmts) {
    MARLIX_ASSIGN_OR_RETURN(t, db.txn_manager->begin());
    auto r = ex.execute(std::move(s), t);
    if (!r.ok()) return err(r.error());
    MARLIX_TRY(db.txn_manager->commit(t.txn_id, t.last_lsn));
  }
  MARLIX_TRY(db.catalog->save_to_file(db.catalog_path));
  if (auto flushed = db.pool->flush_all(); !flushed.ok()) return err(flushed.error().to_error());
  return {};
}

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
