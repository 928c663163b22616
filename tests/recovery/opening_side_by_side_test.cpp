// An opening outside any request reads the log ahead on a thread of its
// own, checks stored pages and reads each table's chain in parts on
// several threads, and rebuilds tables side by side; inside a request it
// does all of that on its one thread. Either way it leaves the same files,
// byte for byte, and the same answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/request_memory.h"
#include "common/temp_dir.h"
#include "recovery/database_open.h"
#include "recovery/sql_database.h"
#include "storage/page_layout.h"

namespace marlix::testing {
namespace {

namespace fs = std::filesystem;
using marlix::test_util::TempDir;

// Enough pages that the walk hands out many parts, the stored images
// are checked on several threads, and the log is read ahead.
constexpr int kRows = 12000;
constexpr size_t kPoolFrames = 4096;  // partitioned

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void make_database(const fs::path& dir) {
  fs::create_directories(dir);
  auto db = recovery::open_database(dir.string(), rebuild, kPoolFrames);
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(run(*db,
                  "CREATE TABLE a (id INT, u INT, pad VARCHAR(60)); CREATE INDEX a_id ON a (id);"
                  "CREATE INDEX a_u ON a (u);"
                  "CREATE TABLE b (id INT, f FLOAT); CREATE INDEX b_f ON b (f);"
                  "CREATE TABLE c (id INT, pad VARCHAR(60)); CREATE INDEX c_id ON c (id);"
                  "CREATE TABLE plain (id INT)")
                  .ok());
  for (int from = 0; from < kRows; from += 2000) {
    std::string a, b, c;
    for (int i = from; i < from + 2000; ++i) {
      const std::string sep = i > from ? ", " : "";
      const long long u = static_cast<long long>(i) * 7919 % kRows;
      a += sep + "(" + std::to_string(i) + ", " + (i % 97 == 0 ? "NULL" : std::to_string(u)) +
           ", 'row " + std::to_string(i) + " of a, padded to spread over pages')";
      b += sep + "(" + std::to_string(i) + ", " + std::to_string(u) + (i % 3 ? ".5" : ".0") + ")";
      c += sep + "(" + std::to_string(kRows - i) + ", 'row of c, long enough for many pages')";
    }
    ASSERT_TRUE(run(*db, "INSERT INTO a VALUES " + a + "; INSERT INTO b VALUES " + b +
                             "; INSERT INTO c VALUES " + c + "; INSERT INTO plain VALUES (1)")
                    .ok());
  }
  ASSERT_TRUE(
      run(*db, "DELETE FROM a WHERE id % 5 = 0; UPDATE c SET id = id + 1 WHERE id % 3 = 0").ok());
}

// The answers a few statements give, through the indexes and around them.
std::vector<std::string> answers(const recovery::OpenDatabase& db) {
  std::vector<std::string> out;
  executor::Executor ex(db.catalog, db.pool, db.wal, db.txn_manager);
  for (const char* sql :
       {"SELECT COUNT(*), SUM(u) FROM a WHERE u BETWEEN 100 AND 5000",
        "SELECT COUNT(*), SUM(u) FROM a WHERE u + 0 BETWEEN 100 AND 5000",
        "SELECT COUNT(*) FROM a WHERE id = 4242", "SELECT COUNT(*) FROM b WHERE f = 77.5",
        "SELECT COUNT(*) FROM b WHERE f + 0 = 77.5", "SELECT COUNT(*) FROM c WHERE id < 3000",
        "SELECT COUNT(*) FROM c WHERE id + 0 < 3000"}) {
    auto stmts = sql::parse_batch(sql);
    EXPECT_TRUE(stmts.ok());
    auto t = db.txn_manager->begin();
    EXPECT_TRUE(t.ok());
    txn::TxnHandle txn = *t;
    auto r = ex.execute(std::move((*stmts)[0]), txn);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error();
    std::string row;
    if (r.ok())
      for (const auto& v : r->rows.at(0)) row += v.to_string() + " ";
    out.push_back(row);
    EXPECT_TRUE(db.txn_manager->commit(txn.txn_id, txn.last_lsn).ok());
  }
  return out;
}

TEST(OpeningSideBySideTest, ThreadsLeaveTheFilesOneThreadLeaves) {
  TempDir tmp;
  const fs::path made = fs::path(tmp.path()) / "made";
  make_database(made);
  // A torn page in the file: its image is not the one noted, so the
  // opening rebuilds it from the log.
  {
    std::fstream f(made / recovery::kPageFileName, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40 * storage::kPageSize + storage::kPageSize / 2);
    f.write(std::string(storage::kPageSize / 2, '\0').data(), storage::kPageSize / 2);
  }
  const fs::path alone = fs::path(tmp.path()) / "alone", threads = fs::path(tmp.path()) / "threads";
  fs::copy(made, alone, fs::copy_options::recursive);
  fs::copy(made, threads, fs::copy_options::recursive);

  std::vector<std::string> alone_answers, threads_answers;
  {
    RequestMemory request;  // inside a request: one thread
    auto db = recovery::open_database(alone.string(), rebuild, kPoolFrames);
    ASSERT_TRUE(db.ok()) << db.error();
    alone_answers = answers(*db);
  }
  {
    auto db = recovery::open_database(threads.string(), rebuild, kPoolFrames);
    ASSERT_TRUE(db.ok()) << db.error();
    threads_answers = answers(*db);
  }
  EXPECT_EQ(threads_answers, alone_answers);
  EXPECT_NE(alone_answers.at(0), alone_answers.at(2)) << "the statements found rows";
  EXPECT_EQ(alone_answers.at(0), alone_answers.at(1));
  EXPECT_EQ(alone_answers.at(3), alone_answers.at(4));
  EXPECT_EQ(alone_answers.at(5), alone_answers.at(6));
  for (const char* name :
       {recovery::kPageFileName, recovery::kLogFileName, recovery::kCatalogFileName}) {
    SCOPED_TRACE(name);
    const std::string want = read_file(alone / name);
    EXPECT_GT(want.size(), 0u);
    EXPECT_TRUE(read_file(threads / name) == want) << "the files differ";
  }
}

}  // namespace
}  // namespace marlix::testing
