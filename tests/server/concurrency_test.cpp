// Several sessions on one database at once, over both protocols, through the
// real session code.
//
// The stress test: each writer works on its own ids of one shared table with
// a seeded random mix of autocommit writes (payloads that grow and shrink),
// transactions that commit, roll back, fail in the middle or are left open
// at the end of a batch, and (over TDS) transactions that span requests or
// die with their connection; readers count rows meanwhile. Every answer is
// checked against a model of what was acknowledged, each writer reads its
// own rows back after every step, and at the end the whole table must equal
// the union of the models. MARLIX_STRESS_OPS and MARLIX_STRESS_SEED vary it.
//
// The lock test: a transaction holding a database's write lock makes other
// writers fail after the (shortened) wait with an error naming the database,
// readers do not wait for it, and every way it ends lets writers in again.
//
// The driver transaction test: after a failed statement has rolled back a
// transaction that transaction-manager requests began, the connection's
// statements are refused until the driver ends it, and nothing is committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/stress_writer.h"

namespace marlix::server {
namespace {

using testing::Answer;
using testing::as_rows;
using testing::describe;
using testing::JsonSession;
using testing::Model;
using testing::SqlSession;
using testing::TdsSession;
using testing::Writer;
using namespace std::chrono_literals;

constexpr const char* kUser = "sa";
constexpr const char* kPassword = "Stress#Pass1";

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = ServerEngine::open_root(dir_.path(), "main", 1433, std::nullopt, std::nullopt,
                                     TdsCredentials{kUser, kPassword});
    ASSERT_TRUE(e.ok()) << e.error();
    engine_ = *e;
  }
  void TearDown() override { engine_.reset(); }

  std::unique_ptr<JsonSession> json() {
    return std::make_unique<JsonSession>(engine_, kUser, kPassword);
  }
  std::unique_ptr<TdsSession> tds() {
    return std::make_unique<TdsSession>(engine_, kUser, kPassword);
  }

  test_util::TempDir dir_;
  std::shared_ptr<ServerEngine> engine_;
};

TEST_F(ConcurrencyTest, OverlappingTransactionsLoseDoubleOrLeakNothing) {
  // Waits here are short; a time-out would only make a failure harder to read.
  engine_->lock_timeout = 10min;
  {
    auto setup = json();
    ASSERT_TRUE(
        setup->run("CREATE TABLE t (id INT PRIMARY KEY, w INT, payload VARCHAR(200))").ok());
    ASSERT_TRUE(setup->run("CREATE INDEX ix_t_id ON t (id)").ok());
  }
  const int ops = env_int("MARLIX_STRESS_OPS", 60);
  const uint32_t seed = static_cast<uint32_t>(env_int("MARLIX_STRESS_SEED", 20261213));
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(ops) + " steps per writer");

  constexpr int kWriters = 6;  // even: JSON, odd: TDS
  std::vector<std::unique_ptr<Writer>> writers;
  for (int i = 0; i < kWriters; ++i) {
    const bool over_tds = i % 2 == 1;
    Writer::Connect connect = [this, over_tds]() -> std::unique_ptr<SqlSession> {
      if (over_tds) return tds();
      return json();
    };
    writers.push_back(std::make_unique<Writer>(i, seed + static_cast<uint32_t>(i), over_tds,
                                               connect, [this] { return tds(); }));
  }

  // Readers: a doubled or half-moved row would show as COUNT(*) above
  // COUNT(DISTINCT id).
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::vector<std::string> reader_failures(2);
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      std::unique_ptr<SqlSession> s;
      if (r == 0)
        s = json();
      else
        s = tds();
      do {
        Answer a = s->run("SELECT COUNT(*), COUNT(DISTINCT id) FROM t");
        if (!a.ok() || a.rows.size() != 1 || a.rows[0].size() != 2 ||
            a.rows[0][0] != a.rows[0][1]) {
          reader_failures[r] =
              "reader " + std::to_string(r) + ": " + describe(a) +
              (a.rows.empty() ? "" : " " + a.rows[0][0] + " rows, " + a.rows[0][1] + " ids");
          return;
        }
        ++reads;
      } while (writing);
    });
  }

  std::vector<std::thread> threads;
  for (auto& w : writers) threads.emplace_back([&w, ops] { w->run(ops); });
  for (auto& t : threads) t.join();
  writing = false;
  for (auto& t : readers) t.join();

  for (const auto& w : writers) EXPECT_EQ(w->failure(), "");
  for (const auto& f : reader_failures) EXPECT_EQ(f, "");
  EXPECT_GT(reads.load(), 0);

  Model all;
  for (const auto& w : writers) all.insert(w->model().begin(), w->model().end());
  auto check = json();
  Answer table = check->run("SELECT id, w, payload FROM t ORDER BY id");
  ASSERT_TRUE(table.ok()) << describe(table);
  EXPECT_EQ(table.rows, as_rows(all));
  // The index, rebuilt after every rollback, finds every row and nothing else.
  for (const auto& [id, row] : all) {
    Answer one = check->run("SELECT w, payload FROM t WHERE id = " + std::to_string(id));
    ASSERT_EQ(one.rows,
              (std::vector<std::vector<std::string>>{{std::to_string(row.w), row.payload}}))
        << id;
  }
  Answer integrity = check->run(".integrity");
  ASSERT_TRUE(integrity.ok()) << describe(integrity);
  for (const auto& r : integrity.rows) EXPECT_EQ(r.at(1), "OK") << r.at(0) << ": " << r.at(2);
}

