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

constexpr int kRows = 2400;          // about 150 pages of 500-byte rows
constexpr std::size_t kFrames = 48;  // so that the undo must evict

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
      EXPECT_EQ(
          executor::testing::render(ok("SELECT COUNT(*), SUM(id) FROM t WHERE k = " + key).rows),
          executor::testing::render(
              ok("SELECT COUNT(*), SUM(id) FROM t WHERE k + 0 = " + key).rows));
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
  // What the device refuses while the transaction ends, and what follows:
  // a page the cache cannot write is kept in a frame of its own, so the
  // undo goes on; a page it cannot read stops the undo, and then the
  // database; a read failing for good also keeps the rows from readers.
  enum class Then { kUndone, kNoWrites, kNoReadsOrWrites };
  struct Case {
    const char* name;
    Ending ending;
    int sys_errno;
    int calls;
    int times;  // 0: every call fails until the device works again
    Then then;
    bool kill;  // a start after the fault, instead of a reopen in the process
  };
  const Case cases[] = {
      {"ROLLBACK, writes fail, reopened", Ending::kRollback, EIO, kWrites, 0, Then::kUndone, false},
      {"a failed statement, no room to overwrite, killed", Ending::kFailedStatement, ENOSPC,
       kWrites, 0, Then::kUndone, true},
      {"ROLLBACK, one read fails, reopened", Ending::kRollback, EIO, kReads, 1, Then::kNoWrites,
       false},
      {"a stop, one read fails, killed", Ending::kStop, EIO, kReads, 1, Then::kNoWrites, true},
      {"a stop, two reads fail, reopened", Ending::kStop, EIO, kReads, 2, Then::kNoWrites, false},
      {"a failed statement, reads and writes fail, reopened", Ending::kFailedStatement, EIO,
       kReads | kWrites, 0, Then::kNoReadsOrWrites, false},
      {"ROLLBACK, reads fail, killed", Ending::kRollback, EIO, kReads, 0, Then::kNoReadsOrWrites,
       true},
  };
  std::string kept = contents();
  int next_id = 90000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ok(kChanges);
    bool late_acknowledged = false;
    {
      FailingWrites failing(root_.string(), "marlix.db", c.sys_errno, c.calls, c.times);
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
      // An undo that stopped part way stops the database's log with it, so
      // that no change can follow until the database is opened again.
      EXPECT_EQ(db()->wal->failure().has_value(), c.then != Then::kUndone);
      std::string refused;
      if (c.then == Then::kNoReadsOrWrites) {
        // Nothing half undone is shown; the reader is told why.
        refused = fails("SELECT COUNT(*) FROM t");
        EXPECT_NE(refused.find("database 'u' cannot take writes or reads: "), std::string::npos)
            << refused;
      } else {
        // Readers see the rows as they were before the transaction.
        EXPECT_EQ(contents(), kept);
        expect_index_agrees_with_scan();
      }
      // While the device still fails, a writer is refused and told why. A
      // device that failed for a moment works again by now: the write then
      // reopens the database first. Pages the cache cannot write are kept
      // in memory meanwhile, and a write may go on.
      auto late = run("INSERT INTO t VALUES (70000, 1, 'late')");
      late_acknowledged = late.ok();
      if (c.then == Then::kNoReadsOrWrites) {
        ASSERT_FALSE(late.ok());
        // The same text, whichever statement meets the state.
        EXPECT_EQ(late.error(), refused) << late.error();
      }
    }
    // The device works again: the next statement reopens the database, or
    // a start after a kill opens it; what was acknowledged is there.
    if (c.kill) restart();
    if (late_acknowledged) ok("DELETE FROM t WHERE id = 70000");
    EXPECT_EQ(contents(), kept);
    expect_index_agrees_with_scan();
    // Later commits stay through a restart.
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
