// The engine's start and its database registry: opening, creating and
// dropping databases (in use, in any letter case, non-database entries under
// the root), the listing of names, and concurrent first opens.
#include "server/engine/server_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "server/base/database_name.h"
#include "server/security/password.h"
#include "server/security/users_json.h"
#include "server/test_util.h"
#include "sql/parser.h"

namespace marlix::server {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class EngineTest : public ::testing::Test {
 protected:
  // Tests run with MARLIXSQL_TDS_TLS set to "off", so the engine is expected to start with no TLS
  // setup (tls_config null); TearDown removes the variable so it does not leak into later tests in
  // the same process.
  void SetUp() override { ::setenv("MARLIXSQL_TDS_TLS", "off", 1); }
  void TearDown() override { ::unsetenv("MARLIXSQL_TDS_TLS"); }

  // Opens an engine on the fixture's root with port 1433, the given bootstrap credentials and
  // default database. On failure it records the error and returns null, so callers ASSERT_TRUE on
  // the pointer before using it.
  std::shared_ptr<ServerEngine> open(std::optional<TdsCredentials> creds = std::nullopt,
                                     const std::string& default_db = "Main") {
    auto e = ServerEngine::open_root(root(), default_db, 1433, std::nullopt, std::nullopt,
                                     std::move(creds));
    EXPECT_TRUE(e.ok()) << e.error();
    return e.ok() ? *e : nullptr;
  }
  // A nested path that does not exist yet, so open_root has to create every missing level of it.
  fs::path root() const { return dir_.path() / "data" / "root"; }

  TempDir dir_;
};

// Takes a read guard on the registry. Keys are lower-case names, which is why callers pass "main"
// for a database created as "Main".
bool registered(ServerEngine& e, const std::string& lower) {
  auto map = e.databases.read();
  return (*map)->count(lower) > 0;
}

TEST_F(EngineTest, OpenRootCreatesRootAndDefaultDatabaseWithoutLogins) {
  auto e = open();
  ASSERT_TRUE(e);
  EXPECT_TRUE(fs::is_directory(root() / "Main"));
  EXPECT_TRUE(fs::exists(root() / "Main" / "marlix.wal"));
  EXPECT_TRUE(fs::exists(root() / "Main" / "marlix.db"));
  EXPECT_TRUE(registered(*e, "main"));
  // Returns the pointer from open(), which is null if the open failed.
  EXPECT_FALSE(fs::exists(root() / "users.json"));  // no credentials, no file
  EXPECT_TRUE((*e->logins.read())->empty());
  EXPECT_EQ(e->tls_config, nullptr);
  EXPECT_EQ(e->tds_port, 1433);
  EXPECT_EQ(e->default_database, "Main");
}

// The first start with credentials writes users.json holding one security_admin login, with
// owner-only permissions (0600).
TEST_F(EngineTest, BootstrapLoginIsAddedOnceAndFileRewritten) {
  auto e = open(TdsCredentials{"Admin", "first-pass"});
  ASSERT_TRUE(e);
  auto first = decode_users_json(read_file((root() / "users.json").string()));
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].role, "security_admin");
  EXPECT_TRUE(password_matches((*first)[0].password_hash, "first-pass"));
  struct stat st;
  ASSERT_EQ(::stat((root() / "users.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Releases the first engine before a second one is opened over the same root.
  e.reset();

  // A later start with another password keeps the stored login and rewrites the file.
  auto stored = *first;
  // The changed role lets the test tell the stored login apart from a freshly bootstrapped one.
  stored[0].role = "developer";
  // The padding makes the file differ from its canonical encoding, so the comparison at the end
  // shows the file was rewritten.
  write_file((root() / "users.json").string(), "  " + encode_users_json(stored) + "\n");
  // Same user name in another case and another password: the stored login is expected to win, and
  // no second login is added.
  auto again = open(TdsCredentials{"ADMIN", "second-pass"});
  ASSERT_TRUE(again);
  auto second = decode_users_json(read_file((root() / "users.json").string()));
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0], stored[0]);
  EXPECT_EQ(read_file((root() / "users.json").string()), encode_users_json(stored));
}

TEST_F(EngineTest, OpenRootFailures) {
  fs::create_directories(root());
  write_file((root() / "users.json").string(), "[{\"username\":\"a\"}]");
  auto bad = ServerEngine::open_root(root(), "db", 1433, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad.ok());
  // rfind with a start position of 0 is a starts-with check on the error text.
  EXPECT_EQ(bad.error().rfind("login catalog deserialize: ", 0), 0u) << bad.error();

  // "plain" is a regular file, so no directory can be created beneath it.
  write_file(dir_.file("plain"), "x");
  auto no_root = ServerEngine::open_root(dir_.path() / "plain" / "r", "db", 1, std::nullopt,
                                         std::nullopt, std::nullopt);
  ASSERT_FALSE(no_root.ok());
  EXPECT_EQ(no_root.error().rfind("failed to create database root: ", 0), 0u) << no_root.error();

  // A fresh directory, so only the default name ".." can make this open fail.
  TempDir other;
  auto bad_name =
      ServerEngine::open_root(other.path(), "..", 1, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error(), "invalid database name '..'");
}

