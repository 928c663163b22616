// DROP LOGIN rewrites three security files (roles, permissions, users.json)
// as one change: a power cut (server/power_cut.h, strict and torn) or a kill
// after any step of it leaves, once the data root is started again, the
// login with its role and its permission, or none of the three. A failure
// after the change's commit point is answered, the change stands, and no
// later save is made over it before the next security command (once the
// device works) or a start completes it; a start that finds a damaged
// journal refuses to start and changes nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_fork.h"
#include "common/temp_dir.h"
#include "server/engine/server_engine.h"
#include "server/power_cut.h"
#include "server/security/authentication.h"
#include "server/security/roles_permissions.h"
#include "server/security/security_change.h"
#include "server/wire/wire_batch.h"

namespace {

// While set, a rename into this folder fails with EIO, as a failing device
// would fail it.
std::atomic<bool> g_renames_fail{false};
std::string g_renames_dir;

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto real =
      reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  if (g_renames_fail.load() && std::string_view(to).starts_with(g_renames_dir + "/") &&
      std::string_view(to).ends_with("object_permissions.json")) {
    errno = EIO;
    return -1;
  }
  return real(from, to);
}

namespace marlix::server {
namespace {

namespace fs = std::filesystem;
using marlix::testing::FailingSyncs;
using marlix::testing::PowerCut;

constexpr const char* kCarolPass = "Carol#Pass123";
const std::vector<std::string> kCarolSelect = {"main", "carol", "t", "SELECT", "GRANT"};
const std::vector<std::string> kZedInsert = {"main", "zed", "t", "INSERT", "GRANT"};

Result<std::shared_ptr<ServerEngine>> start(const fs::path& root) {
  return ServerEngine::open_root(root, "main", 1433, std::nullopt, std::nullopt, std::nullopt);
}

// The error of `text`, empty on success.
std::string run(ServerEngine& engine, const std::string& text) {
  std::string current = "main";
  auto r = execute_wire_query(text, engine, current);
  return r.ok() ? std::string() : r.error().message;
}

// carol with a role and a permission in main, zed with neither.
void populate(const fs::path& root) {
  auto engine = start(root);
  ASSERT_TRUE(engine.ok()) << engine.error();
  for (const std::string& sql :
       {std::string("CREATE TABLE t (id INT)"),
        std::string("CREATE LOGIN carol WITH PASSWORD = '") + kCarolPass + "'",
        std::string("CREATE LOGIN zed WITH PASSWORD = 'Zed#Password12'"),
        std::string("ALTER DATABASE main ROLE db_datawriter FOR LOGIN carol"),
        std::string("GRANT SELECT ON t TO carol")})
    ASSERT_EQ(run(**engine, sql), "") << sql;
}

bool has_permission(const fs::path& root, const std::vector<std::string>& row) {
  auto rows = object_permission_rows(root);
  return rows.ok() && std::find(rows->begin(), rows->end(), row) != rows->end();
}

enum class Carol { kKept, kGone, kHalf };

const char* name_of(Carol c) {
  return c == Carol::kKept ? "kept" : c == Carol::kGone ? "gone" : "half";
}

// carol's login, role and permission as the running engine sees them.
Carol carol_in(const fs::path& root, ServerEngine& engine) {
  const bool login = LoginAuthority(root, engine.logins, std::nullopt, std::nullopt)
                         .authenticate_user("carol", kCarolPass);
  auto role = database_role(root, "main", "carol");
  const bool rights[] = {login, role.ok() && *role == "db_datawriter",
                         has_permission(root, kCarolSelect)};
  if (std::all_of(std::begin(rights), std::end(rights), [](bool b) { return b; }))
    return Carol::kKept;
  if (std::none_of(std::begin(rights), std::end(rights), [](bool b) { return b; }))
    return Carol::kGone;
  return Carol::kHalf;
}

// Names a start must not leave: the journal and temporary files.
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("security_change") || name.find(".json.tmp.") != std::string::npos ||
        name.find(".json.old.") != std::string::npos)
      out.push_back(name);
  }
  return out;
}

// carol as a start of `root` finds her; the start must succeed and leave
// nothing of the change behind.
Carol carol_after_start(const fs::path& root) {
  auto engine = start(root);
  EXPECT_TRUE(engine.ok()) << engine.error();
  if (!engine.ok()) return Carol::kHalf;
  EXPECT_EQ(leftovers(root), std::vector<std::string>{});
  return carol_in(root, **engine);
}

