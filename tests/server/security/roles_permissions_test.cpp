// Database roles and object permissions: the files' exact form, the change
// operations with their normalisation and refusals, damaged files, security
// events and concurrent changes.
#include "server/security/roles_permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "server/test_util.h"

namespace marlix::server {
namespace {

using testing::TempDir;

TEST(DatabaseRoles, SetNormalisesReplacesAndSorts) {
  TempDir dir;
  // A padded, upper-case, dashed role name is still accepted here, so the role text is normalised
  // before it is checked against the three supported roles.
  ASSERT_TRUE(set_database_role(dir.path(), "sales", "bob", " DB-Owner ").ok());
  ASSERT_TRUE(set_database_role(dir.path(), "Alpha", "zed", "db_datawriter").ok());
  // Database and login match the first record without regard to case, so this call replaces that
  // record rather than adding one, and the record then carries this call's spelling, SALES and
  // BOB.
  ASSERT_TRUE(set_database_role(dir.path(), "SALES", "BOB", "db_datareader").ok());  // replaces
  // The file holds only the two surviving records, sorted by database ("Alpha" before "SALES"),
  // with two-space indentation and no final newline.
  EXPECT_EQ(testing::read_file(dir.file("database_roles.json")),
            "[\n  {\n    \"database\": \"Alpha\",\n    \"username\": \"zed\",\n    \"role\": "
            "\"db_datawriter\"\n"
            "  },\n  {\n    \"database\": \"SALES\",\n    \"username\": \"BOB\",\n    \"role\": "
            "\"db_datareader\"\n  }\n]");
  auto rows = database_role_rows(dir.path());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_EQ(*database_role(dir.path(), "sales", "Bob"), "db_datareader");
  EXPECT_EQ(*database_role(dir.path(), "alpha", "ZED"), "db_datawriter");
  // A login with no record in a database gets db_datareader there.
  EXPECT_EQ(*database_role(dir.path(), "other", "zed"), "db_datareader");
  // The login sa, in any case, is db_owner in every database, with no record needed.
  EXPECT_EQ(*database_role(dir.path(), "alpha", "Sa"), "db_owner");
  // Each change is logged as a tab-separated event line that names the database and login as that
  // call spelled them, so the replaced change keeps its own line.
  auto log = testing::read_file(dir.file("security-audit.log"));
  EXPECT_NE(log.find("\tdatabase_role_changed\tsales:bob\n"), std::string::npos);
  EXPECT_NE(log.find("\tdatabase_role_changed\tSALES:BOB\n"), std::string::npos);
  // The role file is created readable and writable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("database_roles.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A record's login name finds the login as sign-in does, by its Unicode
// lower-case form: a record written with another case of an accented letter,
// or with the Kelvin sign for k, is the same login's.
TEST(SecurityRecords, LoginNamesCompareAsSignInFindsThem) {
  TempDir dir;
  ASSERT_TRUE(set_database_role(dir.path(), "main", "\u00E9mile", "db_owner").ok());
  ASSERT_TRUE(set_database_role(dir.path(), "main", "\u212Aate", "db_datawriter").ok());
  // É and é fold to the same lower-case form, and so do the Kelvin sign and k, so both lookups
  // find the records written with the other spelling.
  EXPECT_EQ(*database_role(dir.path(), "main", "\u00C9MILE"), "db_owner");
  EXPECT_EQ(*database_role(dir.path(), "main", "kate"), "db_datawriter");
  // A change for the same login replaces its record whatever the spelling.
  ASSERT_TRUE(set_database_role(dir.path(), "main", "\u00C9mile", "db_datareader").ok());
  // Still two rows: the É spelling replaced the é record.
  EXPECT_EQ(database_role_rows(dir.path())->size(), 2u);
  EXPECT_EQ(*database_role(dir.path(), "main", "\u00E9mile"), "db_datareader");

  ASSERT_TRUE(set_object_permission(dir.path(), "GRANT", "INSERT", "t", "\u212Aate", "main").ok());
  ASSERT_TRUE(set_object_permission(dir.path(), "DENY", "INSERT", "t", "KATE", "main").ok());
  // The DENY for KATE replaced the GRANT written with the Kelvin sign, and the surviving row keeps
  // the later spelling; rows list database, login, object, permission and state.
  auto rows = object_permission_rows(dir.path());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows,
            (std::vector<std::vector<std::string>>{{"main", "KATE", "t", "INSERT", "DENY"}}));
}

TEST(DatabaseRoles, Refusals) {
  TempDir dir;
  struct Case {
    const char* database;
    const char* login;
    const char* role;
    const char* error;
  } cases[] = {
      {"sales", "bob", "owner",
       "unsupported database role 'owner'; expected db_owner, db_datareader, or db_datawriter"},
      {" ", "bob", "db_owner", "invalid database name ' '"},
      {"..", "bob", "db_owner", "invalid database name '..'"},
      {"a/b", "bob", "db_owner", "invalid database name 'a/b'"},
      {"sales", "b/ob", "db_owner", "invalid login name 'b/ob'"},
      {"sales", "  ", "db_owner", "invalid login name '  '"},
  };
  for (const auto& c : cases) {
    auto st = set_database_role(dir.path(), c.database, c.login, c.role);
    ASSERT_FALSE(st.ok()) << c.role;
    EXPECT_EQ(st.error(), c.error);
  }
  // A refused change writes neither the role file nor an audit line, so every check runs before
  // anything is stored.
  EXPECT_FALSE(std::filesystem::exists(dir.file("database_roles.json")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("security-audit.log")));
}

TEST(ObjectPermissions, GrantDenyRevokeAndTheFileForm) {
  TempDir dir;
  ASSERT_TRUE(
      set_object_permission(dir.path(), "grant", " select ", "orders", "bob", "sales").ok());
  ASSERT_TRUE(
      set_object_permission(dir.path(), "DENY", "insert", "archive:Orders", "bob", "sales").ok());
  ASSERT_TRUE(set_object_permission(dir.path(), "deny", "SELECT", "ORDERS", "BOB", "SALES")
                  .ok());  // replaces
  // The SELECT record was replaced by the third call, which matched it without regard to case, so
  // two records remain, sorted by database.
  auto records = load_object_permissions(dir.path());
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(*records,
            (std::vector<ObjectPermissionRecord>{{"archive", "bob", "Orders", "INSERT", "DENY"},
                                                 {"SALES", "BOB", "ORDERS", "SELECT", "DENY"}}));
  EXPECT_EQ(testing::read_file(dir.file("object_permissions.json")),
            "[\n  {\n    \"database\": \"archive\",\n    \"username\": \"bob\",\n    "
            "\"object_name\": \"Orders\",\n"
            "    \"permission\": \"INSERT\",\n    \"state\": \"DENY\"\n  },\n  {\n    "
            "\"database\": \"SALES\",\n"
            "    \"username\": \"BOB\",\n    \"object_name\": \"ORDERS\",\n    \"permission\": "
            "\"SELECT\",\n"
            "    \"state\": \"DENY\"\n  }\n]");

  // REVOKE removes the matching record. Revoking a permission that was never set still succeeds
  // and is logged, as the UPDATE line below shows.
  ASSERT_TRUE(set_object_permission(dir.path(), "REVOKE", "select", "orders", "bob", "sales").ok());
  ASSERT_TRUE(set_object_permission(dir.path(), "revoke", "update", "never", "bob", "sales").ok());
  auto rows = object_permission_rows(dir.path());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(
      *rows,
      (std::vector<std::vector<std::string>>{{"archive", "bob", "Orders", "INSERT", "DENY"}}));
  // Log lines keep each call's spelling of database, login and object, but carry the permission
  // and state upper-cased, e.g. "grant" becomes GRANT.
  auto log = testing::read_file(dir.file("security-audit.log"));
  EXPECT_NE(log.find("\tobject_permission_changed\tsales:bob:orders:SELECT:GRANT\n"),
            std::string::npos);
  EXPECT_NE(log.find("\tobject_permission_changed\tarchive:bob:Orders:INSERT:DENY\n"),
            std::string::npos);
  EXPECT_NE(log.find("\tobject_permission_changed\tsales:bob:never:UPDATE:REVOKE\n"),
            std::string::npos);
}

TEST(ObjectPermissions, Refusals) {
  TempDir dir;
  // One byte over the 256-byte object-name limit. The message then quotes the first 100 bytes
  // followed by "...".
  std::string long_name(257, 'x');
  struct Case {
    std::string state, permission, object, login;
    std::string error;
  } cases[] = {
      {"GRANT", "EXECUTE", "t", "bob",
       "unsupported object permission 'EXECUTE'; expected SELECT, INSERT, UPDATE, DELETE, or "
       "ALTER"},
      {"ALLOW", "SELECT", "t", "bob",
       "unsupported permission state 'ALLOW'; expected GRANT, DENY, or REVOKE"},
      {"GRANT", "SELECT", " ", "bob", "invalid object name ' '"},
      {"GRANT", "SELECT", "a/b", "bob", "invalid object name 'a/b'"},
      // A message quotes the first 100 bytes of a long name.
      {"GRANT", "SELECT", long_name, "bob",
       "invalid object name '" + long_name.substr(0, 100) + "...'"},
      {"GRANT", "SELECT", ":t", "bob", "invalid database name ''"},
      {"GRANT", "SELECT", "t", "", "invalid login name ''"},
  };
  for (const auto& c : cases) {
    auto st = set_object_permission(dir.path(), c.state, c.permission, c.object, c.login, "sales");
    ASSERT_FALSE(st.ok()) << c.error;
    EXPECT_EQ(st.error(), c.error);
  }
  // 256 bytes is the longest object name accepted.
  EXPECT_TRUE(
      set_object_permission(dir.path(), "GRANT", "SELECT", std::string(256, 'y'), "bob", "s").ok());
}

TEST(SecurityFiles, DamagedFileIsAnErrorAndIsKept) {
  TempDir dir;
  struct Case {
    const char* bytes;
  } cases[] = {
      {"{}"},
      {"[{\"database\": \"s\", \"username\": \"b\"}]"},
      {"[{\"database\": \"s\", \"username\": \"b\", \"role\": 1}]"},
      {"[{\"database\": \"s\", \"username\": \"b\", \"role\": \"db_owner\", \"role\": "
       "\"db_owner\"}]"},
      {"[ oops"},
  };
  for (const auto& c : cases) {
    testing::write_file(dir.file("database_roles.json"), c.bytes);
    auto loaded = load_database_roles(dir.path());
    ASSERT_FALSE(loaded.ok()) << c.bytes;
    // A damaged file fails loading with a prefixed error. Lookups and changes fail too, and the
    // file's bytes are left exactly as they were, so no change ever overwrites a file that did not
    // parse.
    EXPECT_TRUE(loaded.error().starts_with("database role catalog deserialize: "))
        << loaded.error();
    EXPECT_FALSE(database_role(dir.path(), "s", "b").ok());
    EXPECT_FALSE(set_database_role(dir.path(), "s", "b", "db_owner").ok());
    EXPECT_EQ(testing::read_file(dir.file("database_roles.json")), c.bytes);
  }
  // An array element that is not an object is just as fatal for the permission file.
  testing::write_file(dir.file("object_permissions.json"), "[1]");
  auto st = set_object_permission(dir.path(), "GRANT", "SELECT", "t", "bob", "s");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("object permission catalog deserialize: "));
  EXPECT_EQ(testing::read_file(dir.file("object_permissions.json")), "[1]");