TEST_F(EngineTest, TlsIsSetUpAtStart) {
  ::unsetenv("MARLIXSQL_TDS_TLS");
  auto e = open();
  ASSERT_TRUE(e);
  EXPECT_NE(e->tls_config, nullptr);
}

// The cases show the rules. Surrounding spaces are allowed. Names that are blank, or are "." or
// ".." (even padded), are refused. Path separators, NUL, tab, other listed control bytes and an
// all-whitespace non-ASCII name are also refused. Non-ASCII letters pass.
TEST(DatabaseName, Rules) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"shop", true},
      {" shop ", true},
      {"a.b", true},
      {".hidden", true},
      {"...", true},
      {"", false},
      {"   ", false},
      {".", false},
      {"..", false},
      {" .. ", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},
      {"\u3000", false},
      {"日本", true},
  };
  for (const auto& c : cases) {
    Status s = validate_database_name(c.name);
    EXPECT_EQ(s.ok(), c.valid) << "[" << c.name << "]";
    if (!s.ok()) {
      // Each refusal quotes the name exactly as given, padding included.
      EXPECT_EQ(s.error(), "invalid database name '" + c.name + "'");
    }
  }
}

// A lookup of a missing database fails without creating its directory. Creation then treats names
// without regard to case.
TEST_F(EngineTest, OpenLookupAndCreate) {
  auto e = open();
  ASSERT_TRUE(e);
  auto missing = e->get_database("Shop");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "database 'Shop' does not exist");
  EXPECT_FALSE(fs::exists(root() / "Shop"));

  ASSERT_TRUE(e->create_database("Shop", false).ok());
  auto again = e->create_database("SHOP", false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "database 'SHOP' already exists");
  // With the second argument true, a database that already exists under another case is accepted
  // and left alone.
  EXPECT_TRUE(e->create_database("shop", true).ok());

  auto a = e->get_database("shop");
  auto b = e->get_database("SHOP");
  ASSERT_TRUE(a.ok() && b.ok());
  // Both spellings resolve to the same shared state. The state keeps the casing used at creation
  // for its name and directory.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ((*a)->name, "Shop");
  EXPECT_EQ((*a)->dir, root() / "Shop");
  EXPECT_EQ((*a)->catalog_path, root() / "Shop" / "catalog.json");
  EXPECT_EQ((*a)->tds_port, 1433);

  // A name with spaces keeps them in its directory.
  ASSERT_TRUE(e->create_database(" spaced ", false).ok());
  EXPECT_TRUE(fs::is_directory(root() / " spaced "));
  // An invalid name is refused with the same message by get, create and drop, whatever their flag.
  for (const char* bad : {"   ", "a/b", "..", "x\\y"}) {
    EXPECT_EQ(e->get_database(bad).error(), "invalid database name '" + std::string(bad) + "'");
    EXPECT_EQ(e->create_database(bad, true).error(),
              "invalid database name '" + std::string(bad) + "'");
    EXPECT_EQ(e->drop_database(bad, true).error(),
              "invalid database name '" + std::string(bad) + "'");
  }
}

// A bare directory on disk counts as an existing database under any case of its name.
TEST_F(EngineTest, DirectoriesOnDiskMatchWithoutRegardToCase) {
  auto e = open();
  ASSERT_TRUE(e);
  // A directory kept by another program, without database files.
  fs::create_directories(root() / "legacy");
  auto upper = e->create_database("LEGACY", false);
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error(), "database 'LEGACY' already exists");
  // Opening it uses the existing directory and writes the log file there, instead of making a new
  // directory in the requested case.
  auto opened = e->get_database("Legacy");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ((*opened)->dir, root() / "legacy");
  EXPECT_TRUE(fs::exists(root() / "legacy" / "marlix.wal"));
  EXPECT_FALSE(fs::exists(root() / "Legacy"));
}