class SecurityChangeCrash : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("MARLIXSQL_TDS_TLS", "off", 1); }
  void TearDown() override {
    set_security_change_step_hook(nullptr);
    ::unsetenv("MARLIXSQL_TDS_TLS");
  }
  test_util::TempDir dir_;
};

// The disk as a power cut at each step would leave it, strict and torn.
struct Cut {
  SecurityChangeStep step;
  std::optional<uint32_t> seed;
  fs::path path;
};
constexpr uint32_t kTornSeeds = 3;
PowerCut* g_power = nullptr;
fs::path g_cuts_dir;
std::vector<Cut> g_cuts;

void cut_at(SecurityChangeStep step) {
  for (uint32_t seed = 0; seed <= kTornSeeds; ++seed) {
    Cut c{step, seed == 0 ? std::nullopt : std::optional<uint32_t>(seed),
          g_cuts_dir / ("cut" + std::to_string(g_cuts.size()))};
    g_power->cut(c.path, c.seed);
    g_cuts.push_back(std::move(c));
  }
}

TEST_F(SecurityChangeCrash, APowerCutAtEveryStepOfADropLeavesTheLoginWholeOrGone) {
  const fs::path live = dir_.path() / "live";
  populate(live);
  auto engine = start(live);
  ASSERT_TRUE(engine.ok()) << engine.error();
  g_cuts_dir = dir_.path();
  g_cuts.clear();
  {
    PowerCut power(live);
    g_power = &power;
    set_security_change_step_hook(&cut_at);
    EXPECT_EQ(run(**engine, "DROP LOGIN carol"), "");
    set_security_change_step_hook(nullptr);
    g_power = nullptr;
  }
  EXPECT_EQ(carol_in(live, **engine), Carol::kGone);
  EXPECT_EQ(leftovers(live), std::vector<std::string>{});
  // Three files written, the journal written and renamed, the commit, three
  // renames, their sync and the journal's removal.
  ASSERT_EQ(g_cuts.size(), 11 * (kTornSeeds + 1));
  for (const Cut& c : g_cuts) {
    SCOPED_TRACE("step " + std::to_string(static_cast<int>(c.step)) +
                 (c.seed ? ", torn " + std::to_string(*c.seed) : ", strict"));
    const Carol found = carol_after_start(c.path);
    if (c.step >= SecurityChangeStep::kCommitted)
      EXPECT_EQ(name_of(found), name_of(Carol::kGone));
    else if (c.step < SecurityChangeStep::kJournalRenamed || !c.seed)
      EXPECT_EQ(name_of(found), name_of(Carol::kKept));
    else
      EXPECT_NE(name_of(found), name_of(Carol::kHalf));
  }
}

int g_kill_at = 0;  // the hook call that kills the child
int g_calls = 0;

void kill_at(SecurityChangeStep) {
  if (++g_calls == g_kill_at) ::raise(SIGKILL);
}

