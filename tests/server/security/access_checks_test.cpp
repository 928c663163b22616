// Access checks of requests: who may manage logins, databases and security,
// the read_only rule, and database roles with object permissions; on the
// text of a request and on each statement where it runs.
#include "server/security/access_checks.h"

#include <gtest/gtest.h>

#include "server/security/roles_permissions.h"
#include "server/security/security_command.h"
#include "server/security/statement_rights.h"
#include "server/test_util.h"
#include "sql/parser.h"

namespace marlix::server {
namespace {

using sql::Statement;
using testing::TempDir;

// Parses the text and flattens `statement_accesses` of each top-level statement in batch order. A
// parse failure records a failure and returns an empty list, so that case's comparison fails as
// well. EXPECT is used instead of ASSERT because gtest's ASSERT macros can only return from a void
// function.
std::vector<ObjectAccess> accesses_of(const std::string& sql) {
  auto batch = sql::parse_batch(sql);
  EXPECT_TRUE(batch.ok()) << sql << ": "
                          << (batch.ok() ? std::string() : std::string(batch.error()));
  std::vector<ObjectAccess> out;
  if (batch.ok())
    for (const auto& st : *batch)
      for (auto& a : statement_accesses(st)) out.push_back(std::move(a));
  return out;
}

// The cases fix the rules. Names from a CTE are listed alongside its sources. Only the target of
// INSERT ... SELECT and UPDATE ... WHERE EXISTS is listed, not the subquery's tables. Every DDL
// form maps to ALTER on its table. Bracketed parts are joined with a dot. MERGE gives one entry
// per action, in clause order.
TEST(StatementAccesses, ByStatementKind) {
  using V = std::vector<ObjectAccess>;
  struct Case {
    const char* sql;
    V want;
  } cases[] = {
      {"SELECT * FROM a JOIN dbo.b ON 1 = 1 LEFT JOIN c ON 1 = 1",
       {{"a", "SELECT"}, {"dbo.b", "SELECT"}, {"c", "SELECT"}}},
      {"WITH x AS (SELECT * FROM base) SELECT * FROM x UNION SELECT * FROM other",
       {{"x", "SELECT"}, {"base", "SELECT"}, {"other", "SELECT"}}},
      {"SELECT 1", {}},
      {"INSERT INTO t SELECT * FROM secret", {{"t", "INSERT"}}},
      {"UPDATE t SET a = 1 WHERE EXISTS (SELECT 1 FROM s)", {{"t", "UPDATE"}}},
      {"DELETE FROM [sales].[t]", {{"sales.t", "DELETE"}}},
      {"CREATE TABLE n (a INT)", {{"n", "ALTER"}}},
      {"DROP TABLE n", {{"n", "ALTER"}}},
      {"CREATE INDEX i ON n (a)", {{"n", "ALTER"}}},
      {"DROP INDEX i ON n", {{"n", "ALTER"}}},
      {"ALTER TABLE n ADD b INT", {{"n", "ALTER"}}},
      {"TRUNCATE TABLE n", {{"n", "ALTER"}}},
      {"IF 1 = 1 INSERT INTO a VALUES (1) ELSE DELETE FROM b", {{"a", "INSERT"}, {"b", "DELETE"}}},
      {"BEGIN SELECT * FROM a; UPDATE b SET x = 1 END", {{"a", "SELECT"}, {"b", "UPDATE"}}},
      {"MERGE INTO t USING s ON t.a = s.a WHEN MATCHED THEN UPDATE SET b = 1 "
       "WHEN NOT MATCHED THEN INSERT (a) VALUES (1)",
       {{"t", "UPDATE"}, {"t", "INSERT"}}},
      {"MERGE t USING s ON t.a = s.a WHEN MATCHED THEN DELETE", {{"t", "DELETE"}}},
      {"DECLARE @x INT; SET @x = 1; PRINT @x; USE db; BEGIN TRANSACTION; COMMIT", {}},
  };
  // The whole vector is compared, so order and repeats count: the first MERGE must yield UPDATE
  // then INSERT on t.
  for (const auto& c : cases) EXPECT_EQ(accesses_of(c.sql), c.want) << c.sql;
}

// IF and BEGIN blocks are read-only only when every statement inside them is. DECLARE, PRINT and
// BEGIN TRANSACTION are not read-only. DROP DATABASE counts as database management even when
// nested two IFs deep.
TEST(StatementPredicates, ReadOnlyAndDatabaseManagement) {
  struct Case {
    const char* sql;
    bool read_only;
    bool database_management;
  } cases[] = {
      {"SELECT * FROM t", true, false},
      {"USE db", true, false},
      {"IF 1 = 1 SELECT 1 ELSE SELECT 2", true, false},
      {"BEGIN SELECT 1 END", true, false},
      {"IF 1 = 1 BEGIN SELECT 1; INSERT INTO t VALUES (1) END", false, false},
      {"DECLARE @x INT", false, false},
      {"PRINT 'x'", false, false},
      {"BEGIN TRANSACTION", false, false},
      {"CREATE DATABASE d", false, true},
      {"DROP DATABASE d", false, true},
      {"IF 1 = 1 BEGIN IF 2 = 2 DROP DATABASE d; END", false, true},
  };
  for (const auto& c : cases) {
    auto batch = sql::parse_batch(c.sql);
    ASSERT_TRUE(batch.ok()) << c.sql << ": " << batch.error();
    // Each text must parse to exactly one statement, because only element 0 is judged; an IF with
    // a BEGIN block counts as one.
    ASSERT_EQ(batch->size(), 1u) << c.sql;
    EXPECT_EQ(is_read_only_statement((*batch)[0]), c.read_only) << c.sql;
    EXPECT_EQ(is_database_management_statement((*batch)[0]), c.database_management) << c.sql;
  }
}

// Logins: ada security_admin, dev developer (db_datareader), wes developer
// with db_datawriter, own developer with db_owner, ro read_only.
class AccessFixture : public ::testing::Test {
 protected:
  // Registers five logins through the registry's write handle, keyed by `login_key`. "Ada" is
  // stored capitalised, but the tests ask for "ada" and still expect security_admin.
  void SetUp() override {
    auto map = logins_.write();
    ASSERT_TRUE(map.ok());
    for (auto [name, role] : {std::pair{"Ada", "security_admin"},
                              {"dev", "developer"},
                              {"wes", "developer"},
                              {"own", "developer"},
                              {"ro", "read_only"}}) {
      LoginRecord r;
      r.username = name;
      r.password_hash = "x";
      r.role = role;
      (*map)->emplace(login_key(name), r);
    }
  }
  // Gives database roles in main only to wes (db_datawriter) and own (db_owner). It is called only
  // by tests that need them; dev keeps no database role here.
  void roles() {
    ASSERT_TRUE(set_database_role(dir_.path(), "main", "wes", "db_datawriter").ok());
    ASSERT_TRUE(set_database_role(dir_.path(), "main", "own", "db_owner").ok());
  }
  // "admintok" is the configured admin token and `admin` is the one presented. `as_login` false
  // means the request came in on the wire token alone, not as a signed-in login.
  RequestIdentity who(const std::string& user, bool as_login = true, std::string admin = "") {
    return identify_request(logins_, user, as_login, std::string("admintok"), admin);
  }
  // The checks of a request whose statements all run at the top level, each
  // USE succeeding: the text's, then each statement's where it runs.
  std::string check(const RequestIdentity& id, const std::string& sql,
                    const std::string& db = "main") {
    // Runs the text's checks first. A security command stops after them because it runs no SQL
    // statement. Otherwise each statement is judged in the database current at that point, and a
    // USE changes it only after its own check. For example, "USE other; UPDATE k ..." would judge
    // the UPDATE in other.
    if (auto st = check_wire_request(id, sql); !st.ok()) return st.error();
    if (parse_security_command(sql)) return "";  // not SQL: runs no statement
    auto batch = sql::parse_batch(sql);
    if (!batch.ok()) return batch.error();
    // Built once for the whole batch, as a request would be, so every statement sees the same role
    // and permission files.
    const StatementRights rights(dir_.path(), id);
    std::string database = db;
    for (const auto& s : *batch) {
      if (auto st = rights.check(s, database); !st.ok()) return st.error();
      if (const auto* use = s.get_if<sql::Statement::Use>()) database = use->database;
    }
    return "";
  }