TEST_F(ConcurrencyTest, WriteLockWaitIsBoundedAndEveryEndReleasesIt) {
  engine_->lock_timeout = 200ms;
  auto a = tds();
  auto b = json();
  auto c = tds();
  ASSERT_TRUE(b->run("CREATE TABLE t (id INT PRIMARY KEY, w INT, payload VARCHAR(200))").ok());
  const std::string timed_out =
      "lock wait timed out on database 'main': another session's transaction holds it";

  ASSERT_TRUE(a->transaction(tds::kTmBegin).ok());
  ASSERT_TRUE(a->run("INSERT INTO t VALUES (1, 0, 'a')").ok());
  // A reader waits for no idle transaction, and sees its complete statements.
  Answer count = b->run("SELECT COUNT(*) FROM t");
  EXPECT_EQ(count.rows, (std::vector<std::vector<std::string>>{{"1"}})) << describe(count);

  Answer refused = b->run("INSERT INTO t VALUES (2, 0, 'b')");
  EXPECT_EQ(refused.errors, std::vector<std::string>{timed_out});
  // Inside a transaction the failed statement ends it: over TDS the batch
  // goes on in autocommit, which waits and fails again, and the COMMIT finds
  // no transaction.
  Answer in_txn = c->run(
      "BEGIN TRANSACTION; SELECT 1; INSERT INTO t VALUES (3, 0, 'c'); "
      "INSERT INTO t VALUES (4, 0, 'c'); COMMIT");
  EXPECT_EQ(in_txn.errors,
            (std::vector<std::string>{timed_out, timed_out, "COMMIT without active transaction"}));
  Answer json_txn = b->run("BEGIN TRANSACTION; UPDATE t SET w = 9 WHERE id = 1; COMMIT");
  EXPECT_EQ(json_txn.errors, std::vector<std::string>{timed_out});

  // Commit releases it.
  ASSERT_TRUE(a->transaction(tds::kTmCommit).ok());
  EXPECT_TRUE(b->run("INSERT INTO t VALUES (2, 0, 'b')").ok());

  // Rollback releases it.
  ASSERT_TRUE(a->transaction(tds::kTmBegin).ok());
  ASSERT_TRUE(a->run("INSERT INTO t VALUES (5, 0, 'a')").ok());
  EXPECT_EQ(c->run("DELETE FROM t WHERE id = 1").errors, std::vector<std::string>{timed_out});
  ASSERT_TRUE(a->transaction(tds::kTmRollback).ok());
  EXPECT_TRUE(c->run("INSERT INTO t VALUES (6, 0, 'c')").ok());

  // A failed statement's rollback releases it.
  ASSERT_TRUE(a->transaction(tds::kTmBegin).ok());
  ASSERT_TRUE(a->run("INSERT INTO t VALUES (7, 0, 'a')").ok());
  EXPECT_EQ(a->run("INSERT INTO t VALUES (8, 1 / 0, 'a')").errors,
            std::vector<std::string>{"division by zero"});
  EXPECT_TRUE(b->run("INSERT INTO t VALUES (9, 0, 'b')").ok());
  EXPECT_FALSE(a->transaction(tds::kTmCommit).ok());

  // A dropped connection rolls back and releases it.
  ASSERT_TRUE(a->transaction(tds::kTmBegin).ok());
  ASSERT_TRUE(a->run("INSERT INTO t VALUES (10, 0, 'a')").ok());
  a->drop();
  EXPECT_TRUE(b->run("INSERT INTO t VALUES (11, 0, 'b')").ok());

  Answer rows = b->run("SELECT id FROM t ORDER BY id");
  EXPECT_EQ(rows.rows, (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"6"}, {"9"}, {"11"}}));
}

