// Whole databases across crashes and power cuts: CREATE DATABASE answered
// success is still there after a power cut, DROP DATABASE answered success
// never comes back, and a drop stopped after any of its steps (the process
// killed, or the power cut) leaves the database whole or gone.
//
// The power cut: fsync and fdatasync are wrapped here, and while a
// PowerCut records, each sync notes what it made durable: a folder's
// entries, a file's bytes. cut() builds, in another folder, the data root
// as a disk keeps it when only what was synced survives (what was there
// when the recording started counts as synced); the server then starts on
// that copy.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "executor/database_dir.h"
#include "recovery/child_report.h"
#include "server/batch_fixture.h"
#include "server/test_util.h"

namespace {

namespace fs = std::filesystem;

// What a disk keeps of one folder tree: each folder's entries and each
// file's bytes, by inode, as of their last sync.
struct DurableTree {
  struct Entry {
    ino_t ino;
    bool is_dir;
  };
  std::map<ino_t, std::map<std::string, Entry>> folders;
  std::map<ino_t, std::string> files;
};

std::mutex g_mu;
bool g_recording = false;  // guarded by g_mu
std::string g_watched;     // the data root; guarded by g_mu
DurableTree g_durable;     // guarded by g_mu

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return link;
}

std::map<std::string, DurableTree::Entry> list_folder(const std::string& path) {
  std::map<std::string, DurableTree::Entry> out;
  DIR* d = ::opendir(path.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
      out[name] = DurableTree::Entry{st.st_ino, S_ISDIR(st.st_mode)};
  }
  ::closedir(d);
  return out;
}

using marlix::server::testing::read_file;

// Notes what syncing `fd` makes durable, when it lies under the watched root.
void note_sync(int fd) {
  std::lock_guard<std::mutex> g(g_mu);
  if (!g_recording) return;
  char target[4096];
  const ssize_t n = ::readlink(fd_path(fd).c_str(), target, sizeof target);
  if (n <= 0 || !std::string_view(target, static_cast<size_t>(n)).starts_with(g_watched)) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) g_durable.folders[st.st_ino] = list_folder(fd_path(fd));
  if (S_ISREG(st.st_mode)) g_durable.files[st.st_ino] = read_file(fd_path(fd));
}

template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  note_sync(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fdatasync");
  note_sync(fd);
  return real(fd);
}

namespace marlix::server {
namespace {

using catalog::Value;

// Records syncs under `root` while alive; everything there when it starts
// counts as synced.
class PowerCut {
 public:
  explicit PowerCut(const fs::path& root) : root_(fs::canonical(root)) {
    std::lock_guard<std::mutex> g(g_mu);
    g_durable = DurableTree{};
    snapshot(root_);
    g_watched = root_.string();
    g_recording = true;
  }
  ~PowerCut() {
    std::lock_guard<std::mutex> g(g_mu);
    g_recording = false;
  }
  PowerCut(const PowerCut&) = delete;
  PowerCut& operator=(const PowerCut&) = delete;

  // The data root as the disk keeps it if the power went now, built at `to`.
  void cut(const fs::path& to) const {
    std::lock_guard<std::mutex> g(g_mu);
    struct stat st {};
    ASSERT_EQ(::stat(root_.c_str(), &st), 0);
    build(st.st_ino, to);
  }

 private:
  static void snapshot(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    auto entries = list_folder(dir.string());
    for (const auto& [name, e] : entries) {
      if (e.is_dir)
        snapshot(dir / name);
      else
        g_durable.files[e.ino] = read_file((dir / name).string());
    }
    g_durable.folders[st.st_ino] = std::move(entries);
  }

  // A folder never synced since it was made keeps no entry; a file never
  // synced keeps no byte.
  static void build(ino_t folder, const fs::path& to) {
    fs::create_directories(to);
    fs::permissions(to, fs::perms::owner_all);
    auto it = g_durable.folders.find(folder);
    if (it == g_durable.folders.end()) return;
    for (const auto& [name, e] : it->second) {
      if (e.is_dir) {
        build(e.ino, to / name);
        continue;
      }
      auto bytes = g_durable.files.find(e.ino);
      std::ofstream(to / name, std::ios::binary)
          << (bytes == g_durable.files.end() ? std::string() : bytes->second);
      fs::permissions(to / name, fs::perms::owner_read | fs::perms::owner_write);
    }
  }

  fs::path root_;
};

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
    EXPECT_FALSE(executor::is_retired_name(entry.path().filename().string()));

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
    EXPECT_FALSE(executor::is_retired_name(entry.path().filename().string()));
}

}  // namespace
}  // namespace marlix::server
