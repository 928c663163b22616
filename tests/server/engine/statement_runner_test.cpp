// Batches through execute_server_statement: autocommit and explicit
// transactions, failures, persistence, USE, variables, IF, EXEC and SELECT
// without FROM.
#include "server/engine/statement_runner.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fstream>
#include <sstream>

#include "catalog/catalog_file_hook.h"
#include "executor/statement_stop.h"
#include "executor/stop_after.h"
#include "server/batch_fixture.h"
#include "sql/statement_kinds.h"

namespace marlix::server {
namespace {

using catalog::Value;
using executor::testing::StopAfter;

class StatementRunnerTest : public BatchFixture {
 protected:
  std::vector<catalog::Row> rows(const std::string& sql) { return ok(sql).rows; }
  uint64_t count(const std::string& table) {
    auto r = ok("SELECT COUNT(*) FROM " + table);
    return r.rows.empty() ? 0 : static_cast<uint64_t>(r.rows[0][0].as_int());
  }
  std::string catalog_file() {
    std::ifstream in(db()->catalog_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// A changing statement waits for the statements running on the database (a
// reader's long query, here one holding the statement lock shared) at most
// the lock time-out, then fails having done nothing. A transaction whose
// first change it was ends with it; one with earlier changes stays open.
TEST_F(StatementRunnerTest, WriterWaitsForRunningStatementsAtMostTheLockTimeout) {
  ok("CREATE TABLE t (id INT)");
  engine_->lock_timeout = std::chrono::milliseconds(30);
  const std::string running =
      "lock wait timed out on database 'main': another session's statement is still running";
  struct Case {
    const char* name;
    const char* before;  // run before the reader starts
    bool open_after;     // whether the transaction is still open after the refusal
  };
  const Case cases[] = {
      {"autocommit", "", false},
      {"first change of a transaction", "BEGIN TRANSACTION", false},
      {"transaction with earlier changes", "BEGIN TRANSACTION; INSERT INTO t VALUES (1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.before) ok(c.before);
    {
      StatementLock::Shared reader(db()->locks->statements);
      EXPECT_EQ(fails("INSERT INTO t VALUES (2)"), running);
      EXPECT_EQ(ctx_.transaction.has_value(), c.open_after);
      // Nothing else waits for the write lock meanwhile: it was let go.
      if (!c.open_after) {
        EXPECT_TRUE(db()->locks->write->acquire(std::chrono::milliseconds(0)));
      }
    }
    if (c.open_after) {
      EXPECT_EQ(count("t"), 1u);  // the earlier change stands, the refused one is not there
      ok("ROLLBACK");
    }
    EXPECT_EQ(count("t"), 0u);
  }
  // Once the reader is gone, writes go through.
  ok("INSERT INTO t VALUES (3)");
  EXPECT_EQ(count("t"), 1u);
}

TEST_F(StatementRunnerTest, FailingStatementLeavesNoChanges) {
  ok("CREATE TABLE t (id INT PRIMARY KEY, v INT NOT NULL CHECK (v < 100))");
  ok("CREATE INDEX ix_id ON t (id)");
  // Autocommit: the rows before the failing one are undone too.
  EXPECT_FALSE(run("INSERT INTO t VALUES (1, 1), (2, 2), (3, 1 / 0)").ok());
  EXPECT_EQ(count("t"), 0u);
  // Failures found only after earlier rows reached the pages and the index.
  EXPECT_FALSE(run("INSERT INTO t VALUES (1, 1), (2, 2), (3, 300)").ok());
  EXPECT_EQ(count("t"), 0u);
  EXPECT_TRUE(rows("SELECT id FROM t WHERE id = 1").empty());
  ok("INSERT INTO t VALUES (5, 5)");
  EXPECT_EQ(count("t"), 1u);
  ok("INSERT INTO t VALUES (9, 9)");
  EXPECT_FALSE(run("UPDATE t SET v = 10 / (v - 9)").ok());
  EXPECT_EQ(rows("SELECT v FROM t WHERE id = 5"), (std::vector<catalog::Row>{{Value::Int(5)}}));
  EXPECT_FALSE(run("DELETE FROM t WHERE 1 / (9 - id) >= 0").ok());
  EXPECT_EQ(count("t"), 2u);
  ok("DELETE FROM t WHERE id = 9");
  EXPECT_EQ(count("t"), 1u);

  // Inside a transaction the whole transaction ends, and later writes stay.
  ok("BEGIN TRANSACTION; INSERT INTO t VALUES (6, 6)");
  EXPECT_FALSE(run("INSERT INTO t VALUES (8, 1 / 0)").ok());
  EXPECT_FALSE(ctx_.transaction.has_value());
  EXPECT_FALSE(ctx_.written);
  EXPECT_EQ(fails("COMMIT"), "COMMIT without active transaction");
  EXPECT_EQ(count("t"), 1u);
  ok("INSERT INTO t VALUES (6, 6)");
  EXPECT_EQ(count("t"), 2u);

  // A refused procedure inside a transaction is an executor failure too.
  ok("BEGIN TRANSACTION; INSERT INTO t VALUES (7, 7)");
  EXPECT_EQ(fails("EXEC sp_who"), "stored procedure 'sp_who' is not defined");
  EXPECT_FALSE(ctx_.transaction.has_value());
  EXPECT_EQ(count("t"), 2u);

  // The undone rows stay undone after a reopen (recovery replays the log).
  open_engine();
  EXPECT_EQ(count("t"), 2u);
  ok("INSERT INTO t VALUES (1, 1)");
  EXPECT_EQ(count("t"), 3u);
}

// Every session's statements run through the one executor of the open
// database: a read in one session sees each definition another session just
// made (an index it may read through, one dropped, a column added, the table
// gone and made again), and a read leaves no transaction open.
TEST_F(StatementRunnerTest, ReadsSeeOtherSessionsDefinitionsAtOnce) {
  BatchContext other;
  other.current_database = "main";
  auto in_other = [&](const std::string& sql) {
    auto stmts = sql::parse_batch(sql);
    ASSERT_TRUE(stmts.ok()) << stmts.error();
    for (auto& s : *stmts) {
      auto r = execute_server_statement(std::move(s), *engine_, other, *db());
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
    }
  };
  in_other("CREATE TABLE pt (id INT, v VARCHAR(20))");
  in_other("INSERT INTO pt VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  const std::string point = "SELECT v FROM pt WHERE id = 2";
  EXPECT_EQ(rows(point), (std::vector<catalog::Row>{{Value::Text("two")}}));
  in_other("CREATE INDEX ix_pt_id ON pt (id)");
  EXPECT_EQ(rows(point), (std::vector<catalog::Row>{{Value::Text("two")}}));
  in_other("INSERT INTO pt VALUES (2, 'deux')");
  EXPECT_EQ(rows(point + " ORDER BY v"),
            (std::vector<catalog::Row>{{Value::Text("deux")}, {Value::Text("two")}}));
  in_other("DROP INDEX ix_pt_id ON pt");
  EXPECT_EQ(rows(point + " ORDER BY v"),
            (std::vector<catalog::Row>{{Value::Text("deux")}, {Value::Text("two")}}));
  in_other("ALTER TABLE pt ADD w INT");
  EXPECT_EQ(ok("SELECT * FROM pt WHERE id = 1").columns,
            (std::vector<std::string>{"id", "v", "w"}));
  in_other("DROP TABLE pt");
  EXPECT_EQ(fails(point), "table 'pt' does not exist");
  in_other("CREATE TABLE pt (id INT PRIMARY KEY, v INT); INSERT INTO pt VALUES (2, 20)");
  EXPECT_EQ(rows(point), (std::vector<catalog::Row>{{Value::Int(20)}}));

  // The reads took ids without holding them open: the next transaction's id
  // is open from its begin, the ids before it are not.
  auto t = db()->txn_manager->begin();
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(db()->txn_manager->is_open(t->txn_id));
  for (wal::TxnId id = 1; id < t->txn_id; ++id) EXPECT_FALSE(db()->txn_manager->is_open(id)) << id;
  ASSERT_TRUE(db()->txn_manager->commit(t->txn_id, t->last_lsn).ok());
}

TEST_F(StatementRunnerTest, TransactionsWithDefinitionsAndRows) {
  ok("CREATE TABLE keep (id INT PRIMARY KEY)");
  ok("INSERT INTO keep VALUES (1)");
  ok("BEGIN TRANSACTION; CREATE TABLE temp (id INT); INSERT INTO temp VALUES (1); INSERT INTO keep "
     "VALUES (2)");
  EXPECT_TRUE(ctx_.catalog_snapshot.has_value());
  ok("ROLLBACK");
  EXPECT_FALSE(db()->catalog->get_table("temp").has_value());
  EXPECT_EQ(catalog_file().find("temp"), std::string::npos);
  EXPECT_EQ(count("keep"), 1u);

  // DROP TABLE rolled back gets its rows back.
  ok("BEGIN TRANSACTION; DROP TABLE keep; ROLLBACK");
  EXPECT_EQ(count("keep"), 1u);

  // Another session cannot change the database while this transaction has
  // changed it: it waits for the write lock, then fails; after the rollback
  // it gets through, and its definition is not touched by a later rollback.
  engine_->lock_timeout = std::chrono::milliseconds(50);
  ok("BEGIN TRANSACTION; CREATE TABLE mine (id INT)");
  BatchContext other;
  other.current_database = "main";
  auto run_other = [&](const std::string& text) -> Status {
    auto stmts = sql::parse_batch(text);
    if (!stmts.ok()) return err(stmts.error());
    for (auto& s : *stmts) {
      other.written = sql::is_write(s);
      auto r = execute_server_statement(std::move(s), *engine_, other, *db());
      if (!r.ok()) return err(r.error());
    }
    return {};
  };
  Status refused = run_other("CREATE TABLE theirs (id INT)");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "lock wait timed out on database 'main': another session's transaction holds it");
  ok("ROLLBACK");
  ASSERT_TRUE(run_other("CREATE TABLE theirs (id INT); INSERT INTO theirs VALUES (9)").ok());
  ok("BEGIN TRANSACTION; CREATE TABLE mine (id INT); ROLLBACK");
  EXPECT_FALSE(db()->catalog->get_table("mine").has_value());
  EXPECT_TRUE(db()->catalog->get_table("theirs").has_value());
  EXPECT_EQ(count("theirs"), 1u);

  // COMMIT persists; a read-only transaction commits too.
  ok("BEGIN TRANSACTION; CREATE TABLE c (id INT); INSERT INTO c VALUES (1); COMMIT");
  EXPECT_NE(catalog_file().find("\"c\""), std::string::npos);
  ok("BEGIN TRANSACTION; SELECT * FROM c; COMMIT");
  open_engine();
  EXPECT_EQ(count("c"), 1u);
  EXPECT_EQ(count("keep"), 1u);
  EXPECT_FALSE(db()->catalog->get_table("mine").has_value());
}

TEST_F(StatementRunnerTest, TransactionControlErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"COMMIT", "COMMIT without active transaction"},
      {"ROLLBACK", "ROLLBACK without active transaction"},
      {"BEGIN TRANSACTION; BEGIN TRANSACTION", "transaction already active"},
      {"USE main", "USE is not allowed inside an active transaction"},
      {"CREATE DATABASE other", "CREATE DATABASE is not allowed inside an active transaction"},
      {"DROP DATABASE other", "DROP DATABASE is not allowed inside an active transaction"},
      {"SET @x = -'a'", "unary minus on non-numeric"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(fails(sql), want) << sql;
  // Failures handled here leave the transaction open.
  EXPECT_TRUE(ctx_.transaction.has_value());
  ok("ROLLBACK");
  EXPECT_FALSE(engine_->get_database("other").ok());
}

TEST_F(StatementRunnerTest, DatabasesAndUse) {
  EXPECT_EQ(ok("CREATE DATABASE Sales").rows_affected, 1u);
  EXPECT_EQ(fails("CREATE DATABASE sales"), "database 'sales' already exists");
  ok("CREATE DATABASE IF NOT EXISTS sales");
  auto use = ok("USE sales");
  EXPECT_EQ(use.columns, std::vector<std::string>{"database"});
  EXPECT_TRUE(use.rows.empty());
  EXPECT_EQ(ctx_.current_database, "Sales");
  ok("CREATE TABLE s (id INT)");
  EXPECT_TRUE(engine_->get_database("Sales").value()->catalog->get_table("s").has_value());
  // A USE inside a block takes effect for the statements after it.
  ok("BEGIN USE main; CREATE TABLE m (id INT) END");
  EXPECT_EQ(ctx_.current_database, "main");
  EXPECT_TRUE(db()->catalog->get_table("m").has_value());
  ok("USE Sales");
  EXPECT_EQ(ok("DROP DATABASE SALES").rows_affected, 1u);
  EXPECT_EQ(ctx_.current_database, "main");
  ok("DROP DATABASE IF EXISTS sales");
  EXPECT_EQ(fails("USE sales"), "database 'sales' does not exist");
}

// The step both protocols take around a statement: what it came to, and the
// "written" flag set only for a write that reached its database.
TEST_F(StatementRunnerTest, BatchStatementStep) {
  using Kind = StatementOutcome::Kind;
  auto step = [&](const std::string& sql) {
    auto stmts = sql::parse_batch(sql);
    EXPECT_TRUE(stmts.ok() && stmts->size() == 1) << sql;
    return run_batch_statement(std::move(stmts->front()), *engine_, ctx_);
  };
  struct Case {
    const char* sql;
    Kind kind;
    uint64_t rows_affected;
    bool written;
  };
  const Case cases[] = {
      {"CREATE DATABASE other", Kind::kDatabase, 1, false},
      {"USE other", Kind::kUse, 0, false},
      {"USE main", Kind::kUse, 0, false},
      {"SELECT 1 AS one", Kind::kRan, 0, false},
      {"BEGIN TRANSACTION", Kind::kRan, 0, false},
      {"CREATE TABLE t (n INT)", Kind::kRan, 0, true},
      {"INSERT INTO t VALUES (1)", Kind::kRan, 1, true},
      {"ROLLBACK", Kind::kRan, 0, false},
  };
  for (const Case& c : cases) {
    auto r = step(c.sql);
    ASSERT_TRUE(r.ok()) << c.sql << ": " << r.error();
    EXPECT_EQ(r->kind, c.kind) << c.sql;
    EXPECT_EQ(r->result.rows_affected, c.rows_affected) << c.sql;
    EXPECT_EQ(ctx_.written, c.written) << c.sql;
  }
  EXPECT_EQ(ctx_.current_database, "main");

  // A write whose database is gone wrote nothing.
  ok("USE other");
  ok("BEGIN TRANSACTION");
  ASSERT_TRUE(engine_->drop_database("other", false).ok());
  EXPECT_FALSE(step("INSERT INTO t VALUES (2)").ok());
  EXPECT_FALSE(ctx_.written);
}

// Wherever the stop comes, a stopped batch runs nothing further (COMMIT
// included) and leaves no transaction open: a transaction's changes are all
// gone, autocommit statements that ended before the stop stay.
TEST_F(StatementRunnerTest, AStoppedBatchRunsNothingFurther) {
  ok("CREATE TABLE t (id INT)");
  struct Case {
    const char* batch;
    uint64_t statements;  // the changing statements, one row each
    bool transaction;
  };
  const Case cases[] = {
      {"BEGIN TRANSACTION; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); COMMIT", 2, true},
      {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)", 3, false},
  };
  for (const Case& c : cases) {
    int stopped = 0;
    for (int after = 1;; ++after) {
      SCOPED_TRACE(std::string(c.batch) + ", stopped at question " + std::to_string(after));
      StopAfter check(after);
      Result<executor::ResultSet> r = err(std::string());
      {
        executor::StopScope scope(&check);
        r = run(c.batch);
      }
      EXPECT_FALSE(ctx_.transaction.has_value());
      EXPECT_FALSE(ctx_.write_lock);
      const uint64_t rows = count("t");
      ok("DELETE FROM t");
      if (r.ok()) {
        EXPECT_EQ(rows, c.statements);
        break;  // the stop came after the batch's last question
      }
      ++stopped;
      EXPECT_EQ(r.error(), "stopped for the test");
      if (c.transaction) {
        EXPECT_EQ(rows, 0u);
      } else {
        EXPECT_LT(rows, c.statements);
      }
      ASSERT_LT(after, 50);
    }
    // Asked before every statement and before each change is committed.
    EXPECT_GT(stopped, static_cast<int>(c.statements));
  }
}

// A stop the check would give only when made to look now (a client's
// attention within its probe interval) is found just before a change
// commits, autocommit or COMMIT: the change is undone, never committed.
TEST_F(StatementRunnerTest, TheCheckBeforeACommitLooksNow) {
  class SeenOnlyWhenLookingNow : public executor::StopCheck {
   public:
    std::optional<std::string> stop_reason() override { return std::nullopt; }
    std::optional<std::string> stop_reason_now() override { return "attention"; }
  };
  ok("CREATE TABLE t (id INT)");
  for (const char* batch : {"INSERT INTO t VALUES (1)", "UPDATE t SET id = 2",
                            "BEGIN TRANSACTION; INSERT INTO t VALUES (3); COMMIT"}) {
    SCOPED_TRACE(batch);
    ok("DELETE FROM t; INSERT INTO t VALUES (0)");
    SeenOnlyWhenLookingNow check;
    Result<executor::ResultSet> r = err(std::string());
    {
      executor::StopScope scope(&check);
      r = run(batch);
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "attention");
    EXPECT_FALSE(ctx_.transaction.has_value());
    EXPECT_EQ(rows("SELECT id FROM t").size(), 1u);
    EXPECT_EQ(rows("SELECT id FROM t WHERE id = 0").size(), 1u);
  }
}

TEST_F(StatementRunnerTest, VariablesReachEveryStatement) {
  ok("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(10))");
  ok("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
  ok("SET @X = 5; DECLARE @s VARCHAR(5) = 'z'; DECLARE @a INT = 'abc'; DECLARE @none INT");
  EXPECT_EQ(ctx_.variables.at("x"), Value::Int(5));
  EXPECT_EQ(ctx_.variables.at("a"), Value::Text("abc"));
  EXPECT_EQ(ctx_.variables.at("none"), Value::Null());
  EXPECT_EQ(rows("SELECT name FROM t WHERE id = @x"),
            (std::vector<catalog::Row>{{Value::Text("e")}}));
  EXPECT_EQ(scalar("PRINT @x"), Value::Int(5));
  ok("UPDATE t SET name = @s WHERE id = @x - 4");
  EXPECT_EQ(scalar("SELECT name FROM t WHERE id = 1"), Value::Text("z"));
  ok("INSERT INTO t VALUES (@x + 1, @s)");
  EXPECT_EQ(count("t"), 6u);
  ok("DELETE FROM t WHERE id > @x");
  EXPECT_EQ(count("t"), 5u);
  // Counts written as variables.
  ok("SET @n = 2");
  EXPECT_EQ(ok("SELECT TOP @n id FROM t ORDER BY id").rows.size(), 2u);
  EXPECT_EQ(ok("SELECT id FROM t ORDER BY id OFFSET @n ROWS FETCH NEXT @n ROWS ONLY").rows,
            (std::vector<catalog::Row>{{Value::Int(3)}, {Value::Int(4)}}));
  EXPECT_FALSE(run("SELECT TOP @s id FROM t").ok());
  // Variables are not transactional.
  ok("BEGIN TRANSACTION; SET @x = 9; ROLLBACK");
  EXPECT_EQ(ctx_.variables.at("x"), Value::Int(9));
}

TEST_F(StatementRunnerTest, IfBlocksAndDynamicSql) {
  ok("CREATE TABLE t (id INT)");
  const std::pair<const char*, const char*> branches[] = {
      {"IF NULL SET @r = 'then' ELSE SET @r = 'else'", "else"},
      {"IF 0.0 SET @r = 'then' ELSE SET @r = 'else'", "else"},
      {"IF 'x' SET @r = 'then' ELSE SET @r = 'else'", "then"},
      {"IF EXISTS (SELECT 1 FROM t) SET @r = 'then' ELSE SET @r = 'else'", "else"},
      {"IF NOT EXISTS (SELECT 1 FROM t) SET @r = 'then' ELSE SET @r = 'else'", "then"},
  };
  for (const auto& [sql, want] : branches) {
    ok(sql);
    EXPECT_EQ(ctx_.variables.at("r"), Value::Text(want)) << sql;
  }
  EXPECT_EQ(ok("BEGIN SELECT 1; SET @a = 2 END"), executor::ResultSet{});
  // A failing statement in a block stops the block.
  EXPECT_FALSE(run("BEGIN SET @b = 1; SELECT 1 FROM nowhere; SET @b = 2 END").ok());
  EXPECT_EQ(ctx_.variables.at("b"), Value::Int(1));

  EXPECT_EQ(scalar("EXEC ('SELECT 1; SELECT 2')"), Value::Int(2));
  ok("SET @sql = 'INSERT INTO t VALUES (7)'; EXEC (@sql)");
  EXPECT_EQ(count("t"), 1u);
  EXPECT_EQ(fails("EXEC (5)"), "EXEC dynamic SQL expression must evaluate to text");
  EXPECT_NE(fails("EXEC ('SELEC 1')").find("error at"), std::string::npos);
  EXPECT_EQ(fails("EXEC sp_executesql N'SELECT 1'"),
            "stored procedure 'sp_executesql' is not defined");
  EXPECT_EQ(ok("EXEC sp_help 't'"), executor::ResultSet{});
}

// Dynamic SQL, IF and blocks nest at run time only so deep: a text that runs
// itself ends with an error, the batch's context is left as it was, and the
// session can go on. Each round of the chains below is two levels: the
// dynamic text and the IF branch inside it.
TEST_F(StatementRunnerTest, RunTimeNestingIsBounded) {
  const std::string too_deep = "IF, BEGIN ... END and dynamic SQL nested more than " +
                               std::to_string(sql::kMaxRunNesting) + " levels deep";
  EXPECT_EQ(fails("DECLARE @s VARCHAR(20) = 'EXEC(@s)'; EXEC(@s)"), too_deep);
  EXPECT_EQ(ctx_.nesting, 0);
  // Fanning out does not multiply the work: the first failure ends every level.
  EXPECT_EQ(fails("SET @s = 'EXEC(@s); EXEC(@s); EXEC(@s)'; EXEC(@s)"), too_deep);
  EXPECT_EQ(fails("SET @s = 'BEGIN IF 1 = 1 EXEC(@s) END'; EXEC(@s)"), too_deep);

  const std::string chain = "SET @n = 0; SET @s = 'SET @n = @n + 1; IF @n < @stop EXEC(@s)'; ";
  ok(chain + "SET @stop = " + std::to_string(sql::kMaxRunNesting / 2 - 1) + "; EXEC(@s)");
  EXPECT_EQ(ctx_.variables.at("n"), Value::Int(sql::kMaxRunNesting / 2 - 1));
  EXPECT_EQ(fails(chain + "SET @stop = 100000; EXEC(@s)"), too_deep);
  EXPECT_LE(ctx_.variables.at("n").as_int(), sql::kMaxRunNesting);
  EXPECT_EQ(ctx_.nesting, 0);
  EXPECT_EQ(scalar("SELECT 1"), Value::Int(1));

  // Inside a transaction the failure is a statement's like any other: the
  // transaction stays open and commits what it did.
  ok("CREATE TABLE t (n INT)");
  ok("BEGIN TRANSACTION");
  ok("INSERT INTO t VALUES (1)");
  EXPECT_EQ(fails("SET @s = 'INSERT INTO t VALUES (2); EXEC(@s)'; EXEC(@s)"), too_deep);
  ok("COMMIT");
  EXPECT_GE(count("t"), 1u);
}

TEST_F(StatementRunnerTest, SelectWithoutFrom) {
  auto r = ok("SELECT 1, 'a' AS b, GETDATE()");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"col0", "b", "GETDATE"}));
  EXPECT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(fails("SELECT *"), "wildcard without FROM");
  EXPECT_TRUE(ok("SELECT 1 WHERE 1 = 0").rows.empty());
  EXPECT_EQ(ok("SELECT DB_NAME() WHERE 1 = 1").rows.size(), 1u);
  EXPECT_EQ(ok("SELECT 1 UNION SELECT 2").rows.size(), 2u);
  ok("SET @v = 3");
  EXPECT_EQ(ok("SELECT @v UNION ALL SELECT @v + 1").rows,
            (std::vector<catalog::Row>{{Value::Int(3)}, {Value::Int(4)}}));
  EXPECT_EQ(ok("SELECT @v AS v WHERE @v > 5").rows.size(), 0u);
}

// `first`, then `next` until the chain has `terms` terms.
std::string chain(std::string first, const std::string& next, int terms) {
  for (int i = 1; i < terms; ++i) first += next;
  return first;
}

// Chains of one operator, or of operators of one precedence, as tools
// generate them: 10,000 terms give the results and the errors that short
// chains give, on every path an expression takes (the server's own
// evaluation, the executor over rows, variables, WHERE, CHECK and JOIN).
TEST_F(StatementRunnerTest, LongFlatChains) {
  constexpr int n = 10000;
  struct Case {
    std::string expr;
    std::string shown;  // the value's text, or empty when `error` is expected
    std::string error;
  } cases[] = {
      {chain("1", " + 1", n), "10000", ""},
      {chain("20000", " - 1", n), "10001", ""},
      {chain("3", " * 1", n), "3", ""},
      {chain("1", " + 1 - 1", n), "1", ""},
      {chain("0", " + 2 * 3 - 4 / 2", n), std::to_string((n - 1) * 4), ""},
      {chain("'a'", " || 'b'", n), "a" + std::string(n - 1, 'b'), ""},
      {chain("1 = 1", " AND 2 > 1", n), "true", ""},
      {chain("1 = 1", " AND 2 > 1", n / 2) + " AND 1 = 0" + chain("", " AND 2 > 1", n / 2), "false",
       ""},
      {chain("1 = 0", " OR 2 < 1", n) + " OR 'x' = 'x'", "true", ""},
      {chain("1 = 0", " OR 2 < 1", n), "false", ""},
      {chain("1 = 0 AND 1 = 1", " OR 2 < 1 AND 1 = 1", n) + " OR 1 = 1 AND 2 = 2", "true", ""},
      {chain("1", " | 2 | 4", n), "7", ""},
      {chain("9223372036854770000", " + 1", n), "", "integer overflow"},
      {chain("1", " * 2", n), "", "integer overflow"},
      {chain("1", " + 1", n / 2) + " / 0" + chain("", " + 1", n / 2), "", "division by zero"},
      {chain("1 = 1", " AND 1 = 1", n / 2) + " AND 1 / 0 = 1" + chain("", " OR 1 = 1", n / 2), "",
       "division by zero"},
  };
  ok("CREATE TABLE one (a INT, b INT)");
  ok("INSERT INTO one VALUES (1, 1)");
  ok("SET @x = 1");
  for (const Case& c : cases) {
    const std::string label =
        c.expr.substr(0, 40) + "... (" + std::to_string(c.expr.size()) + " bytes)";
    for (const std::string& sql :
         {"SELECT " + c.expr + " AS v", "SELECT " + c.expr + " AS v FROM one"}) {
      auto r = run(sql);
      if (!c.error.empty()) {
        ASSERT_FALSE(r.ok()) << label;
        EXPECT_EQ(r.error(), c.error) << label;
        continue;
      }
      ASSERT_TRUE(r.ok()) << label << ": " << r.error();
      ASSERT_EQ(r->rows.size(), 1u) << label;
      EXPECT_EQ(r->rows[0][0].to_string(), c.shown) << label;
    }
  }

  // Variables, WHERE, joins, grouping and CHECK constraints over long chains.
  EXPECT_EQ(scalar("SELECT " + chain("@x", " + @x", n) + " AS v"), Value::Int(n));
  EXPECT_EQ(scalar("SELECT " + chain("a", " + b", n) + " AS v FROM one"), Value::Int(n));
  EXPECT_EQ(scalar("SELECT 1 AS v WHERE " + chain("0 = 1", " OR 0 = 1", n) + " OR 0 = 0"),
            Value::Int(1));
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM one WHERE " + chain("a = 2", " OR a = 2", n) + " OR b = 1"),
      Value::Int(1));
  EXPECT_EQ(scalar("SELECT " + chain("SUM(a)", " + SUM(b)", n) + " AS v FROM one"), Value::Int(n));
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM one x JOIN one y ON " + chain("x.a = y.a", " AND x.b = y.b", n)),
      Value::Int(1));
  ok("CREATE TABLE checked (a INT CHECK (" + chain("a <> 0", " AND a <> 0", n) + " AND a <> 7))");
  ok("INSERT INTO checked VALUES (1)");
  EXPECT_NE(fails("INSERT INTO checked VALUES (7)").find("CHECK"), std::string::npos);
  EXPECT_EQ(
      scalar("IF " + chain("1 = 0", " OR 1 = 0", n) + " OR 1 = 1 SELECT 5 AS v ELSE SELECT 6 AS v"),
      Value::Int(5));
}

TEST(StatementPredicates, DdlAndWrite) {
  struct Case {
    const char* sql;
    bool ddl, write;
  };
  const Case cases[] = {
      {"SELECT 1", false, false},
      {"INSERT INTO t VALUES (1)", false, true},
      {"UPDATE t SET a = 1", false, true},
      {"DELETE FROM t", false, true},
      {"CREATE TABLE t (a INT)", true, true},
      {"DROP TABLE t", true, true},
      {"TRUNCATE TABLE t", true, true},
      {"CREATE DATABASE d", true, true},
      {"EXEC sp_tables", false, false},
      {"SET @a = 1", false, false},
      {"IF 1 = 1 SELECT 1 ELSE DELETE FROM t", false, true},
      {"IF 1 = 1 BEGIN SELECT 1 END ELSE BEGIN CREATE INDEX i ON t (a) END", true, true},
      {"BEGIN SELECT 1; INSERT INTO t VALUES (1) END", false, true},
      {"CREATE LOGIN x WITH PASSWORD = 'Secret123!'", true, true},
  };
  for (const Case& c : cases) {
    auto stmts = sql::parse_batch(c.sql);
    ASSERT_TRUE(stmts.ok()) << c.sql << ": " << stmts.error();
    ASSERT_EQ(stmts->size(), 1u) << c.sql;
    EXPECT_EQ(sql::is_ddl((*stmts)[0]), c.ddl) << c.sql;
    EXPECT_EQ(sql::is_write((*stmts)[0]), c.write) << c.sql;
  }
}

// Counts catalog saves through the save-step seam.
int catalog_saves = 0;
void count_catalog_save(catalog::SaveStep step) {
  if (step == catalog::SaveStep::kSerialized) ++catalog_saves;
}

// A commit saves the catalog file only when the catalog changed in what the
// opening takes from the file; what the skipped saves would have written is
// still there after a reopen.
TEST_F(StatementRunnerTest, CatalogSavedOnlyWhenChangedAndDurableAcrossReopen) {
  ok("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(300), n INT)");
  ok("CREATE INDEX ix_id ON t (id)");
  ok("INSERT INTO t VALUES (0, 'first', 0)");  // the table's first page
  catalog::set_save_step_hook(&count_catalog_save);
  struct Case {
    const char* sql;
    bool saved;
  } cases[] = {
      {"INSERT INTO t VALUES (1, 'a', 1)", false},
      {"UPDATE t SET v = 'b' WHERE id = 1", false},
      {"DELETE FROM t WHERE id = 1", false},
      {"SELECT v FROM t WHERE id = 0", false},
      {"BEGIN TRANSACTION; INSERT INTO t VALUES (2, 'c', 2); COMMIT", false},
      {"ALTER TABLE t ADD w INT", true},
      {"INSERT INTO t VALUES (3, 'd', 3, 30)", false},
      {"CREATE INDEX ix_n ON t (n)", true},
      {"BEGIN TRANSACTION; DROP INDEX ix_n ON t; ROLLBACK", true},
  };
  for (const auto& c : cases) {
    catalog_saves = 0;
    ok(c.sql);
    EXPECT_EQ(catalog_saves > 0, c.saved) << c.sql;
  }
  // Rows enough to need new pages and to move the index roots: no save,
  // since the opening walks the chain and rebuilds the indexes.
  const std::string wide(250, 'x');
  catalog_saves = 0;
  int64_t next = 100;
  for (int batch = 0; batch < 20; ++batch) {
    std::string sql = "INSERT INTO t VALUES ";
    for (int i = 0; i < 20; ++i, ++next)
      sql += (i ? ", (" : "(") + std::to_string(next) + ", '" + wide + "', " +
             std::to_string(next) + ", " + std::to_string(next) + ")";
    ok(sql);
  }
  EXPECT_EQ(catalog_saves, 0);
  catalog::set_save_step_hook(nullptr);

  open_engine();
  EXPECT_EQ(count("t"), 3u + 400u);
  EXPECT_EQ(rows("SELECT v, w FROM t WHERE id = 3"),
            (std::vector<catalog::Row>{{Value::Text("d"), Value::Int(30)}}));
  EXPECT_EQ(rows("SELECT w FROM t WHERE n = 499"), (std::vector<catalog::Row>{{Value::Int(499)}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t WHERE v = 'c'"), Value::Int(1));
}

}  // namespace
}  // namespace marlix::server