TEST_F(EngineTest, DropRules) {
  auto e = open();
  ASSERT_TRUE(e);
  // The default database cannot be dropped in any letter case, even with the if-exists flag.
  for (const char* name : {"Main", "MAIN", "main"})
    EXPECT_EQ(e->drop_database(name, true).error(),
              "cannot drop default database '" + std::string(name) + "'");
  EXPECT_EQ(e->drop_database("never", false).error(), "database 'never' does not exist");
  EXPECT_TRUE(e->drop_database("never", true).ok());

  ASSERT_TRUE(e->create_database("Shop", false).ok());
  {
    // Holding the shared state stands for a running statement. The drop is refused, and both the
    // registration and the directory stay.
    auto held = e->get_database("shop");  // another session's running statement
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(e->drop_database("SHOP", false).error(), "database 'SHOP' is currently in use");
    EXPECT_TRUE(registered(*e, "shop"));
    EXPECT_TRUE(fs::is_directory(root() / "Shop"));
  }
  // The held reference was released at the end of the block above, so the same drop now succeeds
  // and removes both the registration and the directory.
  ASSERT_TRUE(e->drop_database("SHOP", false).ok());
  EXPECT_FALSE(registered(*e, "shop"));
  EXPECT_FALSE(fs::exists(root() / "Shop"));
  EXPECT_EQ(e->get_database("Shop").error(), "database 'Shop' does not exist");

  // A directory that was never opened is dropped from disk.
  fs::create_directories(root() / "cold" / "sub");
  ASSERT_TRUE(e->drop_database("COLD", false).ok());
  EXPECT_FALSE(fs::exists(root() / "cold"));
}

// The login file, a symlink to a directory outside the root and a plain file are never treated as
// databases. A drop reports them missing, or succeeds silently when the if-exists flag is set, and
// leaves them untouched.
TEST_F(EngineTest, DropNeverRemovesWhatIsNotADatabaseDirectory) {
  auto e = open(TdsCredentials{"sa", "pw"});
  ASSERT_TRUE(e);
  std::string users = read_file((root() / "users.json").string());
  fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside / "keep");
  fs::create_directory_symlink(outside, root() / "linked");
  write_file((root() / "plain").string(), "data");
  struct Case {
    const char* name;
    bool if_exists;
    std::string error;
  } cases[] = {
      {"users.json", false, "database 'users.json' does not exist"},
      {"USERS.JSON", true, ""},
      {"linked", false, "database 'linked' does not exist"},
      {"plain", true, ""},
  };
  for (const auto& c : cases) {
    Status s = e->drop_database(c.name, c.if_exists);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error) << c.name;
  }
  EXPECT_EQ(read_file((root() / "users.json").string()), users);
  EXPECT_TRUE(fs::is_directory(outside / "keep"));
  EXPECT_TRUE(fs::is_symlink(root() / "linked"));
  EXPECT_EQ(read_file((root() / "plain").string()), "data");
}

// The listing keeps only directories with acceptable names, plus the default. The file, the
// symlink and the directory with an invalid byte are left out, and "SHOP"/"shop" collapse into one
// entry.
TEST_F(EngineTest, DatabaseNames) {
  auto e = open(std::nullopt, "Main");
  ASSERT_TRUE(e);
  for (const char* d : {"b", "A", "a_x", ".hidden", "Ärger", "SHOP", "shop", "main2"})
    fs::create_directories(root() / d);
  write_file((root() / "file.txt").string(), "");
  fs::create_directory_symlink(root() / "b", root() / "link_to_b");
  fs::create_directories(root() / std::string("bad\xff"));
  // Of "SHOP" and "shop" the one listed first by the directory stays.
  auto names = e->database_names();
  ASSERT_EQ(names.size(), 8u);
  EXPECT_TRUE(names[6] == "SHOP" || names[6] == "shop") << names[6];
  names[6] = "shop";
  // The expected order ignores ASCII case and places the non-ASCII name last.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A", "a_x", "b", "Main", "main2", "shop",
                                             "Ärger"}));

  // Missing root: just the default name.
  auto gone = ServerEngine::open_root(dir_.path() / "r2", "Zed", 1, std::nullopt, std::nullopt,
                                      std::nullopt);
  ASSERT_TRUE(gone.ok());
  fs::remove_all(dir_.path() / "r2");
  EXPECT_EQ((*gone)->database_names(), std::vector<std::string>{"Zed"});
}

// Eight threads, with odd ones asking for "ONE" and even ones for "two". i % 4 < 2 splits them
// between get_database and open_or_create_database, so each name is reached through both calls at
// once.
TEST_F(EngineTest, ConcurrentFirstOpensShareOneState) {
  auto e = open();
  ASSERT_TRUE(e);
  for (const char* d : {"one", "two"}) fs::create_directories(root() / d);
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<DatabaseState>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const char* name = i % 2 ? "ONE" : "two";
      auto r = i % 4 < 2 ? e->get_database(name) : e->open_or_create_database(name);
      if (r.ok()) got[i] = *r;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(got[i], nullptr) << i;
    // Each thread must get the same state object as thread 0 or 1 of its parity: one state per
    // database, however many first opens race.
    EXPECT_EQ(got[i], got[i % 2]) << i;
  }
  EXPECT_NE(got[0], got[1]);
}

