// A commit that only grows a table's page chain or moves an index root does
// not save catalog.json: opening walks the chain from its first page (the log
// redoes every link) and rebuilds the indexes. A child process opens the
// server engine and runs autocommit inserts from several sessions, each
// insert large enough that every few commits start a new heap page, and
// enough of them that the index root moves; each session reports an insert
// before sending it and its acknowledgement after. The parent kills the child
// with SIGKILL, checks that the catalog file was not replaced since the
// child's opening saved it (so the commits above really went without a
// save), reopens the database and checks that every acknowledged row is
// there once, found through the index as well as by a scan, and nothing else
// but the inserts in flight. A second round inserts on from the reopened
// database and is killed and checked the same way: the chain's end found at
// the opening must be the one new pages are linked to.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "recovery/child_report.h"
#include "server/session_clients.h"

namespace marlix::server::testing {
namespace {

constexpr const char* kUser = "sa";
constexpr const char* kPassword = "Growth#Pass12";
constexpr int kSessions = 4;
constexpr int64_t kPerSession = 1'000'000;  // session i inserts ids from i * kPerSession on

std::shared_ptr<ServerEngine> open_engine(const std::string& root) {
  auto e = ServerEngine::open_root(root, "main", 1433, std::nullopt, std::nullopt,
                                   TdsCredentials{kUser, kPassword});
  if (!e.ok()) return nullptr;
  (*e)->lock_timeout = std::chrono::minutes(10);
  return *e;
}

std::string payload_of(int64_t id) {
  return "row " + std::to_string(id) + " " + std::string(500, 'p');
}

void write_line(int fd, std::mutex& mu, const std::string& text) {
  std::lock_guard<std::mutex> g(mu);
  ::marlix::testing::write_report_line(fd, text);
}

// The catalog file's inode: a save renames a new file over it.
std::optional<ino_t> inode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_ino;
}

// The child: opens the database (which saves the catalog), reports the
// catalog file's inode, then inserts until it is killed. Session i's ids go
// on from `first[i]`.
[[noreturn]] void run_child(int fd, const std::string& root, const std::string& catalog_path,
                            const std::vector<int64_t>& first) {
  std::mutex mu;
  std::shared_ptr<ServerEngine> engine = open_engine(root);
  if (!engine || !engine->get_database("main").ok()) {
    write_line(fd, mu, "fail open");
    ::_exit(3);
  }
  const std::optional<ino_t> inode = inode_of(catalog_path);
  if (!inode) {
    write_line(fd, mu, "fail no catalog file");
    ::_exit(3);
  }
  write_line(fd, mu, "ready 0 " + std::to_string(*inode));
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&, i] {
      JsonSession s(engine, kUser, kPassword);
      for (int64_t id = first[static_cast<size_t>(i)];; ++id) {
        write_line(fd, mu, "pend " + std::to_string(i) + " " + std::to_string(id));
        Answer a =
            s.run("INSERT INTO t VALUES (" + std::to_string(id) + ", '" + payload_of(id) + "')");
        if (!a.ok()) {
          write_line(fd, mu, "fail insert " + std::to_string(id) + ": " + a.errors.at(0));
          ::_exit(5);
        }
        write_line(fd, mu, "ack " + std::to_string(i) + " " + std::to_string(id));
      }
    });
  }
  for (auto& t : threads) t.join();
  ::_exit(6);
}

struct Round {
  std::optional<ino_t> catalog_inode;  // as the child's opening left it
  std::set<int64_t> acked;
  std::vector<std::optional<int64_t>> flight = std::vector<std::optional<int64_t>>(kSessions);
  std::optional<std::string> failure;
};

// Runs a child until `acks` inserts were acknowledged, waits `extra_us` and
// kills it.
Round run_and_kill(const std::string& root, const std::string& catalog_path,
                   const std::vector<int64_t>& first, size_t acks, int extra_us, int* status) {
  Round round;
  auto on_line = [&](std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string kind;
    in >> kind;
    if (kind == "fail") {
      if (!round.failure) round.failure = in.str();
      return;
    }
    int session = 0;
    int64_t id = 0;
    in >> session >> id;
    auto& flight = round.flight[static_cast<size_t>(session)];
    if (kind == "ready") {
      round.catalog_inode = static_cast<ino_t>(id);
    } else if (kind == "pend") {
      flight = id;
    } else {
      round.acked.insert(id);
      flight.reset();
    }
  };
  if (!::marlix::testing::run_child_and_kill(
          [&](int fd) { run_child(fd, root, catalog_path, first); },
          [&] { return round.acked.size() >= acks; }, extra_us, on_line, status))
    round.failure = "pipe";
  return round;
}

