// Changes whose sync fails, then a power cut: the answer, the live state and
// the state after the cut agree. A login, role or permission change whose
// data root sync after the rename fails, CREATE DATABASE whose new log,
// catalog, folder or data root sync fails, and DROP DATABASE whose data root
// sync fails, are refused, are not there live, and are not there after a
// strict cut nor after torn cuts of several seeds (server/power_cut.h); the
// same statements without a failure are there after every cut. Run as
// wire requests on an engine in this process, so that the syncs can fail
// and be recorded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "executor/database_dir.h"
#include "server/engine/server_engine.h"
#include "server/power_cut.h"
#include "server/security/authentication.h"
#include "server/security/roles_permissions.h"
#include "server/security/security_change.h"
#include "server/wire/wire_batch.h"

namespace marlix::server {
namespace {

namespace fs = std::filesystem;
using marlix::testing::FailingSyncs;
using marlix::testing::PowerCut;

constexpr const char* kCarolPass = "Carol#Pass123";
constexpr const char* kBobPass = "Bob#Password12";
constexpr uint32_t kTornSeeds = 8;

// One data root and its engine.
class Root {
 public:
  explicit Root(fs::path path) : path_(std::move(path)) {}

  std::string open() {
    engine_.reset();
    auto e = ServerEngine::open_root(path_, "main", 1433, std::nullopt, std::nullopt, std::nullopt);
    if (!e.ok()) return e.error();
    engine_ = *e;
    return "";
  }

  // The error of `text`, empty on success.
  std::string run(const std::string& text) {
    std::string current = "main";
    auto r = execute_wire_query(text, *engine_, current);
    return r.ok() ? std::string() : r.error().message;
  }

  // carol and zed, carol with a role and a permission in main, table t;
  // database od with table kept.
  void populate() {
    for (const std::string& sql :
         {std::string("CREATE TABLE t (id INT)"), std::string("CREATE DATABASE od"),
          std::string("USE od; CREATE TABLE kept (id INT); INSERT INTO kept VALUES (7)"),
          std::string("CREATE LOGIN carol WITH PASSWORD = '") + kCarolPass + "'",
          std::string("CREATE LOGIN zed WITH PASSWORD = 'Zed#Password12'"),
          std::string("ALTER DATABASE main ROLE db_datawriter FOR LOGIN carol"),
          std::string("GRANT SELECT ON t TO carol")})
      ASSERT_EQ(run(sql), "") << sql;
  }

  bool signs_in(const std::string& name, const std::string& password) {
    return LoginAuthority(path_, engine_->logins, std::nullopt, std::nullopt)
        .authenticate_user(name, password);
  }
  std::string role(const std::string& login) {
    auto r = database_role(path_, "main", login);
    return r.ok() ? *r : std::string(r.error());
  }
  bool has_permission(const std::vector<std::string>& row) {
    auto rows = object_permission_rows(path_);
    return rows.ok() && std::find(rows->begin(), rows->end(), row) != rows->end();
  }
  bool has_database(const std::string& name) {
    const auto names = engine_->database_names();
    const bool listed = std::find(names.begin(), names.end(), name) != names.end();
    return listed && run("USE " + name + "; CREATE TABLE u (id INT)").empty();
  }
  // The database listed, with its table and the table's one row.
  bool has_table(const std::string& database, const std::string& table) {
    const auto names = engine_->database_names();
    if (std::find(names.begin(), names.end(), database) == names.end()) return false;
    std::string current = "main";
    auto r = execute_wire_query("USE " + database + "; SELECT id FROM " + table, *engine_, current);
    return r.ok() && r->rows == std::vector<std::vector<std::string>>{{"7"}};
  }

