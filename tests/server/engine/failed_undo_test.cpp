// An undo that cannot write its pages: a transaction changes more pages than
// the cache holds, then page writes fail (EIO, or ENOSPC as an overwrite on
// thin storage gives) just as it is rolled back, failed or stopped. The
// database must take no change after the half-done undo, its readers must
// never see a refused change, and once the device works again (a reopen in
// the process, or a restart standing in for a kill) every acknowledged
// change is there, none that was refused, and each index agrees with a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "executor/result_text.h"
#include "executor/statement_stop.h"
#include "executor/stop_after.h"
#include "server/batch_fixture.h"
#include "server/failing_writes.h"

namespace marlix::server {
namespace {

constexpr int kRows = 2400;           // about 150 pages of 500-byte rows
constexpr std::size_t kFrames = 48;   // so that the undo must evict

class FailedUndo : public BatchFixture {
 protected:
  void SetUp() override {
    BatchFixture::SetUp();
    use_small_database();
    ok("CREATE DATABASE u");
    ok("USE u");
    ok("CREATE TABLE t (id INT PRIMARY KEY, k INT, pad VARCHAR(600))");
    ok("CREATE INDEX t_k ON t (k)");
    for (int from = 0; from < kRows; from += 200) {
      std::string values;
      for (int i = from; i < from + 200; ++i)
        values += std::string(i > from ? ", " : "") + "(" + std::to_string(i) + ", " +
                  std::to_string(i % 37) + ", REPLICATE('a', 500))";
      ok("INSERT INTO t VALUES " + values);
    }
  }

  // Databases opened from now on get a small cache, and a failed one is
  // reopened at the first write after the failure.
  void use_small_database() {
    engine_->pool_frames = kFrames;
    engine_->reopen_interval = std::chrono::milliseconds(0);
  }

  // A new engine over the same files: what a kill and a start would find.
  void restart() {
    open_engine();
    use_small_database();
    ok("USE u");
  }

  // What the rows hold, in a line: counts and sums that any refused or lost
  // change moves.
  std::string contents() {
    const std::vector<std::string> rows = executor::testing::render(
        ok("SELECT COUNT(*), SUM(id), SUM(k), SUM(id * (k % 1000)), SUM(LEN(pad)),"
           " SUM(CASE WHEN LEFT(pad, 1) = 'a' THEN 1 ELSE 0 END) FROM t")
            .rows);
    return rows.empty() ? "<no answer>" : rows[0];
  }
  void expect_index_agrees_with_scan() {
    for (int k : {0, 5, 36, 100005, 999}) {
      SCOPED_TRACE("k = " + std::to_string(k));
      const std::string key = std::to_string(k);
      EXPECT_EQ(executor::testing::render(ok("SELECT COUNT(*), SUM(id) FROM t WHERE k = " + key).rows),
                executor::testing::render(ok("SELECT COUNT(*), SUM(id) FROM t WHERE k + 0 = " + key).rows));
    }
  }
};

// The changes the transaction makes: every row rewritten, some deleted, some
// added, over every page of the table.
constexpr const char* kChanges =
    "BEGIN TRANSACTION;"
    " UPDATE t SET pad = REPLICATE('b', 500), k = k + 100000;"
    " DELETE FROM t WHERE id % 10 = 3;"
    " INSERT INTO t VALUES (50000, 5, 'c'), (50001, 6, REPLICATE('c', 400))";

TEST_F(FailedUndo, RefusedChangesStayOutAndNothingFollowsTheHalfDoneUndo) {
  enum class Ending { kRollback, kFailedStatement, kStop };
  struct Case {
    const char* name;
    Ending ending;
    int sys_errno;
    bool kill;  // a restart at once, instead of a reopen in the process
  };
  const Case cases[] = {
      {"ROLLBACK, EIO, reopened", Ending::kRollback, EIO, false},
      {"a failed statement, ENOSPC, reopened", Ending::kFailedStatement, ENOSPC, false},
      {"a stop, EIO, reopened", Ending::kStop, EIO, false},
      {"ROLLBACK, ENOSPC, killed", Ending::kRollback, ENOSPC, true},
      {"a failed statement, EIO, killed", Ending::kFailedStatement, EIO, true},
      {"a stop, ENOSPC, killed", Ending::kStop, ENOSPC, true},
  };
  std::string kept = contents();
  int next_id = 90000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ok(kChanges);
    {
      FailingWrites failing(root_.string(), "marlix.db", c.sys_errno);
      switch (c.ending) {
        case Ending::kRollback:
          (void)run("ROLLBACK");
          break;
        case Ending::kFailedStatement:
          fails("UPDATE t SET k = 1 / 0 WHERE id = 5");
          break;
        case Ending::kStop: {
          executor::testing::StopAfter stop(1);
          executor::StopScope scope(&stop);
          EXPECT_EQ(fails("SELECT 1"), "stopped for the test");
          break;
        }
      }
      EXPECT_FALSE(ctx_.transaction.has_value());
      // The undo could not write a page: no change may follow it, and the
      // writer is told why.
      const std::string refused = fails("INSERT INTO t VALUES (70000, 1, 'late')");
      EXPECT_NE(refused.find("database 'u' cannot take writes"), std::string::npos) << refused;
      // Readers see the rows as they were before the transaction.
      EXPECT_EQ(contents(), kept);
      expect_index_agrees_with_scan();
    }
    // The device works again: the next write reopens the database, or a
    // start after a kill opens it; later commits stay through a restart.
    if (c.kill) restart();
    const std::string id = std::to_string(next_id++);
    ok("INSERT INTO t VALUES (" + id + ", 7, 'after')");
    ok("UPDATE t SET k = k + 1 WHERE id = 17");
    kept = contents();
    EXPECT_EQ(ok("SELECT k FROM t WHERE id = " + id).rows.size(), 1u);
    expect_index_agrees_with_scan();
    restart();
    EXPECT_EQ(contents(), kept);
    expect_index_agrees_with_scan();
  }
}

}  // namespace
}  // namespace marlix::server
