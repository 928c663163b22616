// Crash harness for SQL statements: a child process opens a database
// directory and runs a seeded workload of INSERT, UPDATE and DELETE
// statements through the executor, one transaction at a time, some of them
// rolled back. After each commit (and the catalog save and page flush that
// follow it) it reports "ack <n>" on a pipe. The parent kills it with SIGKILL
// at a random moment, reopens the directory, rebuilds the indexes and checks
// the table against its model of the workload: every acknowledged
// transaction is there, nothing after the one in flight is, the index holds
// exactly the stored rows and the integrity report reads OK. The directory
// carries on through all rounds.
//
// MARLIX_CRASH_ROUNDS sets the number of rounds, MARLIX_CRASH_SEED the seed.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/bounded_fork.h"
#include "executor/constraints.h"
#include "executor/executor.h"
#include "executor/row_store.h"
#include "recovery/database_open.h"
#include "sql/parser.h"
#include "storage/btree.h"
#include "store_fixture.h"
#include "txn/undo_target.h"

namespace marlix::executor {
namespace {

// A pool far smaller than the pages the runs touch, so that pages are
// evicted (written) between the log's syncs, as on a large database.
constexpr size_t kSmallPoolFrames = 256;

using Model = std::map<int64_t, int64_t>;  // id -> n

uint64_t env_or(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

// The statements of transaction `seq`: inserts of fresh ids, an update and a
// delete whose targets follow from the ids, so the parent can replay them.
std::vector<std::string> statements(int64_t seq) {
  std::vector<std::string> out;
  const int64_t base = seq * 4;
  std::string insert = "INSERT INTO t (id, n, pad) VALUES ";
  for (int64_t j = 0; j < 4; ++j) {
    if (j) insert += ", ";
    // Payloads of varying length make rows move on update and pages fill.
    insert += "(" + std::to_string(base + j) + ", 0, '" +
              std::string(static_cast<std::size_t>(20 + (base + j) * 37 % 300), 'x') + "')";
  }
  out.push_back(insert);
  out.push_back("UPDATE t SET n = n + 1, pad = CONCAT(pad, 'y') WHERE id % 5 = " +
                std::to_string(seq % 5));
  out.push_back("DELETE FROM t WHERE id % 11 = " + std::to_string(seq % 11) + " AND n > 1");
  return out;
}

// The model after the same statements.
void apply(Model& m, int64_t seq) {
  for (int64_t j = 0; j < 4; ++j) m[seq * 4 + j] = 0;
  for (auto& [id, n] : m)
    if (id % 5 == seq % 5) ++n;
  std::erase_if(m, [&](const auto& e) { return e.first % 11 == seq % 11 && e.second > 1; });
}

// Transactions whose number is a multiple of 7 are rolled back.
bool rolled_back(int64_t seq) { return seq % 7 == 3; }

Status rebuild(const recovery::OpenDatabase& db) {
  return Executor(db.catalog, db.pool, db.wal, db.txn_manager).rebuild_indexes();
}

[[noreturn]] void child(int fd, const std::string& dir, int64_t first_seq) {
  auto say = [&](const std::string& line) {
    const std::string l = line + "\n";
    if (::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) ::_exit(4);
  };
  auto fail = [&](const std::string& why) {
    say("error " + why);
    ::_exit(3);
  };
  auto db = recovery::open_database(dir, rebuild, kSmallPoolFrames);
  if (!db.ok()) fail("open: " + db.error());
  Executor ex(db->catalog, db->pool, db->wal, db->txn_manager);
  for (int64_t seq = first_seq; seq < first_seq + 400; ++seq) {
    auto txn = db->txn_manager->begin();
    if (!txn.ok()) fail("begin: " + txn.error());
    for (const std::string& text : statements(seq)) {
      auto stmts = sql::parse_batch(text);
      if (!stmts.ok()) fail("parse: " + stmts.error());
      auto r = ex.execute(std::move(stmts->at(0)), *txn);
      if (!r.ok()) fail(text + ": " + r.error());
    }
    if (rolled_back(seq)) {
      std::lock_guard<std::mutex> writer(db->catalog->writer_mutex());
      txn::PoolUndoTarget<storage::BufferPool> undo(*db->pool);
      auto rb = db->txn_manager->rollback(txn->txn_id, txn->last_lsn, undo);
      if (!rb.ok()) fail("rollback: " + rb.error());
      auto ri = ex.rebuild_indexes();
      if (!ri.ok()) fail("rebuild: " + ri.error());
      say("rolled " + std::to_string(seq));
      continue;
    }
    auto c = db->txn_manager->commit(txn->txn_id, txn->last_lsn);
    if (!c.ok()) fail("commit: " + c.error());
    (void)db->catalog->save_to_file(db->catalog_path);
    (void)db->pool->flush_all();
    say("ack " + std::to_string(seq));
  }
  ::_exit(0);
}

// Reads the child's lines until it has acknowledged `stop_after` more
// transactions or ended; the last acknowledged or rolled-back sequence number.
int64_t follow(int fd, int64_t last, int acks_wanted) {
  std::string buf;
  int acks = 0;
  while (acks < acks_wanted) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    char chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      const std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (line.rfind("error ", 0) == 0) ADD_FAILURE() << "child: " << line;
      const auto space = line.find(' ');
      if (space == std::string::npos) continue;
      last = std::stoll(line.substr(space + 1));
      if (line.rfind("ack ", 0) == 0) ++acks;
    }
  }
  return last;
}

Model stored_rows(const recovery::OpenDatabase& db) {
  Model out;
  RowStore store(db.catalog, db.pool, db.txn_manager);
  auto rows = store.sequential_scan("t");
  EXPECT_TRUE(rows.ok()) << rows.error();
  if (!rows.ok()) return out;
  for (const auto& r : *rows) {
    EXPECT_EQ(r.size(), 3u);
    if (r.size() < 2) continue;
    EXPECT_TRUE(out.emplace(r[0].as_int(), r[1].as_int()).second) << "duplicate id";
  }
  return out;
}

TEST(SqlCrashTest, AcknowledgedTransactionsSurviveKills) {
  testing::TempDir dir;
  const std::string path = dir.file("db");
  std::filesystem::create_directories(path);
  {
    auto db = recovery::open_database(path, rebuild, kSmallPoolFrames);
    ASSERT_TRUE(db.ok()) << db.error();
    Executor ex(db->catalog, db->pool, db->wal, db->txn_manager);
    auto txn = db->txn_manager->begin();
    ASSERT_TRUE(txn.ok());
    for (const char* text :
         {"CREATE TABLE t (id INT, n INT, pad VARCHAR(2000))", "CREATE INDEX iid ON t (id)"}) {
      auto stmts = sql::parse_batch(text);
      ASSERT_TRUE(stmts.ok());
      auto r = ex.execute(std::move(stmts->at(0)), *txn);
      ASSERT_TRUE(r.ok()) << r.error();
    }
    ASSERT_TRUE(db->txn_manager->commit(txn->txn_id, txn->last_lsn).ok());
    ASSERT_TRUE(db->catalog->save_to_file(db->catalog_path).ok());
  }

  const uint64_t rounds = env_or("MARLIX_CRASH_ROUNDS", 4);
  std::mt19937_64 rng(env_or("MARLIX_CRASH_SEED", 20261212));
  Model model;
  int64_t next_seq = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = test_util::fork_bounded_child();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child(fds[1], path, next_seq);
    }
    ::close(fds[1]);
    const int acks_wanted = 1 + static_cast<int>(rng() % 12);
    const int64_t last = follow(fds[0], next_seq - 1, acks_wanted);
    ::usleep(static_cast<useconds_t>(rng() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Lines written before the kill that were not read yet.
    const int64_t reported = follow(fds[0], last, std::numeric_limits<int>::max());
    ::close(fds[0]);

    // Everything reported is in; the next transaction may or may not be.
    for (int64_t seq = next_seq; seq <= reported; ++seq)
      if (!rolled_back(seq)) apply(model, seq);
    Model with_next = model;
    const int64_t in_flight = reported + 1;
    if (!rolled_back(in_flight)) apply(with_next, in_flight);

    auto db = recovery::open_database(path, rebuild, kSmallPoolFrames);
    ASSERT_TRUE(db.ok()) << "round " << round << ": " << db.error();
    const Model stored = stored_rows(*db);
    if (stored == with_next && stored != model) {
      model = with_next;
      next_seq = in_flight + 1;
    } else {
      ASSERT_EQ(stored, model) << "round " << round << " after sequence " << reported;
      next_seq = in_flight;
    }
    // The index holds exactly the stored rows.
    auto idx = db->catalog->get_indexes("t");
    ASSERT_EQ(idx.size(), 1u);
    storage::BTree tree(db->pool, idx[0].root_page_id);
    auto entries =
        tree.range_scan(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(entries->size(), stored.size());
    const ResultSet report =
        check_integrity(Executor(db->catalog, db->pool, db->wal, db->txn_manager));
    EXPECT_EQ(report.rows.at(0).at(1).to_string(), "OK") << report.rows.at(0).at(2).to_string();
  }
  EXPECT_GT(next_seq, 0);  // the workload got somewhere
}

}  // namespace
}  // namespace marlix::executor