  // Names a put-back or a creation left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) {
      const std::string name = e.path().filename().string();
      if (executor::is_hidden_name(name) || name.find(".json.old.") != std::string::npos ||
          name.find(".json.tmp.") != std::string::npos)
        out.push_back(name);
    }
    return out;
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::shared_ptr<ServerEngine> engine_;
};

// Which syncs of a case are counted (by the path synced; `root` is the data root).
using SyncMatch = std::function<bool(const std::string& path, const std::string& root)>;

bool is_root(const std::string& path, const std::string& root) { return path == root; }
bool is_new_log(const std::string& path, const std::string&) {
  return fs::path(path).filename() == "marlix.wal";
}
bool is_new_catalog(const std::string& path, const std::string&) {
  return fs::path(path).filename().string().starts_with("catalog.json");
}
bool is_hidden_folder(const std::string& path, const std::string&) {
  return executor::is_hidden_name(fs::path(path).filename().string());
}

struct Case {
  const char* name;
  std::string statement;
  SyncMatch match;
  std::set<int> failing;  // empty: nothing fails
  std::string error;      // in the answer; empty for success
  std::function<bool(Root&)> applied;
  bool stands = false;  // the error came after the change's commit point: it is made
};

std::vector<Case> cases() {
  const std::string create_login =
      std::string("CREATE LOGIN bob WITH PASSWORD = '") + kBobPass + "'";
  auto bob_signs_in = [](Root& r) { return r.signs_in("bob", kBobPass); };
  // DROP LOGIN carol removes her role, her permission and her login, in
  // three files: they go together or stay together.
  auto carol_gone = [](Root& r) {
    const bool gone = !r.signs_in("carol", kCarolPass);
    const bool rights = r.role("carol") == "db_datawriter" &&
                        r.has_permission({"main", "carol", "t", "SELECT", "GRANT"});
    EXPECT_NE(gone, rights) << "carol's login and her rights apart";
    return gone;
  };
  auto zed_granted = [](Root& r) {
    return r.has_permission({"main", "zed", "t", "SELECT", "GRANT"});
  };
  auto carol_owner = [](Root& r) { return r.role("carol") == "db_owner"; };
  auto nd_made = [](Root& r) { return r.has_database("nd"); };
  auto od_dropped = [](Root& r) { return !r.has_table("od", "kept"); };
  const std::string io = "Input/output error";
  // Failed at a sync of the opening that makes its files, or at one after.
  const std::string create_failed = io;
  // A security file's save syncs the data root twice, before and after the
  // rename: the second fails.
  return {
      {"login made", create_login, is_root, {}, "", bob_signs_in},
      {"login made, sync after the rename fails",
       create_login,
       is_root,
       {2},
       "login catalog rename: " + io,
       bob_signs_in},
      {"login dropped", "DROP LOGIN carol", is_root, {}, "", carol_gone},
      // The three files are committed together: the sync after the
      // journal's rename is the commit point, the one after the files'
      // renames comes after it.
      {"login dropped, sync at the commit point fails",
       "DROP LOGIN carol",
       is_root,
       {1},
       "security change rename: " + io,
       carol_gone},
      {"login dropped, sync after the files' renames fails",
       "DROP LOGIN carol",
       is_root,
       {2},
       "security change sync: " + io + kChangeStands,
       carol_gone,
       true},
      {"permission granted", "GRANT SELECT ON t TO zed", is_root, {}, "", zed_granted},
      {"permission granted, sync after the rename fails",
       "GRANT SELECT ON t TO zed",
       is_root,
       {2},
       "object permission catalog rename: " + io,
       zed_granted},
      {"role set, sync after the rename fails",
       "ALTER DATABASE main ROLE db_owner FOR LOGIN carol",
       is_root,
       {2},
       "database role catalog rename: " + io,
       carol_owner},
      {"database made", "CREATE DATABASE nd", is_root, {}, "", nd_made},
      {"database made, its log's sync fails",
       "CREATE DATABASE nd",
       is_new_log,
       {1},
       "failed to create database 'nd': cannot sync marlix.wal in its new folder: " + io,
       nd_made},
      {"database made, its catalog's sync fails",
       "CREATE DATABASE nd",
       is_new_catalog,
       {1},
       create_failed,
       nd_made},
      {"database made, its folder's sync fails",
       "CREATE DATABASE nd",
       is_hidden_folder,
       {1},
       "sync directory the new folder of database 'nd': " + io,
       nd_made},
      {"database made, the data root's sync fails",
       "CREATE DATABASE nd",
       is_root,
       {1},
       create_failed,
       nd_made},
      {"database dropped", "DROP DATABASE od", is_root, {}, "", od_dropped},
      {"database dropped, the data root's sync fails",
       "DROP DATABASE od",
       is_root,
       {1},
       "failed to drop database 'od': cannot sync ",
       od_dropped},
  };
}

class RefusedChangePowerCut : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("MARLIXSQL_TDS_TLS", "off", 1); }
  void TearDown() override { ::unsetenv("MARLIXSQL_TDS_TLS"); }
  test_util::TempDir dir_;
};

