// users.json on disk: load at start, the bootstrap login, saves (mode, no
// leftovers, concurrent savers), changes that reach the registry only with
// the file, and a poisoned registry lock.
#include "server/security/login_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <thread>

#include "server/base/rfc3339.h"
#include "server/security/password.h"
#include "server/security/users_json.h"
#include "server/test_util.h"

namespace marlix::server {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Only the name and hash are set and the other fields keep their defaults; the store saves and
// loads the hash as given.
LoginRecord record(const std::string& name, const std::string& hash = "h") {
  LoginRecord r;
  r.username = name;
  r.password_hash = hash;
  return r;
}

// The sorted file names in a directory, used to show that a save leaves nothing but users.json.
std::vector<std::string> dir_entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LoginStore, MissingFileLeavesRegistryEmptyAndSaveWritesSortedCopy) {
  TempDir dir;
  LoginRegistry logins("login registry lock poisoned");
  // A missing users.json is no error: the registry stays empty and the load creates nothing.
  ASSERT_TRUE(load_logins_file(dir.path(), logins).ok());
  EXPECT_TRUE((*logins.read())->empty());
  EXPECT_TRUE(dir_entries(dir.path()).empty());

  {
    auto map = logins.write();
    (**map)[login_key("Zoe")] = record("Zoe");
    (**map)[login_key("adam")] = record("adam");
  }
  // The save writes only users.json, with mode 0600, holding the records in key order: "adam"
  // before "Zoe", where plain byte order would put "Zoe" first.
  ASSERT_TRUE(save_logins_file(dir.path(), logins).ok());
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"users.json"});
  struct stat st;
  ASSERT_EQ(::stat(dir.file("users.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(dir.file("users.json")), encode_users_json({record("adam"), record("Zoe")}));

  // Python reads the same records back.
  bool ok = false;
  // python3's json module reading the file back shows it is plain JSON with the same names in the
  // same order.
  std::string names = testing::run(
      "python3 -c 'import json,sys; print(\",\".join(r[\"username\"] for r in "
      "json.load(open(sys.argv[1]))))' " +
          dir.file("users.json"),
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(names, "adam,Zoe\n");
}

TEST(LoginStore, SaveCreatesMissingDataRootAndEmptyRegistryWritesEmptyArray) {
  TempDir dir;
  LoginRegistry logins("login registry lock poisoned");
  auto root = dir.path() / "a" / "b";
  // The save creates the missing directories of the data root, and an empty registry is written as
  // "[]".
  ASSERT_TRUE(save_logins_file(root, logins).ok());
  EXPECT_EQ(read_file((root / "users.json").string()), "[]");
}

TEST(LoginStore, LoadReplacesRegistryAndLaterOfTwoAlikeNamesWins) {
  TempDir dir;
  write_file(
      dir.file("users.json"),
      R"([{"username":"Admin","password_hash":"one"},{"username":"ADMIN","password_hash":"two"},)"
      R"({"username":"other","password_hash":"x","role":"read_only","locked_until_epoch":99}])");
  LoginRegistry logins("login registry lock poisoned");
  (**logins.write())["stale"] = record("stale");
  // The load replaces the registry outright, so "stale" is gone; "Admin" and "ADMIN" share the key
  // "admin" and the later entry wins, hash and spelling both.
  ASSERT_TRUE(load_logins_file(dir.path(), logins).ok());
  auto map = logins.read();
  ASSERT_EQ((*map)->size(), 2u);
  EXPECT_EQ((*map)->at("admin").password_hash, "two");
  EXPECT_EQ((*map)->at("admin").username, "ADMIN");
  // Optional members such as the lock end are read when present.
  EXPECT_EQ((*map)->at("other").locked_until_epoch, std::optional<uint64_t>(99));
}

TEST(LoginStore, BrokenFilesFailTheLoadAndKeepTheRegistry) {
  struct Case {
    std::string content;  // empty: users.json is a directory
    std::string prefix;
  } cases[] = {
      {"", "login catalog read: "},
      {"{\"username\":\"a\"}", "login catalog deserialize: "},
      {"[{\"username\":\"a\"}]", "login catalog deserialize: "},
      {"not json", "login catalog deserialize: "},
  };
  // An empty content makes users.json a directory, which fails the read; an object instead of an
  // array, a record lacking its hash, and text that is not JSON fail the decode.
  for (const auto& c : cases) {
    TempDir dir;
    if (c.content.empty())
      std::filesystem::create_directory(dir.file("users.json"));
    else
      write_file(dir.file("users.json"), c.content);
    LoginRegistry logins("login registry lock poisoned");
    (**logins.write())["kept"] = record("kept");
    Status s = load_logins_file(dir.path(), logins);
    ASSERT_FALSE(s.ok()) << c.content;
    EXPECT_EQ(s.error().rfind(c.prefix, 0), 0u) << s.error();
    // A failed load leaves the registry as it was, with its one entry.
    EXPECT_EQ((*logins.read())->size(), 1u);
  }
}

TEST(LoginStore, BootstrapLoginIsAddedOnlyWhenMissing) {
  LoginRegistry logins("login registry lock poisoned");
  // The name is kept as given, spaces and case included, and the password passes no strength
  // rules.
  ASSERT_TRUE(add_bootstrap_login(logins, {"  SA ", "short"}).ok());
  LoginRecord made = (*logins.read())->at(login_key("  SA "));
  EXPECT_EQ(made.username, "  SA ");
  EXPECT_EQ(made.role, "security_admin");
  EXPECT_TRUE(password_matches(made.password_hash, "short"));  // no password rules here
  EXPECT_EQ(made.password_hash.rfind("marlixhash:v2:", 0), 0u);
  EXPECT_TRUE(made.password_history.empty());
  EXPECT_TRUE(parse_rfc3339(made.created_at));
  EXPECT_EQ(made.created_at, made.updated_at);
  EXPECT_EQ(made.created_at, made.password_changed_at);
  EXPECT_EQ(made.password_expires_at, "");
  EXPECT_FALSE(made.disabled);
  EXPECT_EQ(made.failed_login_count, 0u);
  EXPECT_FALSE(made.locked_until_epoch);

  // A login of that name in any letter case stays as stored.
  ASSERT_TRUE(add_bootstrap_login(logins, {"  sa ", "other-password"}).ok());
  EXPECT_EQ((*logins.read())->size(), 1u);
  EXPECT_EQ((*logins.read())->at(login_key("  SA ")), made);
}

TEST(LoginStore, ConcurrentSavesLeaveTheLatestRegistry) {
  TempDir dir;
  LoginRegistry logins("login registry lock poisoned");
  constexpr int kThreads = 4, kRounds = 25;
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  // Four threads each add a record and save, 25 times over, while other threads save; every read
  // of the file must decode as a whole.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string name = "user" + std::to_string(t) + "_" + std::to_string(i);
        (**logins.write())[name] = record(name, std::string(200, 'x'));
        if (!save_logins_file(dir.path(), logins).ok()) failed = true;
        // Every state on disk is a whole document.
        if (!decode_users_json(read_file(dir.file("users.json"))).ok()) failed = true;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(failed);
  auto on_disk = decode_users_json(read_file(dir.file("users.json")));
  ASSERT_TRUE(on_disk.ok());
  // The last save follows the last insert, so the file holds all 100 records and no temporary file
  // is left.
  EXPECT_EQ(on_disk->size(), size_t{kThreads * kRounds});
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"users.json"});
}

TEST(LoginStore, AChangeReachesTheRegistryOnlyWithTheFile) {
  TempDir dir;
  LoginRegistry logins("login registry lock poisoned");
  (**logins.write())["a"] = record("a");
  ASSERT_TRUE(save_logins_file(dir.path(), logins).ok());
  const std::string saved = read_file(dir.file("users.json"));
  // A change returns an error to refuse, false when it changed nothing, and true when it changed
  // the map.
  auto add_b = [](LoginMap& map) -> Result<bool> {
    map["b"] = record("b");
    return true;
  };
  struct Case {
    const char* name;
    LoginChange change;
    std::string error;  // empty: no error
  };
  const Case unchanged[] = {
      {"refused", [](LoginMap&) -> Result<bool> { return err(std::string("no")); }, "no"},
      {"left as it was", [](LoginMap&) -> Result<bool> { return false; }, ""},
  };
  // Neither a refused change nor one that reports no change touches the registry or the file.
  for (const Case& c : unchanged) {
    auto r = commit_login_change(dir.path(), logins, c.change);
    EXPECT_EQ(r.ok() ? "" : std::string(r.error()), c.error) << c.name;
    if (r.ok()) {
      EXPECT_FALSE(*r) << c.name;
    }
    EXPECT_EQ((*logins.read())->size(), 1u) << c.name;
    EXPECT_EQ(read_file(dir.file("users.json")), saved) << c.name;
  }
  // users.json as a non-empty directory cannot be replaced by a file.
  TempDir blocked;
  std::filesystem::create_directories(blocked.path() / "users.json" / "x");
  // When the file cannot be replaced the commit fails with the rename error, and "b" never reaches
  // the registry.
  auto r = commit_login_change(blocked.path(), logins, add_b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("login catalog rename: ", 0), 0u) << r.error();
  EXPECT_EQ((*logins.read())->count("b"), 0u);

  // In a writable directory the change is saved and applied, so the file and the registry both
  // hold two records.
  r = commit_login_change(dir.path(), logins, add_b);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ((*logins.read())->count("b"), 1u);
  EXPECT_EQ(decode_users_json(read_file(dir.file("users.json")))->size(), 2u);
}

// Login changes and sign-ins that count failures, all at once: every change
// lands, and the file ends equal to the registry.
TEST(LoginStore, ConcurrentChangesAndCountsEndWithFileAndRegistryAlike) {
  TempDir dir;
  LoginRegistry logins("login registry lock poisoned");
  (**logins.write())["counted"] = record("counted");
  constexpr int kThreads = 4, kRounds = 20;
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string name = "user" + std::to_string(t) + "_" + std::to_string(i);
        // Each commit adds a record and also rewrites "counted", so a commit built on a stale copy
        // of the map would lose increments made by the counting threads.
        auto r = commit_login_change(dir.path(), logins, [&](LoginMap& map) -> Result<bool> {
          map[name] = record(name);
          map.at("counted").role = name;  // every change also touches the counted record
          return true;
        });
        if (!r.ok()) failed = true;
      }
    });
    // A sign-in's way: the count changes in the registry, then the file is saved.
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The count goes up under the write lock and the file is saved afterwards, apart from any
        // commit.
        ++(**logins.write()).at("counted").failed_login_count;
        if (!save_logins_file(dir.path(), logins).ok()) failed = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(failed);
  auto on_disk = decode_users_json(read_file(dir.file("users.json")));
  ASSERT_TRUE(on_disk.ok());
  LoginMap from_file;
  // The decoded records are keyed by login_key so the file can be compared with the registry map
  // as a whole.
  for (auto& r : *on_disk) from_file[login_key(r.username)] = r;
  auto guard = logins.read();
  ASSERT_TRUE(guard.ok());
  const LoginMap& registry = **guard;
  EXPECT_EQ(from_file, registry);
  // 80 records from the commits plus "counted", whose count must show all 80 increments.
  EXPECT_EQ(registry.size(), size_t{kThreads * kRounds + 1});
  EXPECT_EQ(registry.at("counted").failed_login_count, uint32_t{kThreads * kRounds});
}

