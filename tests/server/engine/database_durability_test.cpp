// Whole databases across crashes and power cuts: CREATE DATABASE answered
// success is still there after a power cut, DROP DATABASE answered success
// never comes back, and a drop stopped after any of its steps (the process
// killed, or the power cut) leaves the database whole or gone.
//
// The power cut (server/power_cut.h) keeps only what was synced; the
// server then starts on that copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "executor/database_dir.h"
#include "recovery/child_report.h"
#include "server/batch_fixture.h"
#include "server/power_cut.h"
#include "server/test_util.h"

namespace marlix::server {
namespace {

namespace fs = std::filesystem;
using catalog::Value;
using marlix::testing::PowerCut;

constexpr int kRows = 2000;

class DatabaseDurability : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("MARLIXSQL_TDS_TLS", "off", 1); }
  void TearDown() override { ::unsetenv("MARLIXSQL_TDS_TLS"); }

  fs::path root() const { return dir_.path() / "root"; }

  static std::shared_ptr<ServerEngine> start(const fs::path& root) {
    auto e = ServerEngine::open_root(root, "main", 1433, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(e.ok()) << e.error();
    return e.ok() ? *e : nullptr;
  }

  // Runs `sql` in a fresh session on "main"; the error text, empty on success.
  static std::string run(ServerEngine& e, const std::string& sql,
                         executor::ResultSet* out = nullptr) {
    BatchContext ctx;
    ctx.current_database = "main";
    auto r = run_batch(e, ctx, sql);
    if (r.ok() && out) *out = std::move(*r);
    return r.ok() ? std::string() : std::string(r.error());
  }

  // Database d with table t of kRows rows (ids 1..kRows, v = id * 3).
  static void make_database(ServerEngine& e) {
    ASSERT_EQ(run(e, "CREATE DATABASE d; USE d; CREATE TABLE t (id INT PRIMARY KEY, v INT)"), "");
    for (int from = 1; from <= kRows; from += 500) {
      std::string sql = "USE d; INSERT INTO t VALUES ";
      for (int id = from; id < from + 500; ++id)
        sql +=
            (id == from ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id * 3) + ")";
      ASSERT_EQ(run(e, sql), "");
    }
  }

  // "whole" (every row of make_database), "gone" (not listed, not usable,
  // and made anew by CREATE DATABASE) or what was found instead.
  static std::string whole_or_gone(const fs::path& root) {
    auto e = start(root);
    if (!e) return "the server did not start";
    const auto names = e->database_names();
    const bool listed = std::find(names.begin(), names.end(), "d") != names.end();
    executor::ResultSet r;
    const std::string error = run(*e, "USE d; SELECT COUNT(*), SUM(v) FROM t", &r);
    if (listed && error.empty() && r.rows.size() == 1 &&
        r.rows[0] == catalog::Row{Value::Int(kRows), Value::Int(3LL * kRows * (kRows + 1) / 2)})
      return "whole";
    if (!listed && error == "database 'd' does not exist" && names.size() == 1 &&
        run(*e, "CREATE DATABASE d; USE d; CREATE TABLE t (id INT); USE main; DROP DATABASE d")
            .empty())
      return "gone";
    std::string found = listed ? "listed" : "not listed";
    return found + "; " + (error.empty() ? "rows: " + std::to_string(r.rows.size()) : error);
  }

  testing::TempDir dir_;
};

// The server started on what a power cut now leaves: `sql`'s rows, or its error.
std::vector<catalog::Row> rows_after_cut(const PowerCut& power, const fs::path& copy,
                                         const std::string& sql) {
  power.cut(copy);
  auto e = ServerEngine::open_root(copy, "main", 1433, std::nullopt, std::nullopt, std::nullopt);
  if (!e.ok()) return {{Value::Text(e.error())}};
  BatchContext ctx;
  ctx.current_database = "main";
  auto r = run_batch(**e, ctx, sql);
  if (!r.ok()) return {{Value::Text(r.error())}};
  return r->rows;
}

TEST_F(DatabaseDurability, CreatedDatabaseAndItsRowsSurviveAPowerCut) {
  auto e = start(root());
  ASSERT_TRUE(e);
  PowerCut power(root());
  ASSERT_EQ(run(*e,
                "CREATE DATABASE d; USE d; CREATE TABLE t (id INT PRIMARY KEY, v INT);"
                "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)"),
            "");
  EXPECT_EQ(rows_after_cut(power, dir_.path() / "cut", "USE d; SELECT id, v FROM t ORDER BY id"),
            (std::vector<catalog::Row>{{Value::Int(1), Value::Int(10)},
                                       {Value::Int(2), Value::Int(20)},
                                       {Value::Int(3), Value::Int(30)}}));
}

TEST_F(DatabaseDurability, FirstStartMakesTheDefaultDatabaseDurable) {
  fs::create_directories(root());
  PowerCut power(root());
  auto e = start(root());
  ASSERT_TRUE(e);
  ASSERT_EQ(run(*e, "CREATE TABLE t (id INT); INSERT INTO t VALUES (7)"), "");
  EXPECT_EQ(rows_after_cut(power, dir_.path() / "cut", "SELECT id FROM t"),
            std::vector<catalog::Row>{{Value::Int(7)}});
}

// A power cut after each step of a drop: whole until the rename out of the
// namespace is synced, gone from then on, and gone once it answered.
const PowerCut* g_power = nullptr;
fs::path g_cuts;
int g_step_count = 0;
std::vector<executor::DropStep> g_steps;

void cut_at_step(executor::DropStep step) {
  g_steps.push_back(step);
  g_power->cut(g_cuts / std::to_string(++g_step_count));
}

TEST_F(DatabaseDurability, DropIsWholeOrGoneAfterAPowerCutAtEachStep) {
  {
    auto e = start(root());
    ASSERT_TRUE(e);
    make_database(*e);
  }
  auto e = start(root());
  ASSERT_TRUE(e);
  PowerCut power(root());
  g_power = &power;
  g_cuts = dir_.path() / "cuts";
  g_step_count = 0;
  g_steps.clear();
  executor::set_drop_step_hook(&cut_at_step);
  const std::string dropped = run(*e, "DROP DATABASE d");
  executor::set_drop_step_hook(nullptr);
  ASSERT_EQ(dropped, "");
  power.cut(g_cuts / "answered");
  e.reset();
  EXPECT_EQ(whole_or_gone(g_cuts / "answered"), "gone");
  // Nothing of the dropped database is left once a start has finished it.
  for (const auto& entry : fs::directory_iterator(g_cuts / "answered"))
    EXPECT_FALSE(executor::is_hidden_name(entry.path().filename().string()));

  ASSERT_GE(g_steps.size(), 4u);
  EXPECT_EQ(g_steps.front(), executor::DropStep::kRetired);
  EXPECT_EQ(g_steps.back(), executor::DropStep::kRemoved);
  for (int i = 1; i <= g_step_count; ++i) {
    const auto step = g_steps[static_cast<size_t>(i - 1)];
    EXPECT_EQ(whole_or_gone(g_cuts / std::to_string(i)),
              step == executor::DropStep::kRetired ? "whole" : "gone")
        << "power cut after step " << i << " (" << static_cast<int>(step) << ")";
  }
}

// The process killed after each step of a drop (the file system keeps
// everything): whole or gone at the restart, and gone from the first step.
int g_stop_at = 0;
int g_calls = 0;
int g_report_fd = -1;

void stop_at_call(executor::DropStep step) {
  if (++g_calls < g_stop_at) return;
  marlix::testing::write_report_line(g_report_fd,
                                     "stopped " + std::to_string(static_cast<int>(step)));
  ::kill(::getpid(), SIGKILL);
}

TEST_F(DatabaseDurability, DropIsWholeOrGoneAfterAKillAtEachStep) {
  for (g_stop_at = 1;; ++g_stop_at) {
    {
      auto e = start(root());
      ASSERT_TRUE(e);
      if (!e->database_exists("d")) make_database(*e);
    }
    std::string report;
    int status = 0;
    ASSERT_TRUE(marlix::testing::run_child_and_kill(
        [&](int fd) {
          g_report_fd = fd;
          g_calls = 0;
          auto e = start(root());
          executor::set_drop_step_hook(&stop_at_call);
          const std::string dropped = e ? run(*e, "DROP DATABASE d") : "no start";
          marlix::testing::write_report_line(fd, dropped.empty() ? "answered" : dropped);
          ::_exit(0);
        },
        [] { return false; }, 0, [&](std::string_view line) { report = line; }, &status));
    ASSERT_FALSE(report.empty());
    if (report == "answered") {
      EXPECT_EQ(whole_or_gone(root()), "gone");
      EXPECT_GE(g_stop_at, 5);  // the steps of one drop were all stopped at
      break;
    }
    ASSERT_EQ(report.rfind("stopped ", 0), 0u) << report;
    EXPECT_EQ(whole_or_gone(root()), "gone") << "killed at call " << g_stop_at << ", " << report;
    ASSERT_LT(g_stop_at, 50);
  }
  for (const auto& entry : fs::directory_iterator(root()))
    EXPECT_FALSE(executor::is_hidden_name(entry.path().filename().string()));
}

}  // namespace
}  // namespace marlix::server