TEST_F(SecurityChangeCrash, AKillAfterEveryStepOfADropLeavesTheLoginWholeOrGone) {
  const fs::path first = dir_.path() / "first";
  populate(first);
  // Up to the journal's rename the change is absent; from then on (nothing
  // is lost by a kill) the start completes it. Call 12 never comes.
  for (int call = 1; call <= 12; ++call) {
    SCOPED_TRACE("killed at hook call " + std::to_string(call));
    const fs::path root = dir_.path() / ("kill" + std::to_string(call));
    fs::copy(first, root, fs::copy_options::recursive);
    const pid_t pid = test_util::fork_bounded_child(60);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto engine = start(root);
      if (!engine.ok()) ::_exit(2);
      g_kill_at = call;
      g_calls = 0;
      set_security_change_step_hook(&kill_at);
      ::_exit(run(**engine, "DROP LOGIN carol").empty() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (call <= 11) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const Carol expected = call <= 4 ? Carol::kKept : Carol::kGone;
    EXPECT_EQ(name_of(carol_after_start(root)), name_of(expected));
  }
}

// Where the folder cannot be synced after the files' renames, the drop is
// answered with the error and stands; the next save syncs the folder first
// and retires the journal, so a later start never writes it over that save.
TEST_F(SecurityChangeCrash, AChangeWhoseLastSyncFailsStandsAndALaterSaveIsKept) {
  const fs::path root = dir_.path() / "root";
  populate(root);
  auto engine = start(root);
  ASSERT_TRUE(engine.ok()) << engine.error();
  const std::string canonical = fs::canonical(root).string();
  {
    ::testing::internal::CaptureStderr();
    FailingSyncs failing([&](const std::string& p) { return p == canonical; }, {2});
    EXPECT_EQ(run(**engine, "DROP LOGIN carol"),
              std::string("security change sync: Input/output error") + kChangeStands);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is made but not complete on disk"), std::string::npos) << said;
  }
  EXPECT_EQ(carol_in(root, **engine), Carol::kGone);
  EXPECT_EQ(run(**engine, "GRANT INSERT ON t TO zed"), "");
  EXPECT_EQ(leftovers(root), std::vector<std::string>{});
  engine = start(root);
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(carol_in(root, **engine), Carol::kGone);
  EXPECT_TRUE(has_permission(root, kZedInsert));
}

// A file that cannot be put in place after the commit point: the drop is
// answered with the error, carol cannot sign in, every security save is
// refused while the file stays blocked; a start completes the change from
// its journal.
void block_permissions_file(SecurityChangeStep step) {
  if (step != SecurityChangeStep::kCommitted) return;
  const fs::path file = g_cuts_dir / "object_permissions.json";
  fs::remove(file);
  fs::create_directories(file / "blocked");
}

TEST_F(SecurityChangeCrash, AFileThatCannotBePutInPlaceIsCompletedByTheStart) {
  const fs::path root = dir_.path() / "root";
  populate(root);
  auto engine = start(root);
  ASSERT_TRUE(engine.ok()) << engine.error();
  g_cuts_dir = root;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  set_security_change_step_hook(&block_permissions_file);
  const std::string answer = run(**engine, "DROP LOGIN carol");
  set_security_change_step_hook(nullptr);
  const std::string said = ::testing::internal::GetCapturedStdout();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer,
            std::string("object permission catalog rename: Is a directory") + kChangeStands);
  EXPECT_NE(said.find("is made but not complete on disk"), std::string::npos) << said;
  EXPECT_FALSE(LoginAuthority(root, (*engine)->logins, std::nullopt, std::nullopt)
                   .authenticate_user("carol", kCarolPass));
  // (GRANT is not tried: the permissions file, no file now, cannot be read.)
  for (const char* later : {"CREATE LOGIN amy WITH PASSWORD = 'Amy#Pass1234'",
                            "ALTER DATABASE main ROLE db_owner FOR LOGIN zed"}) {
    const std::string refused = run(**engine, later);
    EXPECT_NE(refused.find("security files hold a change that is not complete on disk"),
              std::string::npos)
        << later << ": " << refused;
  }
  // The cause gone, a start completes the drop.
  fs::remove_all(root / "object_permissions.json");
  EXPECT_EQ(carol_after_start(root), Carol::kGone);
  engine = start(root);
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(run(**engine, "GRANT INSERT ON t TO zed"), "");
  EXPECT_TRUE(has_permission(root, kZedInsert));
}