TEST(LoginStore, FailedSaveReportsAndLeavesNoTemporaryFile) {
  TempDir dir;
  LoginRegistry logins("login registry lock poisoned");
  (**logins.write())["a"] = record("a");
  // users.json as a non-empty directory cannot be replaced by a file.
  std::filesystem::create_directories(dir.path() / "users.json" / "x");
  // A failed rename leaves no temporary file beside users.json.
  Status s = save_logins_file(dir.path(), logins);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("login catalog rename: ", 0), 0u) << s.error();
  EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"users.json"});

  // A plain file where the data root should be.
  write_file(dir.file("plain"), "x");
  // A data root below a plain file fails at creating the directory.
  s = save_logins_file(dir.path() / "plain" / "root", logins);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("login catalog mkdir: ", 0), 0u) << s.error();
}

TEST(LoginStore, PoisonedRegistryLockIsReported) {
  TempDir dir;
  LoginRegistry logins("login registry lock poisoned");
  try {
    auto map = logins.write();
    (**map)["half"] = record("half");
    throw std::runtime_error("writer failed mid-change");
  } catch (const std::runtime_error&) {
  }
  // A writer that leaves by an exception poisons the registry, and save, bootstrap and load then
  // all return the registry's message.
  EXPECT_TRUE(logins.poisoned());
  Status save = save_logins_file(dir.path(), logins);
  ASSERT_FALSE(save.ok());
  EXPECT_EQ(save.error(), "login registry lock poisoned");
  Status add = add_bootstrap_login(logins, {"sa", "pw"});
  ASSERT_FALSE(add.ok());
  EXPECT_EQ(add.error(), "login registry lock poisoned");
  write_file(dir.file("users.json"), "[]");
  Status load = load_logins_file(dir.path(), logins);
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error(), "login registry lock poisoned");
  // A reader that leaves by an exception does not poison.
  LoginRegistry other("x");
  // A reader that leaves by an exception does not poison.
  try {
    auto map = other.read();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(other.poisoned());
}

}  // namespace
}  // namespace marlix::server
