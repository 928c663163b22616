// Wire batches through execute_wire_query on a fresh engine: which result a
// batch answers, statements the batch runner handles itself, the session's
// current database, and transactions left open or broken by a failure.
#include "server/wire/wire_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/security/roles_permissions.h"
#include "server/wire_fixture.h"

namespace marlix::server {
namespace {

const WireResultSet kEmpty{{}, {}, 0};
const WireResultSet kDone{{}, {}, 1};

WireResultSet database(const std::string& name) { return {{"database"}, {{name}}, 0}; }

class WireBatchTest : public testing::WireEngineFixture {
 protected:
  void SetUp() override {
    WireEngineFixture::SetUp();
    open_engine();
    current_ = "main";
    ok("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))");
  }

  WireAnswer run(const std::string& text) { return execute_wire_query(text, *engine_, current_); }
  WireResultSet ok(const std::string& text) {
    auto r = run(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : WireResultSet{};
  }
  std::string fails(const std::string& text) {
    auto r = run(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? "" : r.error().message;
  }
  std::vector<std::vector<std::string>> rows(const std::string& select) { return ok(select).rows; }

  std::string current_;
};

TEST_F(WireBatchTest, WhichResultTheBatchAnswers) {
  struct Case {
    std::string text;
    WireResultSet result;
  };
  const Case cases[] = {
      {"", kEmpty},
      {";;", kEmpty},
      {"DECLARE @x INT; SET @x = 4", kEmpty},
      {"CREATE DATABASE d1", kDone},
      {"CREATE DATABASE d2; SELECT 7 AS n", {{"n"}, {{"7"}}, 0}},
      {"SELECT 7 AS n; CREATE DATABASE d3", kDone},
      {"INSERT INTO t VALUES (1, NULL), (2, 'b')", {{}, {}, 2}},
      {"SELECT name FROM t ORDER BY id", {{"name"}, {{""}, {"b"}}, 0}},
      // An empty answer keeps the result before it.
      {"SELECT id FROM t WHERE id = 2; DECLARE @y INT", {{"id"}, {{"2"}}, 0}},
      {"SELECT id FROM t WHERE id = 2; SELECT id FROM t WHERE id = 99", {{"id"}, {}, 0}},
      {"DECLARE @v INT = 5; SELECT @v + 1 AS w", {{"w"}, {{"6"}}, 0}},
      {"CREATE LOGIN app WITH PASSWORD = 'Correct#Horse1'", kDone},
      {"ALTER LOGIN app DISABLE; SELECT 1 AS one", {{"one"}, {{"1"}}, 0}},
      {"DROP LOGIN app", kDone},
      {"GRANT SELECT ON t TO bob", kDone},
      // Done also when nothing was there to change.
      {"DROP LOGIN IF EXISTS app", kDone},
      {"DROP DATABASE IF EXISTS nowhere", kDone},
      {"PRINT 'hi'", {{"output"}, {{"hi"}}, 0}},
      {"USE d1", database("d1")},
      {".use main", database("main")},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(c.text), c.result) << c.text;
}

TEST_F(WireBatchTest, FailuresAndTheirTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"SELEC 1", "parse error at 1:1: expected statement, got Ident(\"SELEC\")"},
      {"USE nowhere", "database 'nowhere' does not exist"},
      {"BEGIN TRANSACTION; USE main", "USE is not allowed inside an active transaction"},
      {"DROP LOGIN nobody", "login 'nobody' does not exist"},
      {"GRANT FLY ON t TO bob",
       "unsupported object permission 'FLY'; expected SELECT, INSERT, UPDATE, DELETE, or ALTER"},
      {"INSERT INTO t VALUES (5, 'x'); SELECT * FROM missing; INSERT INTO t VALUES (6, 'y')",
       "table 'missing' does not exist"},
      // A parse error anywhere runs nothing of the batch.
      {"INSERT INTO t VALUES (7, 'z'); SELEC 1",
       "parse error at 1:32: expected statement, got Ident(\"SELEC\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(c.text), c.error) << c.text;
  // Statements before the failing one keep their effects; those after it never ran.
  EXPECT_EQ(rows("SELECT id FROM t ORDER BY id"), (std::vector<std::vector<std::string>>{{"5"}}));
}

TEST_F(WireBatchTest, SecurityCommandWinsOverSql) {
  // Valid as a security command and as SQL: runs as the command.
  EXPECT_EQ(ok("GRANT SELECT ON t TO bob;"), kDone);
  auto perms = object_permission_rows(engine_->data_root);
  ASSERT_TRUE(perms.ok());
  EXPECT_EQ(*perms,
            (std::vector<std::vector<std::string>>{{"main", "bob", "t", "SELECT", "GRANT"}}));
  EXPECT_EQ(ok("ALTER DATABASE main ROLE 'db_owner' FOR LOGIN bob"), kDone);
  EXPECT_EQ(fails("ALTER DATABASE main ROLE db_owner FOR LOGIN bob extra"),
            "unexpected text after security command: 'extra'");
  // FROM where TO belongs: the command's own error, and nothing is removed.
  EXPECT_EQ(fails("REVOKE SELECT ON t FROM bob"),
            "REVOKE takes TO, not FROM: REVOKE <permission> ON <object> TO <login>");
  EXPECT_EQ(object_permission_rows(engine_->data_root)->size(), 1u);
}

TEST_F(WireBatchTest, CurrentDatabaseFollowsUseAndDrop) {
  ok("CREATE DATABASE Sales; CREATE DATABASE other");
  EXPECT_EQ(ok("USE SALES"), database("Sales"));
  EXPECT_EQ(current_, "Sales");
  ok("CREATE TABLE s (id INT)");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM s"), (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(ok("DROP DATABASE other"), kDone);
  EXPECT_EQ(current_, "Sales");
  // A USE that ran before a failure still moved the session.
  fails("USE main; SELECT * FROM s");
  EXPECT_EQ(current_, "main");
  ok("USE Sales");
  EXPECT_EQ(ok("USE main; DROP DATABASE sales"), kDone);
  EXPECT_EQ(current_, "main");
  ok("CREATE DATABASE again; USE again");
  EXPECT_EQ(ok("USE main; DROP DATABASE AGAIN; SELECT COUNT(*) AS n FROM t"),
            (WireResultSet{{"n"}, {{"0"}}, 0}));
  ok("CREATE DATABASE last; USE last");
  // Dropping the current database from its own session moves it home.
  EXPECT_EQ(ok("DROP DATABASE LAST"), kDone);
  EXPECT_EQ(current_, "main");
}

TEST_F(WireBatchTest, TransactionLeftOpenIsRolledBack) {
  ok("INSERT INTO t VALUES (1, 'kept')");
  EXPECT_EQ(fails("BEGIN TRANSACTION; INSERT INTO t VALUES (2, 'gone'); CREATE TABLE u (id INT); "
                  "CREATE INDEX ix_id ON t (id); UPDATE t SET name = 'changed' WHERE id = 1"),
            "open transaction rolled back at end of batch");
  EXPECT_EQ(rows("SELECT id, name FROM t ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", "kept"}}));
  EXPECT_EQ(fails("SELECT * FROM u"), "table 'u' does not exist");
  // The next request starts without a transaction, and the key index holds
  // no entry of the undone row.
  EXPECT_EQ(ok("INSERT INTO t VALUES (2, 'new')"), (WireResultSet{{}, {}, 1}));
  EXPECT_EQ(rows("SELECT name FROM t WHERE id = 2"),
            (std::vector<std::vector<std::string>>{{"new"}}));
  // Committed work stays.
  ok("BEGIN TRANSACTION; INSERT INTO t VALUES (3, 'c'); COMMIT");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_F(WireBatchTest, FailureOutsideTheExecutorRollsBackTheOpenTransaction) {
  // Each fails at a statement the batch runner handles itself, with a
  // transaction open: the transaction's rows must not stay.
  const char* failing[] = {
      "BEGIN TRANSACTION; INSERT INTO t VALUES (10, 'x'); USE main",
      "BEGIN TRANSACTION; INSERT INTO t VALUES (11, 'x'); CREATE DATABASE never",
      "BEGIN TRANSACTION; INSERT INTO t VALUES (12, 'x'); DROP LOGIN nobody",
  };
  for (const char* text : failing) {
    EXPECT_NE(fails(text), "open transaction rolled back at end of batch") << text;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), (std::vector<std::vector<std::string>>{{"0"}}))
        << text;
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "never"));
}

TEST_F(WireBatchTest, RolledBackStateSurvivesReopen) {
  ok("INSERT INTO t VALUES (1, 'a')");
  fails("BEGIN TRANSACTION; DELETE FROM t; CREATE TABLE u (id INT)");
  engine_.reset();
  open_engine();
  EXPECT_EQ(rows("SELECT id, name FROM t"), (std::vector<std::vector<std::string>>{{"1", "a"}}));
  EXPECT_EQ(fails("SELECT * FROM u"), "table 'u' does not exist");
}

}  // namespace
}  // namespace marlix::server