// A catalog that cannot be read fails the open. The database is not registered, and the bad file
// is left exactly as it was.
TEST_F(EngineTest, UnreadableCatalogFailsTheOpen) {
  auto e = open();
  ASSERT_TRUE(e);
  fs::create_directories(root() / "broken");
  write_file((root() / "broken" / "catalog.json").string(), "{ not a catalog");
  auto r = e->get_database("broken");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("catalog"), std::string::npos) << r.error();
  EXPECT_FALSE(registered(*e, "broken"));
  EXPECT_EQ(read_file((root() / "broken" / "catalog.json").string()), "{ not a catalog");
}

TEST_F(EngineTest, PoisonedRegistryLockIsReported) {
  auto e = open();
  ASSERT_TRUE(e);
  // Holding the write guard while an exception unwinds poisons the registry lock. After that, get,
  // create and drop each report it instead of reaching the map.
  try {
    auto map = e->databases.write();
    throw std::runtime_error("failed mid-change");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(e->get_database("Main").error(), "database registry lock poisoned");
  EXPECT_EQ(e->create_database("new", false).error(), "database registry lock poisoned");
  EXPECT_EQ(e->drop_database("new", true).error(), "database registry lock poisoned");
}

// catalog_has_recoverable_file is true when any one of the three files exists, even empty. Each
// file is removed before the next is written, so only one exists at a time.
TEST(CatalogFileCopies, AnyOfTheThreeCounts) {
  TempDir dir;
  fs::path cat = dir.path() / "catalog.json";
  EXPECT_FALSE(catalog_has_recoverable_file(cat));
  for (const char* name : {"catalog.json", "catalog.json.tmp", "catalog.json.bak"}) {
    write_file(dir.file(name), "");
    EXPECT_TRUE(catalog_has_recoverable_file(cat)) << name;
    fs::remove(dir.file(name));
  }
}

}  // namespace
}  // namespace marlix::server

namespace marlix::server {
namespace {

// Index pages are never logged: after a crash that lost them, the reopened
// database must answer through indexes rebuilt from its recovered rows.
TEST_F(EngineTest, ReopenAfterLostIndexPagesRebuildsIndexes) {
  {
    auto e = open();
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->create_database("Shop", false).ok());
    auto db = e->get_database("Shop");
    ASSERT_TRUE(db.ok()) << db.error();
    auto stmts = sql::parse_batch(
        "CREATE TABLE t (id INT, v TEXT); CREATE INDEX ix ON t (id);"
        "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    ASSERT_TRUE(stmts.ok()) << stmts.error();
    // Each statement runs in its own transaction and is committed before the next one begins.
    for (auto& s : *stmts) {
      auto h = (*db)->txn_manager->begin();
      ASSERT_TRUE(h.ok());
      auto r = (*db)->executor().execute(s, *h);
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_TRUE((*db)->txn_manager->commit(h->txn_id, h->last_lsn).ok());
    }
    // Simulate the lost index pages: zero the page file beyond what the
    // log can rebuild.
    (void)(*db)->pool->flush_all();
    const auto schema = (*db)->catalog->get_table("t");
    ASSERT_TRUE(schema.has_value());
    ASSERT_EQ(schema->indexes.size(), 1u);
    const fs::path data = root() / "Shop" / "marlix.db";
    std::string bytes = read_file(data);
    // The test assumes 8192-byte pages. For example, root page 3 covers bytes 24576 through 32767.
    const size_t at = size_t{schema->indexes[0].root_page_id} * 8192;
    ASSERT_LE(at + 8192, bytes.size());
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + 8192), '\0');
    // Clears the registry and drops the last reference, so no open state holds the database while
    // its page file is replaced.
    e->databases.write().value()->clear();
    db->reset();
    write_file(data, bytes);
  }
  // A second engine over the same root stands in for the start after the crash.
  auto e = open();
  ASSERT_TRUE(e);
  auto db = e->get_database("Shop");
  ASSERT_TRUE(db.ok()) << db.error();
  auto q = sql::parse_batch("SELECT v FROM t WHERE id = 2");
  ASSERT_TRUE(q.ok());
  auto h = (*db)->txn_manager->begin();
  ASSERT_TRUE(h.ok());
  // An equality lookup on the indexed column. The test expects it to answer from the recovered
  // rows ("b" for id 2), even though the index root page was zeroed.
  auto r = (*db)->executor().execute((*q)[0], *h);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0][0].to_string(), "b");
}

}  // namespace
}  // namespace marlix::server
