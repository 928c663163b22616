// The catalog file: what a save leaves on disk, which copy a load picks, and
// that a process killed at any step of a save leaves a loadable catalog.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/catalog_file_hook.h"
#include "catalog/schema_json.h"
#include "common/bounded_fork.h"

namespace marlix::catalog {
namespace {

namespace fs = std::filesystem;

TableSchema simple_table(const std::string& name, uint32_t page) {
  TableSchema t;
  t.name = name;
  ColumnInfo c;
  c.name = "id";
  c.data_type = sql::DataType::of(sql::DataType::Kind::Int);
  t.columns = {c};
  t.first_page_id = page;
  t.last_page_id = page;
  return t;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file's contents with exactly s in binary mode. The parent directory must already
// exist, so each test creates the db directory before calling this.
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

class CatalogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; each test
    // gets its own directory. The db subdirectory is not created here, so a save has to make it
    // itself.
    char tmpl[] = "/tmp/marlix_catalog_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    main_path = dir / "db" / "catalog.json";
    tmp_path = dir / "db" / "catalog.json.tmp";
    bak_path = dir / "db" / "catalog.json.bak";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Fills the catalog through restore, so the tables skip the checks that create_table applies.
  std::shared_ptr<Catalog> catalog_of(std::vector<TableSchema> tables) {
    auto c = Catalog::create();
    c->restore(std::move(tables));
    return c;
  }
  // Table names a fresh catalog loads from main_path, or the load error.
  std::string load_names() {
    auto c = Catalog::create();
    Status s = c->load_from_file(main_path);
    if (!s.ok()) return "error: " + s.error();
    auto names = c->table_names();
    std::sort(names.begin(), names.end());
    std::string out;
    // Joins the sorted names with commas. A catalog holding tables b2 and b gives "b,b2", and a
    // table saved as "B" comes back as "b".
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  fs::path dir, main_path, tmp_path, bak_path;
};

TEST_F(CatalogFileTest, SaveCreatesDirectoryAndKeepsABackup) {
  auto first = catalog_of({simple_table("A", 1)});
  ASSERT_TRUE(first->save_to_file(main_path).ok());
  EXPECT_TRUE(fs::exists(main_path));
  // The first save leaves only the main file, with no backup or leftover temporary.
  EXPECT_FALSE(fs::exists(bak_path));
  EXPECT_FALSE(fs::exists(tmp_path));
  EXPECT_EQ(slurp(main_path), serialize_schemas_pretty(first->snapshot()));

  auto second = catalog_of({simple_table("B", 2)});
  ASSERT_TRUE(second->save_to_file(main_path).ok());
  // A second save turns the previous main document into the backup.
  EXPECT_EQ(slurp(bak_path), serialize_schemas_pretty(first->snapshot()));
  EXPECT_EQ(slurp(main_path), serialize_schemas_pretty(second->snapshot()));
  EXPECT_FALSE(fs::exists(tmp_path));
  EXPECT_EQ(load_names(), "b");
}

TEST_F(CatalogFileTest, EmptyCatalogRoundTrips) {
  ASSERT_TRUE(Catalog::create()->save_to_file(main_path).ok());
  // An empty catalog is written as exactly "[]". Loading it into a catalog that holds x leaves no
  // tables, so a load replaces the catalog's contents rather than merging into them.
  EXPECT_EQ(slurp(main_path), "[]");
  auto c = catalog_of({simple_table("x", 1)});
  ASSERT_TRUE(c->load_from_file(main_path).ok());
  EXPECT_TRUE(c->table_names().empty());
}

TEST_F(CatalogFileTest, LoadPicksTheFirstReadableCopy) {
  const std::string doc_a = serialize_schemas_pretty({simple_table("A", 1)});
  const std::string doc_b = serialize_schemas_pretty({simple_table("B", 2)});
  const std::string doc_c = serialize_schemas_pretty({simple_table("C", 3)});
  struct Case {
    std::string name;
    std::optional<std::string> tmp, main, bak;
    // std::nullopt means the file is absent, while an empty string means the file exists but is
    // empty.
    std::string want;  // table names, or "error: <prefix>"
    bool tmp_remains;
  };
  // The cases show the order a load follows: the temporary, then main, then the backup. A
  // temporary that parses becomes main and is removed. One that is empty or cut short is left on
  // disk while main is used instead.
  const Case cases[] = {
      {"temporary wins and finishes the save", doc_a, doc_b, doc_c, "a", false},
      {"empty temporary is left in place", std::string(), doc_b, doc_c, "b", true},
      {"partial temporary is left in place", doc_a.substr(0, doc_a.size() / 2), doc_b, std::nullopt,
       "b", true},
      {"unparsable main falls back to backup", std::nullopt, "[{", doc_c, "c", false},
      {"unparsable main without backup", std::nullopt, "[{", std::nullopt,
       "error: catalog deserialize: ", false},
      {"main not UTF-8", std::nullopt, "[\"\xff\"]", std::nullopt, "error: catalog read: ", false},
      {"only a backup", std::nullopt, std::nullopt, doc_c, "c", false},
      {"every copy broken reports the last", "x", "[", "{", "error: catalog deserialize: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty db directory, so files from the previous case cannot affect
    // it.
    fs::remove_all(main_path.parent_path());
    fs::create_directories(main_path.parent_path());
    if (c.tmp) spit(tmp_path, *c.tmp);
    if (c.main) spit(main_path, *c.main);
    if (c.bak) spit(bak_path, *c.bak);
    std::string got = load_names();
    // Error cases compare only the prefix, because the message goes on with further detail.
    if (c.want.rfind("error: ", 0) == 0) {
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(fs::exists(tmp_path), c.tmp_remains);
    if (c.name == "temporary wins and finishes the save") {
      EXPECT_EQ(slurp(main_path), doc_a);
    }
  }
}

TEST_F(CatalogFileTest, FailedLoadLeavesTheCatalogAlone) {
  auto c = catalog_of({simple_table("keep", 1)});
  Status s = c->load_from_file(main_path);
  ASSERT_FALSE(s.ok());
  // A missing file fails with "catalog read: " followed by the path.
  EXPECT_EQ(s.error(), "catalog read: " + main_path.string());
  fs::create_directories(main_path.parent_path());
  // Valid JSON followed by trailing text is rejected as a deserialize error, not accepted up to
  // the end of the array.
  spit(main_path, "[] trailing");
  s = c->load_from_file(main_path);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("catalog deserialize: ", 0), 0u) << s.error();
  // Neither failed load touched the tables already in the catalog.
  EXPECT_EQ(c->table_names(), std::vector<std::string>{"keep"});
}

TEST_F(CatalogFileTest, SaveFailuresCarryTheirStep) {
  // A file where the directory should be.
  fs::create_directories(dir);
  // A regular file named blocker stands where the db directory would have to be made, so the
  // directory step fails first.
  spit(dir / "blocker", "x");
  Status s = Catalog::create()->save_to_file(dir / "blocker" / "catalog.json");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("catalog mkdir: ", 0), 0u) << s.error();

  // A directory where the temporary file should be.
  fs::create_directories(tmp_path);
  s = Catalog::create()->save_to_file(main_path);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("catalog temp open: ", 0), 0u) << s.error();
}

TEST_F(CatalogFileTest, ConcurrentSavesOfOneCatalogDoNotCollide) {
  // Four threads each save the same catalog 15 times to one path. No save may fail, and no
  // temporary may be left behind.
  auto c = catalog_of({simple_table("t", 1)});
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 15; ++k)
        if (!c->save_to_file(main_path).ok()) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(load_names(), "t");
  EXPECT_FALSE(fs::exists(tmp_path));
}

// ---------------------------------------------------------------------------
// Crash safety: a child process saves a new catalog over an old one and is
// killed with SIGKILL; the parent then loads.

SaveStep g_kill_at;
// Runs as the save-step hook in the child process. It dies at the one step chosen in g_kill_at,
// which the parent set before forking.
void kill_self_at(SaveStep step) {
  if (step == g_kill_at) raise(SIGKILL);
}

// Runs `work` in a child; returns true when the child died of SIGKILL.
template <class F>
bool run_child_killed(F work, std::optional<std::chrono::microseconds> kill_after) {
  // Like fork, this returns 0 in the child.
  pid_t pid = test_util::fork_bounded_child();
  if (pid == 0) {
    work();
    // _exit ends the child without running atexit handlers or static destructors, so the test
    // framework's state in the child is never torn down.
    _exit(0);
  }
  // With no delay given, the child is expected to kill itself through the save hook.
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that finished normally returns false, so the caller's assertion catches a hook that
  // never fired.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(CatalogFileTest, KilledAtEveryStepOfASaveLeavesOldOrNew) {
  // Walks every step from kSerialized to kDirSynced by casting through int, which assumes the
  // steps lie on consecutive values.
  for (int step = static_cast<int>(SaveStep::kSerialized);
       step <= static_cast<int>(SaveStep::kDirSynced); ++step) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    fs::remove_all(main_path.parent_path());
    ASSERT_TRUE(catalog_of({simple_table("old", 1)})->save_to_file(main_path).ok());
    // A stale backup and a stale temporary from earlier interrupted work.
    ASSERT_TRUE(catalog_of({simple_table("old", 1)})->save_to_file(main_path).ok());
    // By now the backup also holds "old", and this leaves a partial temporary from an earlier
    // interrupted save.
    spit(tmp_path, "[{\"name\":");

    auto fresh = catalog_of({simple_table("new", 2)});
    g_kill_at = static_cast<SaveStep>(step);
    bool killed = run_child_killed(
        [&] {
          // The hook is installed only in the child, so the parent's later saves run without it.
          set_save_step_hook(kill_self_at);
          (void)fresh->save_to_file(main_path);
        },
        std::nullopt);
    ASSERT_TRUE(killed);

    // Once the temporary file holds the whole document the new catalog wins.
    std::string want = step >= static_cast<int>(SaveStep::kTempWritten) ? "new" : "old";
    EXPECT_EQ(load_names(), want);
    // The second load checks that whatever recovery the first load did left the files in a
    // consistent state.
    EXPECT_EQ(load_names(), want);  // a second open sees the same
    // And the next save goes through normally.
    ASSERT_TRUE(catalog_of({simple_table("later", 3)})->save_to_file(main_path).ok());
    EXPECT_EQ(load_names(), "later");
  }
}

TEST_F(CatalogFileTest, KilledAtRandomMomentsOfRepeatedSavesLeavesOneOfThem) {
  // A fixed seed makes the kill delays, from 0 to 3000 microseconds, the same on every run.
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  auto a = catalog_of({simple_table("a", 1)});
  // b has two tables, so a result mixing the two documents would show up as a name set that is
  // neither a nor b,b2.
  auto b = catalog_of({simple_table("b", 2), simple_table("b2", 3)});
  ASSERT_TRUE(a->save_to_file(main_path).ok());
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    bool killed = run_child_killed(
        [&] {
          // The child saves b, then a, then b and so on without end, so only the parent's SIGKILL
          // stops it.
          for (int k = 0;; ++k) (void)(k % 2 ? a : b)->save_to_file(main_path);
        },
        std::chrono::microseconds(delay_us(rng)));
    ASSERT_TRUE(killed);
    std::string got = load_names();
    EXPECT_TRUE(got == "a" || got == "b,b2") << got;
  }
}

}  // namespace
}  // namespace marlix::catalog
