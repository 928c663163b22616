// Login, role and permission changes whose security file cannot be written,
// run as wire batches: the request answers the save's error, and neither the
// login registry nor any file of the data root has the change: not at once,
// not after a later change of the same file succeeds, not after the engine
// opens the data root again. The failures are injected by replacing write(2)
// and fsync(2) in this test program: a full disk while the new file is
// written, and an I/O error when the folder is synced after the rename (for
// a change of several files, after its journal's rename: its commit point).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "common/temp_dir.h"
#include "server/engine/server_engine.h"
#include "server/security/authentication.h"
#include "server/security/roles_permissions.h"
#include "server/wire/wire_batch.h"

namespace {

// What fails while armed; only calls on files directly in g_dir count.
enum class Inject { kNone, kWrite, kSyncAfterRename };
std::atomic<Inject> g_inject{Inject::kNone};
std::mutex g_mu;
std::string g_dir;       // the data root of the case
std::string g_file;      // kWrite: writes to a temporary file of this one fail
int g_dir_syncs = 0;     // kSyncAfterRename: syncs of g_dir seen while armed
int g_failing_sync = 2;  // kSyncAfterRename: which of them fails

std::string fd_path(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool write_fails(int fd) {
  if (g_inject.load() != Inject::kWrite) return false;
  std::lock_guard<std::mutex> g(g_mu);
  return fd_path(fd).starts_with(g_dir + "/" + g_file + ".tmp.");
}

// A save syncs its folder twice, before and after the rename: the second
// fails. A change of several files syncs it first after its journal's rename.
bool sync_fails(int fd) {
  if (g_inject.load() != Inject::kSyncAfterRename) return false;
  std::lock_guard<std::mutex> g(g_mu);
  return fd_path(fd) == g_dir && ++g_dir_syncs == g_failing_sync;
}

template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  static const auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  if (write_fails(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, n);
}

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  if (sync_fails(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

namespace marlix::server {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr const char* kCarolPass = "Carol#Pass123";

// While alive, `inject` fails the saves of `file` in `dir`.
class Injected {
 public:
  Injected(Inject inject, const fs::path& dir, const std::string& file, int failing_sync = 2) {
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_dir = dir.string();
      g_file = file;
      g_dir_syncs = 0;
      g_failing_sync = failing_sync;
    }
    g_inject.store(inject);
  }
  ~Injected() { g_inject.store(Inject::kNone); }
  Injected(const Injected&) = delete;
  Injected& operator=(const Injected&) = delete;
};

// Every file directly in `dir`, by name, with its bytes.
Files files_in(const fs::path& dir) {
  Files out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// One data root with its engine; carol and zed exist, carol with a database
// role and a permission, before anything fails.
class Root {
 public:
  Root() {
    open();
    run_ok("CREATE TABLE t (id INT)");
    run_ok(std::string("CREATE LOGIN carol WITH PASSWORD = '") + kCarolPass + "'");
    run_ok("CREATE LOGIN zed WITH PASSWORD = 'Zed#Password12'");
    run_ok("ALTER DATABASE main ROLE db_datawriter FOR LOGIN carol");
    run_ok("GRANT SELECT ON t TO carol");
  }

  void open() {
    engine_.reset();
    auto e =
        ServerEngine::open_root(path(), "main", 1433, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(e.ok()) << e.error();
    engine_ = *e;
  }

  WireAnswer run(const std::string& text) {
    std::string current = "main";
    return execute_wire_query(text, *engine_, current);
  }
  void run_ok(const std::string& text) {
    auto r = run(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message;
  }

  bool signs_in(const std::string& name, const std::string& password) {
    return authority().authenticate_user(name, password);
  }
  // carol's listing row: name, role, disabled, ..., failed_login_count, locked_until_epoch.
  std::vector<std::string> carol_row() { return authority().login_rows().at(0); }
  std::vector<std::vector<std::string>> login_rows() { return authority().login_rows(); }
  std::string role(const std::string& login) {
    auto r = database_role(path(), "main", login);
    return r.ok() ? *r : std::string(r.error());
  }
  std::vector<std::vector<std::string>> permissions() {
    auto r = object_permission_rows(path());
    return r.ok() ? *r : std::vector<std::vector<std::string>>{{std::string(r.error())}};
  }

  const fs::path& path() const { return dir_.path(); }

 private:
  LoginAuthority authority() {
    return LoginAuthority(path(), engine_->logins, std::nullopt, std::nullopt);
  }

  test_util::TempDir dir_;
  std::shared_ptr<ServerEngine> engine_;
};

struct Case {
  const char* statement;  // refused, as its file cannot be written
  const char* file;
  const char* what;   // the error's prefix
  const char* later;  // a change of the same file that then succeeds
  int wrong_first;    // carol's failed sign-ins before the statement
  // What shows the change did not happen; checked after each stage.
  std::function<void(Root&)> not_applied;
  // The statement changes several files at once: a failing folder sync hits
  // the commit of the whole change, which the error names.
  bool several_files = false;
};

const std::vector<std::string> kCarolSelect = {"main", "carol", "t", "SELECT", "GRANT"};
constexpr const char* kLaterLogin = "ALTER LOGIN zed ROLE = read_only";

const Case kCases[] = {
    {"CREATE LOGIN bob WITH PASSWORD = 'Bob#Password12'", "users.json", "login catalog",
     kLaterLogin, 0,
     [](Root& r) {
       EXPECT_FALSE(r.signs_in("bob", "Bob#Password12"));
       EXPECT_EQ(r.login_rows().size(), 2u);
     }},
    {"ALTER LOGIN carol WITH PASSWORD = 'New#Password12'", "users.json", "login catalog",
     kLaterLogin, 0,
     [](Root& r) {
       EXPECT_TRUE(r.signs_in("carol", kCarolPass));
       EXPECT_FALSE(r.signs_in("carol", "New#Password12"));
     }},
    // Her role and permission stay with her login.
    {"DROP LOGIN carol", "users.json", "login catalog", kLaterLogin, 0,
     [](Root& r) {
       EXPECT_TRUE(r.signs_in("carol", kCarolPass));
       EXPECT_EQ(r.role("carol"), "db_datawriter");
       EXPECT_EQ(r.permissions().at(0), kCarolSelect);
     },
     true},
    {"DROP LOGIN carol", "object_permissions.json", "object permission catalog",
     "GRANT INSERT ON t TO zed", 0,
     [](Root& r) {
       EXPECT_TRUE(r.signs_in("carol", kCarolPass));
       EXPECT_EQ(r.role("carol"), "db_datawriter");
       EXPECT_EQ(r.permissions().at(0), kCarolSelect);
     },
     true},
    {"DROP LOGIN zed", "users.json", "login catalog", kLaterLogin, 0,
     [](Root& r) { EXPECT_TRUE(r.signs_in("zed", "Zed#Password12")); }},
    {"ALTER LOGIN carol DISABLE", "users.json", "login catalog", kLaterLogin, 0,
     [](Root& r) { EXPECT_TRUE(r.signs_in("carol", kCarolPass)); }},
    {"ALTER LOGIN carol ROLE = read_only", "users.json", "login catalog", kLaterLogin, 0,
     [](Root& r) { EXPECT_EQ(r.carol_row().at(1), "developer"); }},
    {"ALTER LOGIN carol UNLOCK", "users.json", "login catalog", kLaterLogin, 5,
     [](Root& r) {
       EXPECT_EQ(r.carol_row().at(7), "5");
       EXPECT_FALSE(r.signs_in("carol", kCarolPass));  // still locked out
     }},
    {"ALTER DATABASE main ROLE db_owner FOR LOGIN carol", "database_roles.json",
     "database role catalog", "ALTER DATABASE main ROLE db_owner FOR LOGIN zed", 0,
     [](Root& r) { EXPECT_EQ(r.role("carol"), "db_datawriter"); }},
    {"REVOKE SELECT ON t TO carol", "object_permissions.json", "object permission catalog",
     "GRANT INSERT ON t TO zed", 0,
     [](Root& r) { EXPECT_EQ(r.permissions().at(0), kCarolSelect); }},
    {"DENY SELECT ON t TO carol", "object_permissions.json", "object permission catalog",
     "GRANT INSERT ON t TO zed", 0,
     [](Root& r) { EXPECT_EQ(r.permissions().at(0), kCarolSelect); }},
};

TEST(SecurityWriteFailure, ARefusedChangeLeavesRegistryAndFilesAsTheyWere) {
  struct Failure {
    Inject inject;
    const char* name;
    const char* text;  // after the file's prefix
  };
  const Failure failures[] = {
      {Inject::kWrite, "full disk", " write: No space left on device"},
      {Inject::kSyncAfterRename, "sync after rename", " rename: Input/output error"},
  };
  for (const Failure& f : failures) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.statement) + " / " + f.name);
      Root root;
      for (int i = 0; i < c.wrong_first; ++i) EXPECT_FALSE(root.signs_in("carol", "wrong"));
      const Files before = files_in(root.path());
      const auto rows_before = root.login_rows();
      {
        Injected failing(f.inject, root.path(), c.file, c.several_files ? 1 : 2);
        auto refused = root.run(c.statement);
        ASSERT_FALSE(refused.ok());
        const char* what =
            f.inject == Inject::kSyncAfterRename && c.several_files ? "security change" : c.what;
        EXPECT_EQ(refused.error().message, std::string(what) + f.text);
      }
      // No file changed (the audit log neither, and no temporary file is
      // left over), no login record either.
      EXPECT_EQ(files_in(root.path()), before);
      EXPECT_EQ(root.login_rows(), rows_before);
      c.not_applied(root);

      root.run_ok(c.later);  // writes the whole file again
      c.not_applied(root);

      root.open();
      c.not_applied(root);
    }
  }
}

// Sign-ins answer no error, so they are not refused changes: a failure is
// counted even when users.json cannot take it, and the lockout holds while
// the disk is full. The file gets the count with its next save.
TEST(SecurityWriteFailure, SignInFailuresCountWhileTheFileCannotBeWritten) {
  Root root;
  const Files before = files_in(root.path());
  {
    Injected failing(Inject::kWrite, root.path(), "users.json");
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(root.signs_in("carol", "wrong"));
    EXPECT_FALSE(root.signs_in("carol", kCarolPass));
    EXPECT_EQ(files_in(root.path()), before);
  }
  EXPECT_EQ(root.carol_row().at(7), "5");
  root.run_ok(kLaterLogin);
  root.open();
  EXPECT_EQ(root.carol_row().at(7), "5");
  EXPECT_FALSE(root.signs_in("carol", kCarolPass));
}

// The first login of a root without users.json, refused after the rename:
// the new file is taken away again, and the server stays without credentials.
TEST(SecurityWriteFailure, TheFirstLoginOfAnEmptyRootLeavesNoFile) {
  test_util::TempDir dir;
  auto engine =
      ServerEngine::open_root(dir.path(), "main", 1433, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(engine.ok()) << engine.error();
  std::string current = "main";
  {
    Injected failing(Inject::kSyncAfterRename, dir.path(), "users.json");
    auto refused =
        execute_wire_query("CREATE LOGIN bob WITH PASSWORD = 'Bob#Password12'", **engine, current);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "login catalog rename: Input/output error");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "users.json"));
  LoginAuthority auth(dir.path(), (*engine)->logins, std::nullopt, std::nullopt);
  EXPECT_TRUE(auth.login_rows().empty());
  EXPECT_TRUE(auth.auth_is_disabled());
}

}  // namespace
}  // namespace marlix::server