// The ids the reopened database holds, after its integrity check, each
// checked by a lookup through the index as well.
Result<std::set<int64_t>> stored_ids(const std::string& root) {
  std::shared_ptr<ServerEngine> engine = open_engine(root);
  if (!engine) return err("the database does not open");
  JsonSession s(engine, kUser, kPassword);
  Answer integrity = s.run(".integrity");
  if (!integrity.ok()) return err(".integrity: " + integrity.errors.at(0));
  for (const auto& r : integrity.rows)
    if (r.size() != 3 || r[1] != "OK") return err("integrity: " + r.at(0) + ": " + r.at(2));
  Answer a = s.run("SELECT id, payload FROM t");
  if (!a.ok()) return err("select: " + a.errors.at(0));
  std::set<int64_t> ids;
  for (const auto& r : a.rows) {
    const int64_t id = std::stoll(r.at(0));
    if (!ids.insert(id).second) return err("id " + r.at(0) + " is stored twice");
    if (r.at(1) != payload_of(id)) return err("id " + r.at(0) + " has payload " + r.at(1));
  }
  for (int64_t id : ids) {
    Answer one = s.run("SELECT COUNT(*) FROM t WHERE id = " + std::to_string(id));
    if (!one.ok() || one.rows.size() != 1 || one.rows[0].at(0) != "1")
      return err("id " + std::to_string(id) + " is not found through the index");
  }
  return ids;
}

TEST(PageGrowthCrash, CommitsThatOnlyGrowChainsSkipTheCatalogSaveAndSurviveKills) {
  test_util::TempDir dir;
  const std::string root = dir.path().string();
  ASSERT_FALSE(root.empty());
  std::string catalog_path;
  {
    std::shared_ptr<ServerEngine> engine = open_engine(root);
    ASSERT_TRUE(engine);
    JsonSession s(engine, kUser, kPassword);
    ASSERT_TRUE(s.run("CREATE TABLE t (id BIGINT PRIMARY KEY, payload VARCHAR(600))").ok());
    ASSERT_TRUE(s.run("CREATE INDEX ix_t_id ON t (id)").ok());
    // The first row starts the chain: that commit saves the catalog.
    ASSERT_TRUE(s.run("INSERT INTO t VALUES (-1, '" + payload_of(-1) + "')").ok());
    auto db = engine->get_database("main");
    ASSERT_TRUE(db.ok() && *db);
    catalog_path = (*db)->catalog_path.string();
  }
  std::set<int64_t> expected = {-1};
  std::vector<int64_t> first(kSessions);
  for (int i = 0; i < kSessions; ++i) first[static_cast<size_t>(i)] = i * kPerSession;
  std::mt19937 rng(20261213);
  for (int round = 0; round < 2; ++round) {
    // About 13 rows fill a page, and more than 600 keys split the index's
    // first leaf: both happen many times over before the kill.
    const size_t acks = 700 + rng() % 300;
    const int extra_us = static_cast<int>(rng() % 20000);
    SCOPED_TRACE("round " + std::to_string(round) + " acks " + std::to_string(acks) + " extra " +
                 std::to_string(extra_us));
    int status = 0;
    Round r = run_and_kill(root, catalog_path, first, acks, extra_us, &status);
    ASSERT_FALSE(r.failure) << *r.failure;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended on its own, status " << status;
    ASSERT_GE(r.acked.size(), acks);
    ASSERT_TRUE(r.catalog_inode);
    EXPECT_EQ(inode_of(catalog_path), r.catalog_inode)
        << "a commit that only grew the chain saved the catalog";

    auto got = stored_ids(root);
    ASSERT_TRUE(got.ok()) << got.error();
    expected.insert(r.acked.begin(), r.acked.end());
    for (int64_t id : expected)
      ASSERT_TRUE(got->count(id)) << "acknowledged id " << id << " is missing";
    std::set<int64_t> extra;
    for (int64_t id : *got)
      if (!expected.count(id)) extra.insert(id);
    for (const auto& f : r.flight)
      if (f) extra.erase(*f);
    ASSERT_TRUE(extra.empty()) << "id " << *extra.begin()
                               << " was never acknowledged nor in flight";
    expected = *got;
    for (int i = 0; i < kSessions; ++i) {
      int64_t& next = first[static_cast<size_t>(i)];
      for (int64_t id : *got)
        if (id / kPerSession == i && id >= next) next = id + 1;
    }
  }
}

}  // namespace
}  // namespace marlix::server::testing