  TempDir dir_;
  LoginRegistry logins_{"login registry lock poisoned"};
};

// "SA" counts as security_admin although it is not registered. An unknown login falls back to
// developer. A wire-token request takes no login's role whatever name it gives. The admin token
// grants privilege only on an exact, case-sensitive match: "admintoK" fails.
TEST_F(AccessFixture, IdentityAndPrivilege) {
  struct Case {
    RequestIdentity id;
    std::string role;
    bool privileged;
  } cases[] = {
      {who("ada"), "security_admin", true},
      {who("SA"), "security_admin", true},
      {who("dev"), "developer", false},
      {who("nobody"), "developer", false},
      {who("ro"), "read_only", false},
      {who("dev", true, "admintok"), "developer", true},
      {who("dev", true, "admintoK"), "developer", false},
      {who("sa", false), "developer", false},  // the wire token alone: no login's powers
      {who("ada", false), "developer", false},
      {who("ada", false, "admintok"), "developer", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id.login_role, c.role) << c.id.username;
    EXPECT_EQ(c.id.privileged, c.privileged) << c.id.username;
  }
  EXPECT_FALSE(identify_request(logins_, "dev", true, std::nullopt, "").privileged);
  // With no token configured, the trailing true argument makes the request privileged on its own.
  EXPECT_TRUE(identify_request(logins_, "dev", true, std::nullopt, "", true).privileged);
}

// Each row gives one identity's answers to the six request kinds. Privileged identities pass all
// six. dev may only read. wes may also write, own may also change tables, and none of the three
// may manage databases, logins or security. A token-only request may read, write and change
// tables, but its management refusals name what failed rather than a login.
TEST_F(AccessFixture, RequestKindsByIdentity) {
  roles();
  const std::string query = "SELECT * FROM t";
  const std::string write = "INSERT INTO t VALUES (1)";
  const std::string ddl = "CREATE TABLE u (a INT)";
  const std::string database = "CREATE DATABASE other";
  const std::string login = "CREATE LOGIN x WITH PASSWORD = 'Abcdefgh123!'";
  const std::string security = "GRANT SELECT ON t TO dev";
  // Each refusal ends naming who was refused.
  auto lm = [](const std::string& who) {
    return "login management requires sa or admin-token authorization; " + who;
  };
  auto dm = [](const std::string& who) {
    return "database management requires sa, security_admin, or admin-token authorization; " + who;
  };
  auto sm = [](const std::string& who) {
    return "security management requires sa, security_admin, or admin-token authorization; " + who;
  };
  auto user = [](const std::string& u) {
    return "authenticated user '" + u + "' is not authorized";
  };
  // Let in by the wire token alone: what failed, never that the login named
  // lacks the right.
  const std::string token = "a request let in by the wire token alone acts as no login";
  // Giving the name sa on the wire token alone is worded apart from the plain token case, because
  // no sign-in with sa's password took place.
  const std::string sa_token = "'sa' did not sign in with the password given, and " + token;
  auto ro = "permission denied; login 'ro' has read_only role";
  struct Case {
    RequestIdentity id;
    std::vector<std::string> want;  // query, write, ddl, database, login, security
  } cases[] = {
      {who("ada"), {"", "", "", "", "", ""}},
      {who("sa"), {"", "", "", "", "", ""}},
      {who("dev", true, "admintok"), {"", "", "", "", "", ""}},
      {who("dev"),
       {"", "permission denied; login 'dev' lacks INSERT on t",
        "permission denied; login 'dev' lacks ALTER on u", dm(user("dev")), lm(user("dev")),
        sm(user("dev"))}},
      {who("wes"),
       {"", "", "permission denied; login 'wes' lacks ALTER on u", dm(user("wes")), lm(user("wes")),
        sm(user("wes"))}},
      {who("own"), {"", "", "", dm(user("own")), lm(user("own")), sm(user("own"))}},
      {who("ro"), {"", ro, ro, dm(user("ro")), lm(user("ro")), sm(user("ro"))}},
      // The wire token alone: no login, no privilege.
      {who("", false), {"", "", "", dm(token), lm(token), sm(token)}},
      {who("sa", false), {"", "", "", dm(sa_token), lm(sa_token), sm(sa_token)}},
      {who("ada", false, "admintok"), {"", "", "", "", "", ""}},
  };
  // The pointers follow the same order as each case's `want`, so index k pairs each request kind
  // with its expected answer.
  const std::string* kinds[] = {&query, &write, &ddl, &database, &login, &security};
  for (const auto& c : cases)
    for (size_t k = 0; k < 6; ++k)
      EXPECT_EQ(check(c.id, *kinds[k]), c.want[k]) << c.id.username << ": " << *kinds[k];
}

// The rule works on the raw text. The ".tables" dot command passes. Unparseable text is refused,
// and so are DECLARE, PRINT and any EXEC, even one that only runs a SELECT. A developer login
// passes every text.
TEST_F(AccessFixture, ReadOnlyRule) {
  struct Case {
    const char* text;
    bool allowed;
  } cases[] = {
      {"SELECT * FROM t; USE main", true}, {"  .tables", true}, {"IF 1 = 1 SELECT 1", true},
      {"DECLARE @x INT", false},           {"PRINT 1", false},  {"SELECT FROM WHERE", false},
      {"EXEC ('SELECT 1')", false},
  };
  for (const auto& c : cases) {
    auto st = check_read_only_role("ro", "read_only", c.text);
    EXPECT_EQ(st.ok(), c.allowed) << c.text;
    EXPECT_TRUE(check_read_only_role("dev", "developer", c.text).ok());
  }
}

// The grants accumulate in one permissions file across the test, so each check depends on every
// row written before it.
TEST_F(AccessFixture, ObjectPermissionsOverRoles) {
  const auto dev = who("dev");
  auto grant = [&](const char* state, const char* perm, const char* object,
                   const char* login = "dev") {
    ASSERT_TRUE(set_object_permission(dir_.path(), state, perm, object, login, "main").ok());
  };
  EXPECT_EQ(check(dev, "INSERT INTO t VALUES (1)"),
            "permission denied; login 'dev' lacks INSERT on t");
  grant("GRANT", "INSERT", "t");
  EXPECT_EQ(check(dev, "INSERT INTO t VALUES (1)"), "");
  EXPECT_EQ(check(dev, "INSERT INTO T VALUES (1)"), "");  // object names ignore ASCII case
  // The object and login are written in upper case, yet the DENY still overrides the earlier GRANT
  // on t for dev.
  grant("DENY", "INSERT", "T", "DEV");  // DENY wins whatever its place in the file
  EXPECT_EQ(check(dev, "INSERT INTO t VALUES (1)"),
            "permission denied; login 'dev' lacks INSERT on t");
  // This DENY does not take away a SELECT that the login's role already allows: the check below
  // still passes.
  grant("DENY", "SELECT", "t");  // the role already allows SELECT
  EXPECT_EQ(check(dev, "SELECT * FROM t"), "");
  // ALTER on g covers UPDATE, DELETE, INSERT and DROP on g. "dbo.g" is a different name, so it is
  // not covered.
  grant("GRANT", "ALTER", "g");
  for (const char* sql :
       {"UPDATE g SET a = 1", "DELETE FROM g", "INSERT INTO g VALUES (1)", "DROP TABLE g"})
    EXPECT_EQ(check(dev, sql), "") << sql;
  EXPECT_EQ(check(dev, "DELETE FROM dbo.g"),
            "permission denied; login 'dev' lacks DELETE on dbo.g");
  // A DENY on ALTER blocks DELETE despite a GRANT on DELETE. The REVOKE below removes that DENY,
  // and DELETE passes again.
  grant("DENY", "ALTER", "h");
  grant("GRANT", "DELETE", "h");
  EXPECT_EQ(check(dev, "DELETE FROM h"), "permission denied; login 'dev' lacks DELETE on h");
  grant("REVOKE", "ALTER", "h");
  EXPECT_EQ(check(dev, "DELETE FROM h"), "");
  // Permissions of another database or login do not apply.
  ASSERT_TRUE(set_object_permission(dir_.path(), "GRANT", "UPDATE", "other:k", "dev", "main").ok());
  grant("GRANT", "UPDATE", "k", "wes");
  EXPECT_EQ(check(dev, "UPDATE k SET a = 1"), "permission denied; login 'dev' lacks UPDATE on k");
  EXPECT_EQ(check(dev, "UPDATE k SET a = 1", "OTHER"), "");
  // The first refused access of the batch ends it.
  EXPECT_EQ(check(dev, "SELECT * FROM t; UPDATE t SET a = 1; DELETE FROM t"),
            "permission denied; login 'dev' lacks UPDATE on t");
}

// The text's checks see every statement it shows, run or not: the branches
// of IF, blocks and the batches of EXEC literals.
TEST_F(AccessFixture, TextChecksSeeIntoBranchesBlocksAndLiterals) {
  // The expected refusals come from the library's own helpers, so these cases check which refusal
  // is given, not its wording.
  const auto dev = who("dev");
  const std::string lm = login_management_refusal(dev);
  const std::string dm = database_management_refusal(dev);
  const std::string sm = security_management_refusal(dev);
  struct Case {
    std::string sql;
    std::string want;
  } cases[] = {
      {"EXEC ('CREATE LOGIN z WITH PASSWORD = ''Abcdefgh123!''')", lm},
      {"EXEC ('EXEC (''DROP DATABASE main'')')", dm},
      {"EXEC ('GRANT INSERT ON t TO dev')", sm},
      {"IF 1 = 0 DROP LOGIN dev", lm},
      {"IF 1 = 0 SELECT 1 ELSE BEGIN CREATE DATABASE d END", dm},
      // What only running can show is left to the statements' own checks.
      {"DECLARE @s VARCHAR(100) = 'DROP DATABASE main'; EXEC (@s)", ""},
      {"EXEC ('DELETE FROM t')", ""},
      {"SELEC 1", ""},
  };
  // A security_admin login passes every text here, including the nested EXEC that drops main.
  for (const auto& c : cases) {
    auto st = check_wire_request(dev, c.sql);
    EXPECT_EQ(st.ok() ? "" : st.error(), c.want) << c.sql;
    EXPECT_TRUE(check_wire_request(who("ada"), c.sql).ok()) << c.sql;
  }
}

// A statement is judged by its own kind in the database it runs in: an IF or
// a block passes by itself (what it holds is asked for as it runs), and the
// same statement is allowed in one database and refused in another.
TEST_F(AccessFixture, StatementRightsJudgeOneStatementWhereItRuns) {
  // dev is db_owner only in scratch and own only in main. The same statement is therefore allowed
  // or refused depending on the database it runs in.
  roles();
  ASSERT_TRUE(set_database_role(dir_.path(), "scratch", "dev", "db_owner").ok());
  const StatementRights dev(dir_.path(), who("dev"));
  const StatementRights own(dir_.path(), who("own"));
  const StatementRights ro(dir_.path(), who("ro"));
  const StatementRights ada(dir_.path(), who("ada"));
  const StatementRights token_only(dir_.path(), who("", false));
  struct Case {
    const StatementRights& rights;
    const char* sql;
    const char* database;
    std::string want;
  } cases[] = {
      {dev, "DELETE FROM t", "main", "permission denied; login 'dev' lacks DELETE on t"},
      {dev, "DELETE FROM t", "scratch", ""},
      {dev, "DELETE FROM t", "SCRATCH", ""},
      {own, "DROP TABLE t", "main", ""},
      {own, "DROP TABLE t", "scratch", "permission denied; login 'own' lacks ALTER on t"},
      {dev, "MERGE INTO t USING s ON t.a = s.a WHEN MATCHED THEN DELETE", "main",
       "permission denied; login 'dev' lacks DELETE on t"},
      {dev, "IF 1 = 1 DELETE FROM t", "main", ""},
      {dev, "BEGIN DELETE FROM t END", "main", ""},
      {dev, "EXEC ('DELETE FROM t')", "main", ""},
      {dev, "DROP DATABASE main", "scratch", database_management_refusal(who("dev"))},
      {dev, "CREATE LOGIN z WITH PASSWORD = 'Abcdefgh123!'", "scratch",
       login_management_refusal(who("dev"))},
      {ada, "DROP DATABASE main", "main", ""},
      {ada, "DELETE FROM t", "archive", ""},
      {token_only, "DELETE FROM t", "main", ""},
      {token_only, "CREATE DATABASE d", "main", database_management_refusal(who("", false))},
      {ro, "SELECT * FROM t", "main", ""},
      {ro, "USE scratch", "main", ""},
      {ro, "IF 1 = 1 SELECT 1", "main", ""},
      {ro, "DECLARE @s VARCHAR(10) = 'x'", "main", read_only_refusal("ro")},
      {ro, "EXEC ('SELECT 1')", "main", read_only_refusal("ro")},
      {ro, "INSERT INTO t VALUES (1)", "main", read_only_refusal("ro")},
  };
  // Only the first statement is checked; an IF, a block or an EXEC passes here, because what it
  // holds is checked when it runs.
  for (const auto& c : cases) {
    auto batch = sql::parse_batch(c.sql);
    ASSERT_TRUE(batch.ok()) << c.sql;
    auto st = c.rights.check(batch->front(), c.database);
    EXPECT_EQ(st.ok() ? "" : st.error(), c.want) << c.sql << " in " << c.database;
  }
}

// An unreadable role file makes a developer's SELECT fail with the deserialize error. The
// security_admin's check succeeds despite the damaged file.
TEST_F(AccessFixture, DamagedRoleFileRefusesTheStatementsThatNeedIt) {
  testing::write_file(dir_.file("database_roles.json"), "not json");
  auto select = sql::parse_batch("SELECT * FROM t");
  ASSERT_TRUE(select.ok());
  auto st = StatementRights(dir_.path(), who("dev")).check(select->front(), "main");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("database role catalog deserialize: ")) << st.error();
  EXPECT_TRUE(StatementRights(dir_.path(), who("ada")).check(select->front(), "main").ok());
}

// The files are read once per request, at the first statement that needs
// each: a change lands for the next request, never in the middle of one.
TEST_F(AccessFixture, RoleAndPermissionFilesAreReadOncePerRequest) {
  // `during` reads both files at its first check. Damaging them afterwards does not change its
  // answer. A new StatementRights, standing for the next request, reads the damaged files and
  // refuses.
  auto insert = sql::parse_batch("INSERT INTO t VALUES (1)");
  ASSERT_TRUE(insert.ok());
  const Statement& s = insert->front();
  ASSERT_TRUE(set_object_permission(dir_.path(), "GRANT", "INSERT", "t", "dev", "main").ok());
  const StatementRights during(dir_.path(), who("dev"));
  EXPECT_TRUE(during.check(s, "main").ok());
  testing::write_file(dir_.file("database_roles.json"), "not json");
  testing::write_file(dir_.file("object_permissions.json"), "not json");
  EXPECT_TRUE(during.check(s, "main").ok());
  EXPECT_FALSE(StatementRights(dir_.path(), who("dev")).check(s, "main").ok());
}

}  // namespace
}  // namespace marlix::server