// Once a failed statement has rolled back a driver's transaction, nothing
// the connection sends runs in autocommit until the driver ends it: each
// statement is refused, COMMIT says the transaction was rolled back, and
// ROLLBACK ends it; none of the transaction's rows, nor any refused one, is
// committed. SQL-text BEGIN TRANSACTION keeps its batch rule.
TEST_F(ConcurrencyTest, DriverTransactionAfterAnErrorRefusesEverythingUntilItEnds) {
  auto a = tds();
  auto b = json();
  ASSERT_TRUE(b->run("CREATE TABLE t (id INT PRIMARY KEY)").ok());
  const std::string refused = "the transaction was rolled back after an error; roll back to go on";
  const std::string commit_refused =
      "COMMIT failed: the transaction was rolled back after an error; nothing of it was committed";
  struct Case {
    const char* what;
    const char* failing;              // the batch whose first statement fails; @ is the base id
    std::vector<std::string> failed;  // its errors
    std::vector<const char*> later;   // batches sent before the end: each statement refused
    uint16_t end;                     // kTmCommit or kTmRollback
    std::vector<std::string> end_errors;
  };
  const std::vector<Case> cases = {
      {"a later statement, then ROLLBACK",
       "INSERT INTO t VALUES (1 / 0)",
       {"division by zero"},
       {"INSERT INTO t VALUES (@ + 2)"},
       tds::kTmRollback,
       {}},
      {"later statements and a read, then COMMIT",
       "INSERT INTO t VALUES (1 / 0)",
       {"division by zero"},
       {"INSERT INTO t VALUES (@ + 2); SELECT id FROM t", "SELECT 1"},
       tds::kTmCommit,
       {commit_refused}},
      {"COMMIT at once",
       "INSERT INTO t VALUES (1 / 0)",
       {"division by zero"},
       {},
       tds::kTmCommit,
       {commit_refused}},
      {"ROLLBACK at once",
       "INSERT INTO t VALUES (1 / 0)",
       {"division by zero"},
       {},
       tds::kTmRollback,
       {}},
      {"the rest of the failing batch, then COMMIT",
       "INSERT INTO t VALUES (1 / 0); INSERT INTO t VALUES (@ + 2)\nGO\nUPDATE t SET id = id",
       {"division by zero", refused, refused},
       {},
       tds::kTmCommit,
       {commit_refused}},
  };
  int base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base += 10;
    auto with_base = [&](std::string sql) {
      for (size_t at; (at = sql.find('@')) != std::string::npos;)
        sql.replace(at, 1, std::to_string(base));
      return sql;
    };
    ASSERT_TRUE(a->transaction(tds::kTmBegin).ok());
    ASSERT_TRUE(a->run(with_base("INSERT INTO t VALUES (@ + 1)")).ok());
    EXPECT_EQ(a->run(with_base(c.failing)).errors, c.failed);
    for (const char* later : c.later) {
      const Answer answer = a->run(with_base(later));
      const size_t statements = std::count(later, later + std::strlen(later), ';') + 1;
      EXPECT_EQ(answer.errors, std::vector<std::string>(statements, refused)) << later;
      EXPECT_TRUE(answer.rows.empty()) << later;
    }
    EXPECT_EQ(a->transaction(c.end).errors, c.end_errors);
    // Ended: nothing of it is there, and the connection runs statements again.
    const std::string own = with_base("SELECT id FROM t WHERE id > @ AND id < @ + 10");
    EXPECT_EQ(b->run(own).rows.size(), 0u);
    EXPECT_TRUE(a->run(with_base("INSERT INTO t VALUES (@ + 9)")).ok());
    EXPECT_EQ(a->run(own).rows,
              (std::vector<std::vector<std::string>>{{std::to_string(base + 9)}}));
  }
  // SQL-text BEGIN TRANSACTION in a batch: a failed statement ends it and
  // the rest of the batch runs in autocommit, as before.
  Answer text_txn =
      a->run("BEGIN TRANSACTION; INSERT INTO t VALUES (1 / 0); INSERT INTO t VALUES (101); COMMIT");
  EXPECT_EQ(text_txn.errors,
            (std::vector<std::string>{"division by zero", "COMMIT without active transaction"}));
  EXPECT_EQ(b->run("SELECT id FROM t WHERE id = 101").rows.size(), 1u);
}

}  // namespace
}  // namespace marlix::server
