// A disk that fills under the server: several writers whose log writes start
// failing at a seeded file size (what each client heard must hold after the
// log is reopened in the process and after a kill and restart), databases
// made when no file may grow, folders an interrupted creation left behind,
// the line an opening writes when it cuts a damaged log tail, a full disk
// told from other failures by the failed call alone, reads and other writes
// that do not wait for a reopen, reopen tries spaced by the interval, and a
// log that cannot be cut back after its failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_size_limit.h"
#include "recovery/child_report.h"
#include "server/batch_fixture.h"
#include "server/failing_writes.h"
#include "wal/wal_manager.h"

namespace marlix::server {
namespace {

namespace fs = std::filesystem;

constexpr int kWriters = 4;
constexpr int kRowsPerTransaction = 5;
constexpr int kMaxRounds = 5000;  // a bound only: the log reaches the limit long before

// What the writers were told, by transaction key.
struct Answers {
  std::set<int64_t> acknowledged;
  std::set<int64_t> refused;
};

int64_t row_id(int64_t key, int i) { return key * 10 + i; }

// kWriters sessions, each sending BEGIN TRANSACTION, five INSERTs and COMMIT
// as one batch in a loop until a batch fails; the rows' sizes come from the
// seed. `answered` hears each transaction's outcome as its client would.
void run_writers(ServerEngine& engine, uint32_t seed,
                 const std::function<void(int64_t, bool)>& answered) {
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(seed * 131 + static_cast<uint32_t>(w));
      BatchContext ctx;
      ctx.current_database = "main";
      for (int round = 0; round < kMaxRounds; ++round) {
        const int64_t key = (int64_t{seed} * kWriters + w) * 100000 + round;
        std::string sql = "BEGIN TRANSACTION;";
        for (int i = 0; i < kRowsPerTransaction; ++i)
          sql += " INSERT INTO t VALUES (" + std::to_string(row_id(key, i)) + ", '" +
                 std::string(rng() % 300 + 1, static_cast<char>('a' + w)) + "');";
        sql += " COMMIT";
        const bool ok = run_batch(engine, ctx, sql).ok();
        answered(key, ok);
        if (!ok) {
          if (ctx.transaction) (void)run_batch(engine, ctx, "ROLLBACK");
          return;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
}

// Every row of an acknowledged transaction and none of a refused one.
void expect_rows_match(ServerEngine& engine, const Answers& answers, const std::string& when) {
  SCOPED_TRACE(when);
  BatchContext ctx;
  ctx.current_database = "main";
  auto r = run_batch(engine, ctx, "SELECT id FROM t");
  ASSERT_TRUE(r.ok()) << r.error();
  std::set<int64_t> seen;
  for (const auto& row : r->rows) seen.insert(row[0].as_int());
  std::set<int64_t> expected;
  for (int64_t key : answers.acknowledged)
    for (int i = 0; i < kRowsPerTransaction; ++i) expected.insert(row_id(key, i));
  for (int64_t key : answers.refused)
    for (int i = 0; i < kRowsPerTransaction; ++i)
      EXPECT_FALSE(seen.count(row_id(key, i))) << "a refused transaction's row " << row_id(key, i);
  EXPECT_EQ(seen, expected);
}

class DiskFullTest : public BatchFixture {
 protected:
  fs::path wal_path() const { return fs::path(root_) / "main" / "marlix.wal"; }
  // The log may grow by a seeded amount from here: 16 to 272 KiB.
  rlim_t seeded_limit(uint32_t seed) const {
    std::mt19937 rng(seed);
    return static_cast<rlim_t>(fs::file_size(wal_path()) + 16 * 1024 + rng() % (256 * 1024));
  }
};

TEST_F(DiskFullTest, RefusedCommitsStayAbsentAfterTheLogIsReopened) {
  ok("CREATE TABLE t (id BIGINT, payload VARCHAR(400))");
  engine_->reopen_interval = std::chrono::milliseconds(0);
  Answers all;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mutex mu;
    const size_t refused_before = all.refused.size();
    {
      test_util::FileSizeLimit limit(seeded_limit(seed));
      run_writers(*engine_, seed, [&](int64_t key, bool ok) {
        std::lock_guard lock(mu);
        (ok ? all.acknowledged : all.refused).insert(key);
      });
      // Each writer stops at its first refusal: all of them must have met the
      // full disk, or this round tested nothing.
      ASSERT_EQ(all.refused.size() - refused_before, static_cast<size_t>(kWriters));
      expect_rows_match(*engine_, all, "while the disk is full");
    }
    engine_->reopen_if_unusable("main");
    EXPECT_FALSE(db()->wal->failure()) << "reopened once files may grow";
    expect_rows_match(*engine_, all, "after the log was reopened");
  }
  open_engine();
  expect_rows_match(*engine_, all, "after a restart");
}

// The writers run in a child that ends without closing anything, as at a
// kill; the parent opens the data root again and checks every answer.
TEST_F(DiskFullTest, RefusedCommitsStayAbsentAfterAKillAndRestart) {
  ok("CREATE TABLE t (id BIGINT, payload VARCHAR(400))");
  Answers all;
  for (uint32_t seed = 11; seed <= 13; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const rlim_t limit = seeded_limit(seed);
    engine_.reset();
    bool done = false;
    int status = 0;
    ASSERT_TRUE(testing::run_child_and_kill(
        [&](int report) {
          auto engine = ServerEngine::open_root(root_, "main", 1433, std::nullopt, std::nullopt,
                                                std::nullopt);
          if (!engine.ok()) ::_exit(3);
          std::mutex mu;
          {
            test_util::FileSizeLimit limited(limit);
            run_writers(**engine, seed, [&](int64_t key, bool ok) {
              std::lock_guard lock(mu);
              testing::write_report_line(report, (ok ? "ok " : "refused ") + std::to_string(key));
            });
          }
          testing::write_report_line(report, "done");
          for (;;) ::pause();
        },
        [&] { return done; }, 0,
        [&](std::string_view line) {
          std::istringstream in{std::string(line)};
          std::string word;
          int64_t key = 0;
          in >> word >> key;
          if (word == "done") done = true;
          if (word == "ok") all.acknowledged.insert(key);
          if (word == "refused") all.refused.insert(key);
        },
        &status));
    ASSERT_TRUE(done) << "the child ended early, status " << status;
    open_engine();
    expect_rows_match(*engine_, all, "after the restart");
  }
  EXPECT_FALSE(all.refused.empty());
}

TEST_F(DiskFullTest, CreateDatabaseWhenNoFileMayGrowLeavesNoFolder) {
  auto refused = test_util::with_file_size_limit(0, [&] { return run("CREATE DATABASE d3"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(fs::exists(fs::path(root_) / "d3"));
  ok("CREATE DATABASE d3");
  ok("USE d3");
  ok("CREATE TABLE x (id INT)");

  // A start whose new default database cannot be made fails and leaves nothing.
  engine_.reset();
  auto start = test_util::with_file_size_limit(0, [&] {
    return ServerEngine::open_root(root_, "fresh", 1433, std::nullopt, std::nullopt, std::nullopt);
  });
  ASSERT_FALSE(start.ok());
  EXPECT_FALSE(fs::exists(fs::path(root_) / "fresh"));
}

// Whether a write failed on a full disk is decided on the failed call's
// errno wherever it failed (the log, a new database's catalog), never on
// the message: a name or a value that merely reads like the system's text is
// an ordinary error, and another device error is reported as what it is.
TEST_F(DiskFullTest, FullDiskIsToldByTheFailedCallNotByTheText) {
  ok("CREATE TABLE t (id INT, note VARCHAR(60) CHECK (note <> 'No space left on device'))");
  engine_->reopen_interval = std::chrono::milliseconds(0);
  const std::string full_log = "database 'main' cannot take writes: the disk is full (write: ";
  const std::string free_again =
      "); reads go on, and the database recovers by itself on a later write once space is free "
      "again";
  struct Case {
    const char* what;
    const char* file;  // whose writes fail; null for none
    int sys_errno;
    const char* sql;
    std::string error;
  };
  const Case cases[] = {
      {"a missing table named like the text", nullptr, 0,
       "INSERT INTO [No space left on device] VALUES (1)",
       "table 'No space left on device' does not exist"},
      {"a value that reads like the text", nullptr, 0,
       "INSERT INTO t VALUES (CAST('No space left on device' AS INT), 'x')",
       "cannot cast 'No space left on device' to integer"},
      {"a checked value that reads like the text", nullptr, 0,
       "INSERT INTO t VALUES (0, 'No space left on device')",
       "CHECK constraint violated on column 'note': ([note] <> 'No space left on device')"},
      {"a missing database named like the text", nullptr, 0, "USE [No space left on device]",
       "database 'No space left on device' does not exist"},
      {"the log on a full device", "marlix.wal", ENOSPC, "INSERT INTO t VALUES (1, 'a')",
       full_log + "No space left on device" + free_again},
      {"the log over the quota, at COMMIT", "marlix.wal", EDQUOT,
       "BEGIN TRANSACTION; INSERT INTO t VALUES (2, 'b'); COMMIT",
       full_log + "Disk quota exceeded" + free_again},
      {"the log on a failing device", "marlix.wal", EIO, "INSERT INTO t VALUES (3, 'c')",
       "database 'main' cannot take writes: its log could not be written (write: Input/output "
       "error); reads go on, and the database recovers by itself on a later write once the cause "
       "is gone"},
      {"a new database's catalog on a full device", "catalog.json.tmp", ENOSPC,
       "CREATE DATABASE d2",
       "failed to create database 'd2': the disk is full (catalog temp write: No space left on "
       "device)"},
      {"a new database's catalog on a failing device", "catalog.json.tmp", EIO,
       "CREATE DATABASE d2",
       "failed to create database 'd2': catalog temp write: Input/output error; nothing of it "
       "was made, and it may be created again once the cause is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::optional<FailingWrites> failing;
      if (c.file) failing.emplace(root_.string(), c.file, c.sys_errno);
      EXPECT_EQ(fails(c.sql), c.error);
    }
    engine_->reopen_if_unusable("main");
    EXPECT_FALSE(db()->wal->failure());
    EXPECT_FALSE(fs::exists(fs::path(root_) / "d2"));
  }
  // Nothing refused was written.
  EXPECT_EQ(ok("SELECT COUNT(*) FROM t").rows[0][0].as_int(), 0);
}

// A folder an interrupted creation left (every file empty) is no database:
// it is made afresh when its name is next needed. A folder with any byte in
// it is never touched.
TEST_F(DiskFullTest, HalfMadeFoldersAreFinishedAndOthersLeftAlone) {
  auto make_folder = [&](const std::string& name, const std::string& backup_bytes) {
    const fs::path dir = fs::path(root_) / name;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    for (const char* f : {"catalog.json.tmp", "marlix.db", "marlix.wal"}) {
      std::ofstream(dir / f).close();
      fs::permissions(dir / f, fs::perms::owner_read | fs::perms::owner_write);
    }
    if (!backup_bytes.empty())
      std::ofstream(dir / "catalog.json.bak", std::ios::binary) << backup_bytes;
    return dir;
  };
  struct Case {
    const char* how;  // the statement that next needs the name
    bool by_create;
  };
  for (const Case& c : {Case{"USE", false}, Case{"CREATE DATABASE", true}}) {
    SCOPED_TRACE(c.how);
    const std::string name = c.by_create ? "made" : "used";
    make_folder(name, "");
    ok(c.by_create ? "CREATE DATABASE " + name : "USE " + name);
    ok("USE " + name);
    ok("CREATE TABLE x (id INT)");
    ok("INSERT INTO x VALUES (1)");
    ok("USE main");
  }
  // A byte in any file (here a damaged catalog backup): a database to
  // report, not to remove or rewrite.
  const fs::path kept = make_folder("kept", "{damaged");
  EXPECT_FALSE(run("USE kept").ok());
  EXPECT_EQ(fails("CREATE DATABASE kept"), "database 'kept' already exists");
  EXPECT_EQ(fs::file_size(kept / "catalog.json.bak"), 8u);
  EXPECT_TRUE(fs::exists(kept / "catalog.json.tmp"));
  ok("DROP DATABASE kept");
  EXPECT_FALSE(fs::exists(kept));
}

// Opening a log whose last record was damaged cuts it and says so once, on
// standard error and standard output, naming the database, where and how
// much; a log that ends cleanly says nothing.
TEST_F(DiskFullTest, CutLogTailIsReportedWithDatabaseOffsetAndBytes) {
  ok("CREATE TABLE t (id INT)");
  ok("INSERT INTO t VALUES (1)");
  ok("INSERT INTO t VALUES (2)");
  engine_.reset();
  wal::Lsn last = 0;
  {
    auto log = wal::WalManager::open(wal_path().string());
    ASSERT_TRUE(log.ok());
    auto records = (*log)->scan_from(0);
    ASSERT_TRUE(records.ok() && !records->empty());
    last = records->back().lsn;
  }
  const uint64_t length = fs::file_size(wal_path());
  {
    std::fstream f(wal_path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(last + 9));
    f.put('\x5a');
  }
  const std::string line =
      "warning: database 'main': the log's damaged or torn tail was cut at byte " +
      std::to_string(last) + " (" + std::to_string(length - last) + " bytes removed)";
  for (bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "damaged" : "clean");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    open_engine();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("the log's damaged or torn tail") != std::string::npos, damaged) << out;
    if (damaged) {
      EXPECT_NE(out.find(line + "\n"), std::string::npos) << out;
      EXPECT_EQ(err, line + "\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// The lines a reopen writes, by how its try ended.
struct ReopenLines {
  int recovered = 0;      // "reopened after its log failed"
  int not_recovered = 0;  // opened again, but the log still has no room
  int failed = 0;         // "could not be reopened"
  int tries() const { return recovered + not_recovered + failed; }
};

int count_of(const std::string& log, const std::string& text) {
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// From standard output and standard error captured while it ran; a try not
// counted as recovered is said on both.
ReopenLines reopen_lines(const std::string& out, const std::string& err) {
  const std::string not_recovered = "was opened again after its log failed";
  EXPECT_EQ(count_of(out, not_recovered), count_of(err, not_recovered));
  return ReopenLines{count_of(out, "reopened after its log failed"), count_of(err, not_recovered),
                     count_of(err, "could not be reopened")};
}

// A reopen that waits for another session's transaction to end keeps the
// database registered: reads answer meanwhile, and other writes are
// refused at the failed log without waiting for it.
TEST_F(DiskFullTest, ReadsAndOtherWritesDoNotWaitForABlockedReopen) {
  ok("CREATE TABLE t (id INT)");
  ok("INSERT INTO t VALUES (1)");
  // Long enough that the reopen is still waiting when the reads run; the
  // test ends the transaction it waits for.
  engine_->lock_timeout = std::chrono::minutes(1);
  BatchContext holder;
  holder.current_database = "main";
  ASSERT_TRUE(run_batch(*engine_, holder, "BEGIN TRANSACTION; INSERT INTO t VALUES (2)").ok());
  {
    // The log fails under the open transaction, as another session's
    // commit would find it.
    FailingWrites failing(root_.string(), "marlix.wal", ENOSPC);
    EXPECT_FALSE(db()->wal->flush_to(db()->wal->next_lsn() - 1).ok());
  }
  ASSERT_TRUE(db()->wal->failure());
  const std::shared_ptr<WriteLock> lock = db()->locks->write;
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    BatchContext ctx;
    ctx.current_database = "main";
    EXPECT_TRUE(run_batch(*engine_, ctx, "INSERT INTO t VALUES (3)").ok());
    writer_done = true;
  });
  // The checks made while the write waits; a failed assertion returns from
  // them only, so the transaction and the writer end either way.
  [&] {
    // Bounded: a writer that never waits (it failed, or ran) fails the test
    // rather than hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lock->waiting() == 0 && !writer_done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(lock->waiting(), 0u) << "the write never waited for the reopen";
    for (int i = 0; i < 3; ++i) {
      BatchContext reader;
      reader.current_database = "main";
      auto read = run_batch(*engine_, reader, "SELECT COUNT(*) FROM t WHERE id = 1");
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read->rows[0][0].as_int(), 1);
      BatchContext other;
      other.current_database = "main";
      auto refused = run_batch(*engine_, other, "INSERT INTO t VALUES (4)");
      ASSERT_FALSE(refused.ok());
      EXPECT_NE(refused.error().find("cannot take writes: the disk is full"), std::string::npos)
          << refused.error();
    }
    EXPECT_FALSE(writer_done) << "the reads and writes above waited for the reopen to end";
  }();
  // The transaction ends; the reopen goes on and the waiting write runs.
  (void)run_batch(*engine_, holder, "ROLLBACK");
  writer.join();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(db()->wal->failure());
  std::set<int64_t> ids;
  for (const auto& row : ok("SELECT id FROM t").rows) ids.insert(row[0].as_int());
  EXPECT_EQ(ids, (std::set<int64_t>{1, 3}));
}

// Tries to reopen are spaced by the interval whatever came of the last one:
// a reopen that succeeded does not let the next failure reopen at once, and
// one that finds the disk still full is said and not counted as recovered.
TEST_F(DiskFullTest, ReopenTriesAreSpacedByTheIntervalHoweverTheyEnd) {
  ok("CREATE TABLE t (id INT)");
  struct Case {
    const char* what;
    bool space_comes_back;  // after the first refused write
    ReopenLines first;      // the lines of the one try within the interval
  };
  const Case cases[] = {
      {"the disk stays full", false, ReopenLines{0, 1, 0}},
      {"space comes back, then the disk fills again", true, ReopenLines{1, 0, 0}},
  };
  int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_engine();  // no try made yet
    engine_->reopen_interval = std::chrono::hours(1);
    std::optional<FailingWrites> full;
    full.emplace(root_.string(), "marlix.wal", ENOSPC);
    EXPECT_FALSE(run("INSERT INTO t VALUES (" + std::to_string(++id) + ")").ok());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    if (c.space_comes_back) {
      full.reset();
      ok("INSERT INTO t VALUES (" + std::to_string(++id) + ")");  // reopens
      full.emplace(root_.string(), "marlix.wal", ENOSPC);
    }
    for (int i = 0; i < 5; ++i) {
      auto refused = run("INSERT INTO t VALUES (" + std::to_string(++id) + ")");
      ASSERT_FALSE(refused.ok());
      EXPECT_NE(refused.error().find("the disk is full"), std::string::npos) << refused.error();
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    const ReopenLines lines = reopen_lines(out, err);
    EXPECT_EQ(lines.recovered, c.first.recovered) << out << err;
    EXPECT_EQ(lines.not_recovered, c.first.not_recovered) << out << err;
    EXPECT_EQ(lines.failed, c.first.failed) << out << err;
    // Once the interval has passed, the next write tries again.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    engine_->reopen_interval = std::chrono::milliseconds(0);
    full.reset();
    ok("INSERT INTO t VALUES (" + std::to_string(++id) + ")");
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reopen_lines(out, err).recovered, 1) << out << err;
    EXPECT_EQ(reopen_lines(out, err).tries(), 1) << out << err;
  }
}

// A log whose cut back to its durable end fails after a failed sync: said
// at once on both logs, once, naming the database; writes hear that it needs
// attention; a reopen cannot go on; the try at shutdown says whether it
// succeeded, and only a successful one keeps the refused commit out of the
// next opening.
TEST_F(DiskFullTest, FailedCutIsSaidAtOnceAndTriedAgainAtShutdown) {
  ok("CREATE TABLE t (id INT)");
  ok("INSERT INTO t VALUES (1)");
  engine_->reopen_interval = std::chrono::milliseconds(0);
  const std::string said =
      "error: database 'main' needs attention: after a failed log write its log could not be cut "
      "back to its durable end (cut ";
  const std::string attention = "database 'main' cannot take writes and needs attention";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::vector<std::string> refused;
  bool first_shutdown = true;
  {
    FailingWrites failing(root_.string(), "marlix.wal", EIO, kSyncs | kCuts);
    for (int id : {2, 3, 4})
      refused.push_back(fails("INSERT INTO t VALUES (" + std::to_string(id) + ")"));
    first_shutdown = engine_->settle_failed_cuts_at_shutdown();
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, said), 1) << err;
  EXPECT_EQ(count_of(out, said), 1) << out;
  EXPECT_NE(err.find("commits that were refused may come back if the server stops"),
            std::string::npos)
      << err;
  for (const std::string& e : refused) {
    EXPECT_NE(e.find(attention), std::string::npos) << e;
    EXPECT_EQ(e.find("recovers by itself"), std::string::npos) << e;
  }
  EXPECT_EQ(count_of(err, "database 'main' could not be reopened: WAL I/O: cut "), 2) << err;
  EXPECT_FALSE(first_shutdown);
  EXPECT_NE(err.find("error: database 'main': at shutdown its log still could not be cut back"),
            std::string::npos)
      << err;
  EXPECT_EQ(ok("SELECT id FROM t").rows.size(), 1u);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(engine_->settle_failed_cuts_at_shutdown());
  out = ::testing::internal::GetCapturedStdout();
  err = ::testing::internal::GetCapturedStderr();
  const std::string cut =
      "database 'main': at shutdown its log was cut back to its durable end; commits that were "
      "refused stay out";
  EXPECT_NE(out.find(cut), std::string::npos) << out;
  EXPECT_NE(err.find(cut), std::string::npos) << err;
  EXPECT_FALSE(db()->wal->failed_cut());
  open_engine();  // the stop, and the next start
  std::set<int64_t> ids;
  for (const auto& row : ok("SELECT id FROM t").rows) ids.insert(row[0].as_int());
  EXPECT_EQ(ids, (std::set<int64_t>{1}));
  ok("INSERT INTO t VALUES (5)");
}

}  // namespace
}  // namespace marlix::server
