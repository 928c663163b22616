// The server under SIGKILL with overlapping sessions: a child process opens
// the server engine and runs the writers of the concurrency workload (JSON
// and TDS sessions through the real session code, each on its own ids, with
// autocommit writes, transactions that commit, roll back, fail or are left
// open, TDS transactions across requests, dropped connections) and a reader.
// Each writer reports on a pipe the change a request makes before sending it
// and the answer after. The parent kills the child at a random moment,
// reopens the database and checks every writer's rows: every acknowledged
// change is there, nothing else is (the request in flight may be either way,
// as a whole), no row is doubled, and the integrity report is clean. The same
// directory carries on through all rounds.
//
// MARLIX_CRASH_ROUNDS sets the number of rounds (make soak raises it) and
// MARLIX_CRASH_SEED the first seed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "recovery/child_report.h"
#include "server/stress_writer.h"

namespace marlix::server::testing {
namespace {

constexpr const char* kUser = "sa";
constexpr const char* kPassword = "Crash#Pass12";
constexpr int kWriters = 4;  // even: JSON, odd: TDS

// A change of some of a writer's rows: id -> new row, or none for deleted.
using Delta = std::map<int64_t, std::optional<Row>>;

std::string encode_delta(const Model& from, const Model& to) {
  std::string out;
  for (const auto& [id, r] : to) {
    auto it = from.find(id);
    if (it == from.end() || !(it->second == r))
      out += " " + std::to_string(id) + "=" + std::to_string(r.w) + "," + r.payload;
  }
  for (const auto& [id, r] : from)
    if (!to.count(id)) out += " " + std::to_string(id) + "=-";
  return out;
}

Delta decode_delta(std::istringstream& in) {
  Delta d;
  std::string item;
  while (in >> item) {
    const size_t eq = item.find('=');
    const int64_t id = std::stoll(item.substr(0, eq));
    const std::string rest = item.substr(eq + 1);
    if (rest == "-") {
      d[id] = std::nullopt;
    } else {
      const size_t comma = rest.find(',');
      d[id] = Row{std::stoll(rest.substr(0, comma)), rest.substr(comma + 1)};
    }
  }
  return d;
}

void apply_delta(Model& m, const Delta& d) {
  for (const auto& [id, r] : d) {
    if (r)
      m[id] = *r;
    else
      m.erase(id);
  }
}

// Writes whole lines to the pipe, one thread at a time.
class PipeReporter : public Reporter {
 public:
  explicit PipeReporter(int fd) : fd_(fd) {}
  void pending(int writer, const Model& from, const Model& to) override {
    line("pend " + std::to_string(writer) + encode_delta(from, to));
  }
  void answered(int writer, bool acknowledged) override {
    line("ans " + std::to_string(writer) + (acknowledged ? " 1" : " 0"));
  }
  void line(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    ::marlix::testing::write_report_line(fd_, text);
  }

 private:
  const int fd_;
  std::mutex mu_;
};

// The child: the engine, the writers from the models the parent verified,
// and a reader; it runs until it is killed.
[[noreturn]] void run_child(int fd, const std::string& root, uint32_t seed,
                            const std::vector<Model>& models) {
  PipeReporter out(fd);
  auto e = ServerEngine::open_root(root, "main", 1433, std::nullopt, std::nullopt,
                                   TdsCredentials{kUser, kPassword});
  if (!e.ok()) {
    out.line("fail open: " + e.error());
    ::_exit(3);
  }
  std::shared_ptr<ServerEngine> engine = *e;
  engine->lock_timeout = std::chrono::minutes(10);
  auto json = [engine]() -> std::unique_ptr<SqlSession> {
    return std::make_unique<JsonSession>(engine, kUser, kPassword);
  };
  auto tds = [engine] { return std::make_unique<TdsSession>(engine, kUser, kPassword); };
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      const bool over_tds = i % 2 == 1;
      Writer::Connect connect =
          over_tds ? Writer::Connect([&] { return std::unique_ptr<SqlSession>(tds()); })
                   : Writer::Connect(json);
      Writer w(i, seed + static_cast<uint32_t>(i), over_tds, connect, tds,
               models[static_cast<size_t>(i)], &out);
      w.run(1000000);
      out.line("fail " + w.failure());
      ::_exit(5);
    });
  }
  threads.emplace_back([&] {
    auto s = json();
    for (;;) {
      Answer a = s->run("SELECT COUNT(*), COUNT(DISTINCT id) FROM t");
      if (!a.ok() || a.rows.size() != 1 || a.rows[0].size() != 2 || a.rows[0][0] != a.rows[0][1]) {
        out.line("fail reader: " + describe(a) +
                 (a.rows.empty() ? "" : " " + a.rows[0][0] + " " + a.rows[0][1]));
        ::_exit(6);
      }
    }
  });
  for (auto& t : threads) t.join();
  ::_exit(7);
}

struct Round {
  std::vector<std::vector<Delta>> acked;     // per writer, in order
  std::vector<std::optional<Delta>> flight;  // per writer: sent, not answered
  std::optional<std::string> failure;
};