  // Unknown keys are ignored; an empty array is fine.
  testing::write_file(
      dir.file("database_roles.json"),
      "[{\"note\": [1, {}], \"database\": \"s\", \"username\": \"b\", \"role\": \"custom\"}]");
  // Roles are checked only when set, so a stored role outside the supported three, here "custom",
  // is returned as stored. The unknown "note" key, even with nested values, is skipped.
  EXPECT_EQ(*database_role(dir.path(), "S", "B"), "custom");
  testing::write_file(dir.file("object_permissions.json"), "[]");
  EXPECT_TRUE(load_object_permissions(dir.path())->empty());
}

TEST(SecurityFiles, ConcurrentChangesAreAllKept) {
  TempDir dir;
  // 4 threads × 12 distinct logins = 48 changes to each file. Losing any interleaved
  // read-modify-write would show up as a shorter count.
  constexpr int kThreads = 4, kEach = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string login = "u" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(set_object_permission(dir.path(), "GRANT", "SELECT", "t", login, "db").ok());
        EXPECT_TRUE(set_database_role(dir.path(), "db", login, "db_owner").ok());
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_object_permissions(dir.path())->size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(load_database_roles(dir.path())->size(), static_cast<size_t>(kThreads * kEach));
  // After all the writes, no file whose path contains ".tmp" is left in the directory.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace marlix::server