TEST_F(RefusedChangePowerCut, AnswerLiveStateAndEveryCutAgree) {
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const fs::path base = dir_.path() / std::to_string(++n);
    Root live(base / "live");
    ASSERT_EQ(live.open(), "");
    live.populate();
    const std::string root = fs::canonical(live.path()).string();
    PowerCut power(live.path());
    std::string answer;
    {
      FailingSyncs failing([&](const std::string& p) { return c.match(p, root); }, c.failing);
      answer = live.run(c.statement);
      if (!c.failing.empty()) {
        ASSERT_GE(failing.matched(), *c.failing.rbegin()) << "the sync to fail never came";
      }
    }
    if (c.error.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
      // A hidden folder's name is never given to a client.
      EXPECT_EQ(answer.find("\377"), std::string::npos) << answer;
    }
    const bool done = answer.empty() || c.stands;
    // Cut before the live checks, which may write.
    auto cut_path = [&](uint32_t seed) { return base / ("cut" + std::to_string(seed)); };
    for (uint32_t seed = 0; seed <= kTornSeeds; ++seed)
      power.cut(cut_path(seed), seed == 0 ? std::nullopt : std::optional<uint32_t>(seed));
    EXPECT_EQ(c.applied(live), done) << "live";
    EXPECT_EQ(live.leftovers(), std::vector<std::string>{}) << "live";
    for (uint32_t seed = 0; seed <= kTornSeeds; ++seed) {
      SCOPED_TRACE(seed == 0 ? "strict" : "torn, seed " + std::to_string(seed));
      Root after(cut_path(seed));
      ASSERT_EQ(after.open(), "");
      EXPECT_EQ(after.leftovers(), std::vector<std::string>{});
      EXPECT_EQ(c.applied(after), done);
    }
  }
}

// When the undo cannot be synced either, both logs say what a power cut may
// bring back; the answer and the live state still hold the refusal.
TEST_F(RefusedChangePowerCut, AnUndoThatCannotBeSyncedIsSaidOnBothLogs) {
  struct Warned {
    const char* statement;
    std::string said;
    std::function<bool(Root&)> applied;
  };
  const Warned warned[] = {
      {"CREATE LOGIN bob WITH PASSWORD = 'Bob#Password12'",
       "may hold a refused change after a power cut",
       [](Root& r) { return r.signs_in("bob", kBobPass); }},
      {"CREATE DATABASE nd", "may come back after a power cut although its creation failed",
       [](Root& r) { return r.has_database("nd"); }},
      {"DROP DATABASE od", "may be gone after a power cut although its drop failed",
       [](Root& r) { return !r.has_table("od", "kept"); }},
      {"DROP LOGIN carol", "may be made after a power cut (whole, never in part)",
       [](Root& r) { return !r.signs_in("carol", kCarolPass); }},
  };
  int n = 0;
  for (const Warned& w : warned) {
    SCOPED_TRACE(w.statement);
    Root live(dir_.path() / std::to_string(++n));
    ASSERT_EQ(live.open(), "");
    live.populate();
    const std::string root = fs::canonical(live.path()).string();
    // Every sync of the data root from the one after the rename fails.
    const std::set<int> failing = std::string(w.statement).starts_with("CREATE LOGIN")
                                      ? std::set<int>{2, 3}
                                      : std::set<int>{1, 2};  // DROP LOGIN: its commit point
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::string answer;
    {
      FailingSyncs failing_syncs([&](const std::string& p) { return p == root; }, failing);
      answer = live.run(w.statement);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(answer.find("Input/output error"), std::string::npos) << answer;
    EXPECT_NE(out.find(w.said), std::string::npos) << out;
    EXPECT_NE(errors.find(w.said), std::string::npos) << errors;
    EXPECT_FALSE(w.applied(live));
  }
}

// Where the drop's folder could be retired but neither synced nor renamed
// back, the database is gone at once although the drop answered an error:
// both logs say so, USE finds no such database, and the next start removes
// the retired folder.
fs::path g_name_taken_meanwhile;
void take_the_name_after_retiring(executor::DropStep step) {
  if (step == executor::DropStep::kRetired) {
    fs::create_directory(g_name_taken_meanwhile);
  }
}

TEST_F(RefusedChangePowerCut, ADropThatCannotBeUndoneSaysTheDatabaseIsGoneNow) {
  Root live(dir_.path() / "gone");
  ASSERT_EQ(live.open(), "");
  live.populate();
  const std::string root = fs::canonical(live.path()).string();
  g_name_taken_meanwhile = live.path() / "od";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::string answer;
  {
    FailingSyncs failing_syncs([&](const std::string& p) { return p == root; }, {1});
    executor::set_drop_step_hook(&take_the_name_after_retiring);
    answer = live.run("DROP DATABASE od");
    executor::set_drop_step_hook(nullptr);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(answer.find("Input/output error"), std::string::npos) << answer;
  const std::string said =
      "database folder " + (live.path() / "od").string() + " is gone now although its drop failed";
  EXPECT_NE(out.find(said), std::string::npos) << out;
  EXPECT_NE(errors.find(said), std::string::npos) << errors;
  // What took the name was not the database: without it, there is none.
  fs::remove(g_name_taken_meanwhile);
  EXPECT_EQ(live.run("USE od"), "database 'od' does not exist");
  EXPECT_EQ(live.leftovers().size(), 1u);
  ASSERT_EQ(live.open(), "");
  EXPECT_EQ(live.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(live.has_table("od", "kept"));
}

}  // namespace
}  // namespace marlix::server