// Runs one child until `acks` requests were acknowledged (then a little
// longer) and kills it; what it reported.
Round run_and_kill(const std::string& root, uint32_t seed, const std::vector<Model>& models,
                   int acks, int extra_us, int* status) {
  Round round;
  round.flight.resize(kWriters);
  round.acked.resize(kWriters);
  int seen = 0;
  auto on_line = [&](std::string_view line) {
    std::istringstream in{std::string(line)};
    std::string kind;
    in >> kind;
    if (kind == "fail") {
      std::string rest;
      std::getline(in, rest);
      if (!round.failure) round.failure = rest;
      return;
    }
    int writer = 0;
    in >> writer;
    if (kind == "pend") {
      round.flight[static_cast<size_t>(writer)] = decode_delta(in);
    } else if (kind == "ans") {
      int ok = 0;
      in >> ok;
      auto& f = round.flight[static_cast<size_t>(writer)];
      if (ok && f) {
        round.acked[static_cast<size_t>(writer)].push_back(std::move(*f));
        ++seen;
      }
      f.reset();
    }
  };
  if (!::marlix::testing::run_child_and_kill([&](int fd) { run_child(fd, root, seed, models); },
                                             [&] { return seen >= acks; }, extra_us, on_line,
                                             status))
    round.failure = "pipe";
  return round;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The table's rows per writer, after the checks that need no model.
Result<std::vector<Model>> read_back(const std::string& root) {
  auto e = ServerEngine::open_root(root, "main", 1433, std::nullopt, std::nullopt,
                                   TdsCredentials{kUser, kPassword});
  if (!e.ok()) return err("open: " + e.error());
  JsonSession s(*e, kUser, kPassword);
  Answer integrity = s.run(".integrity");
  if (!integrity.ok()) return err(".integrity: " + describe(integrity));
  for (const auto& r : integrity.rows)
    if (r.size() != 3 || r[1] != "OK") return err("integrity: " + r.at(0) + ": " + r.at(2));
  Answer a = s.run("SELECT id, w, payload FROM t ORDER BY id");
  if (!a.ok()) return err("select: " + describe(a));
  std::vector<Model> out(kWriters);
  int64_t last = -1;
  for (const auto& r : a.rows) {
    const int64_t id = std::stoll(r.at(0));
    if (id == last) return err("id " + r.at(0) + " is stored twice");
    last = id;
    if (id < 0 || id >= kWriters * 1000) return err("id " + r.at(0) + " belongs to no writer");
    out[static_cast<size_t>(id / 1000)][id] = Row{std::stoll(r.at(1)), r.at(2)};
  }
  return out;
}

std::string describe_model(const Model& m) {
  std::string out;
  for (const auto& [id, r] : m)
    out += " " + std::to_string(id) + "@" + std::to_string(r.w) + "/" +
           std::to_string(r.payload.size());
  return out;
}

TEST(ServerCrash, OverlappingSessionsKeepAcknowledgedCommitsOnlyAcrossKills) {
  test_util::TempDir dir;
  const std::string root = dir.path().string();
  ASSERT_FALSE(root.empty());
  {
    auto e = ServerEngine::open_root(root, "main", 1433, std::nullopt, std::nullopt,
                                     TdsCredentials{kUser, kPassword});
    ASSERT_TRUE(e.ok()) << e.error();
    JsonSession s(*e, kUser, kPassword);
    ASSERT_TRUE(s.run("CREATE TABLE t (id INT PRIMARY KEY, w INT, payload VARCHAR(200))").ok());
    ASSERT_TRUE(s.run("CREATE INDEX ix_t_id ON t (id)").ok());
  }
  const int rounds = env_int("MARLIX_CRASH_ROUNDS", 4);
  std::mt19937 rng(static_cast<uint32_t>(env_int("MARLIX_CRASH_SEED", 20261213)));
  std::vector<Model> models(kWriters);
  for (int round = 0; round < rounds; ++round) {
    const uint32_t seed = rng();
    const int acks = static_cast<int>(rng() % 60);
    const int extra_us = static_cast<int>(rng() % 20000);
    SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed) + " acks " +
                 std::to_string(acks) + " extra " + std::to_string(extra_us));
    int status = 0;
    Round r = run_and_kill(root, seed, models, acks, extra_us, &status);
    ASSERT_FALSE(r.failure) << *r.failure;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended on its own, status " << status;

    auto got = read_back(root);
    ASSERT_TRUE(got.ok()) << got.error();
    for (int i = 0; i < kWriters; ++i) {
      const size_t k = static_cast<size_t>(i);
      for (const Delta& d : r.acked[k]) apply_delta(models[k], d);
      if ((*got)[k] == models[k]) continue;
      ASSERT_TRUE(r.flight[k]) << "writer " << i << "\ndatabase:" << describe_model((*got)[k])
                               << "\nacknowledged:" << describe_model(models[k]);
      Model with = models[k];
      apply_delta(with, *r.flight[k]);
      ASSERT_EQ((*got)[k], with) << "writer " << i << "\ndatabase:" << describe_model((*got)[k])
                                 << "\nacknowledged with the request in flight:"
                                 << describe_model(with);
      models[k] = std::move(with);
    }
  }
}

}  // namespace
}  // namespace marlix::server::testing