// A DROP LOGIN whose file cannot be put in place after its commit point
// (the device fails the rename): while the device fails, every login, role
// and permission command is refused and told what completes the change;
// once it works, the next such command completes it, without a restart:
// carol's login, role and permission are gone, the journal too, and the
// command itself is done.
TEST_F(SecurityChangeCrash, TheNextCommandCompletesAChangeOnceTheDeviceWorks) {
  const struct {
    const char* next;    // the command run once the device works
    const char* answer;  // what it answers then
  } cases[] = {
      {"GRANT INSERT ON t TO zed", ""},
      {"DROP LOGIN IF EXISTS carol", ""},
      {"DROP LOGIN carol", "login 'carol' does not exist"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    const fs::path root = dir_.path() / ("device" + std::to_string(++n));
    populate(root);
    auto engine = start(root);
    ASSERT_TRUE(engine.ok()) << engine.error();
    g_renames_dir = fs::canonical(root).string();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    g_renames_fail.store(true);
    EXPECT_EQ(run(**engine, "DROP LOGIN carol"),
              std::string("object permission catalog rename: Input/output error") + kChangeStands);
    const std::string refused = run(**engine, "ALTER DATABASE main ROLE db_owner FOR LOGIN zed");
    EXPECT_NE(refused.find("security files hold a change that is not complete on disk"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("the next such command completes it once the files in " + root.string() +
                           " can be written again, or the next start does"),
              std::string::npos)
        << refused;
    g_renames_fail.store(false);
    EXPECT_EQ(run(**engine, c.next), c.answer);
    const std::string said = ::testing::internal::GetCapturedStdout();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("notice: completed the change of"), std::string::npos) << said;
    EXPECT_EQ(carol_in(root, **engine), Carol::kGone);
    EXPECT_EQ(leftovers(root), std::vector<std::string>{});
    EXPECT_EQ(has_permission(root, kZedInsert), n == 1);  // only the GRANT grants it
    // And later changes are saved again, and kept by a start.
    EXPECT_EQ(run(**engine, "ALTER DATABASE main ROLE db_owner FOR LOGIN zed"), "");
    EXPECT_EQ(carol_after_start(root), Carol::kGone);
    auto zed_role = database_role(root, "main", "zed");
    ASSERT_TRUE(zed_role.ok()) << zed_role.error();
    EXPECT_EQ(*zed_role, "db_owner");
  }
}

// Every file directly in `dir`, by name, with its bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

fs::path g_saved_journal;

void save_journal(SecurityChangeStep step) {
  if (step == SecurityChangeStep::kCommitted)
    fs::copy_file(g_cuts_dir / "security_change.json", g_saved_journal);
}

// The journal a DROP LOGIN wrote at its commit point, found by a start: one
// damaged (a letter changed inside a file's bytes, so that it still parses;
// cut short; naming a file that is no security file; a key changed) stops
// the start, naming the journal, saying that no security file was changed
// and what the operator can do, and no file is changed; the journal as
// written, or one from an earlier release without a checksum, is applied.
TEST_F(SecurityChangeCrash, AStartAppliesOnlyAWholeJournal) {
  const fs::path first = dir_.path() / "first";
  populate(first);
  const fs::path made = dir_.path() / "made";
  fs::copy(first, made, fs::copy_options::recursive);
  g_saved_journal = dir_.path() / "journal";
  {
    auto engine = start(made);
    ASSERT_TRUE(engine.ok()) << engine.error();
    g_cuts_dir = made;
    set_security_change_step_hook(&save_journal);
    ASSERT_EQ(run(**engine, "DROP LOGIN carol"), "");
    set_security_change_step_hook(nullptr);
  }
  std::string journal;
  {
    std::ifstream in(g_saved_journal, std::ios::binary);
    journal.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t zed = journal.find("zed");
  ASSERT_NE(zed, std::string::npos) << journal;
  const size_t crc = journal.rfind(",\"crc32c\":");
  ASSERT_NE(crc, std::string::npos) << journal;

  std::string changed_letter = journal;
  changed_letter[zed + 1] = 'E';  // "zEd": still JSON, still a login name
  std::string renamed_key = journal;
  renamed_key.replace(crc, 9, ",\"crc32C\"");
  const struct {
    const char* name;
    std::string journal;
    const char* why;  // empty: applied
  } cases[] = {
      {"a letter changed", changed_letter, "its checksum does not match its content"},
      {"cut short", journal.substr(0, journal.size() / 2), "it does not parse: "},
      {"a key changed", renamed_key, "it does not parse: "},
      {"not a security file", "{\"files\":[{\"file\":\"../elsewhere.json\",\"bytes\":\"[]\"}]}",
       "not a security file: ../elsewhere.json"},
      {"as written", journal, ""},
      {"of an earlier release, without a checksum", journal.substr(0, crc) + "}", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir_.path() / ("journal" + std::to_string(++n));
    fs::copy(first, root, fs::copy_options::recursive);
    std::ofstream(root / "security_change.json", std::ios::binary) << c.journal;
    const auto before = files_in(root);
    ::testing::internal::CaptureStderr();
    auto started = start(root);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (*c.why == '\0') {
      ASSERT_TRUE(started.ok()) << started.error();
      EXPECT_EQ(carol_in(root, **started), Carol::kGone);
      EXPECT_EQ(leftovers(root), std::vector<std::string>{});
      EXPECT_TRUE(LoginAuthority(root, (*started)->logins, std::nullopt, std::nullopt)
                      .authenticate_user("zed", "Zed#Password12"));
      EXPECT_NE(said.find("notice: completed the change of"), std::string::npos) << said;
      continue;
    }
    ASSERT_FALSE(started.ok());
    const std::string& e = started.error();
    EXPECT_NE(e.find("the security change journal " + (root / "security_change.json").string() +
                     " cannot be used ("),
              std::string::npos)
        << e;
    EXPECT_NE(e.find(c.why), std::string::npos) << e;
    EXPECT_NE(e.find("no security file was changed. Restore that file from a backup and start "
                     "again to complete the change, or remove it to keep the logins, roles and "
                     "permissions as they were before the change"),
              std::string::npos)
        << e;
    EXPECT_EQ(files_in(root), before);
    EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere.json"));
    // Removed, as the message says: the state before the change.
    fs::remove(root / "security_change.json");
    EXPECT_EQ(carol_after_start(root), Carol::kKept);
  }
}

}  // namespace
}  // namespace marlix::server
