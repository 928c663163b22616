// Client-tool probe answers and the session settings kept from the parser.
#include "server/tds/tds_probes.h"

#include <gtest/gtest.h>

#include "common/version.h"
#include "server/engine/catalog_procedures.h"
#include "server/tds/codec/tokens.h"
#include "server/tds_fixture.h"
#include "sql/parser.h"

namespace marlix::server {
namespace {

// Each probe goes through tds_compat_response against the "main" database. An answer with no value
// means the text is left to run as SQL, as LeftToRunAsSql expects.
class TdsProbes : public TdsFixture {
 protected:
  std::optional<tds::Bytes> probe(const std::string& text) {
    auto db = engine_->get_database("main");
    EXPECT_TRUE(db.ok());
    // The engine lookup's result is dereferenced twice: once to get the shared_ptr that main_db
    // also returns, and once more to reach the DatabaseState itself.
    return tds_compat_response(text, **db, *engine_, "main");
  }
  std::shared_ptr<DatabaseState> main_db() { return *engine_->get_database("main"); }
};

// Every acknowledged probe must answer with exactly these bytes: one DONE token with status 0x0001
// and a zero row count.
const tds::Bytes kBareDone = tds::tok_done(0x0001, 0, 0);

// Blank text, session SET options, unused DECLAREs, trancount-guarded COMMIT or ROLLBACK and a few
// metadata procedures all get the same bare DONE. Letter case, brackets, schema prefixes, N''
// arguments and trailing semicolons make no difference.
TEST_F(TdsProbes, AcknowledgedWithABareDone) {
  for (const char* text :
       {"", "   \n\t", "SET NOCOUNT ON", "set textsize 2147483647",
        "SET TRANSACTION ISOLATION LEVEL READ COMMITTED", "SET LOCK_TIMEOUT -1",
        "SET ANSI_NULLS, QUOTED_IDENTIFIER ON", "SET NOCOUNT ON; SET XACT_ABORT ON;",
        "DECLARE @v int", "SET NOCOUNT ON\nDECLARE @v int = 3", "IF @@TRANCOUNT > 0 COMMIT TRAN",
        "if @@trancount > 0 rollback transaction", "exec sp_reset_connection", "EXEC sp_help 't'",
        "EXECUTE [dbo].[sp_describe_first_result_set] N'select 1'",
        "exec sp_tablecollations_100 N'dbo.t'"}) {
    auto a = probe(text);
    ASSERT_TRUE(a.has_value()) << text;
    EXPECT_EQ(*a, kBareDone) << text;
  }
}

// Text that joins a probe to a real statement, assigns a variable, calls sp_who, or adds columns,
// a newline or a FROM to a function select is not answered here. Malformed text is not answered
// either, so the engine runs it and reports any error itself.
TEST_F(TdsProbes, LeftToRunAsSql) {
  for (const char* text :
       {"SET @x = 1", "SET NOCOUNT ON; INSERT INTO t VALUES (1)", "DECLARE @v int\nSELECT @v",
        "DECLARE @v int; SET @v = 2", "EXEC sp_who", "EXEC sp_tables; DROP TABLE t",
        "SELECT @@VERSION; DROP TABLE t", "IF @@TRANCOUNT > 0 COMMIT; DELETE FROM t",
        "SELECT DB_NAME(), 1", "SELECT\nDB_NAME()", "SELECT SUSER_SNAME() FROM t",
        "SELECT SYSTEM_USER FROM t", "SELECT DATABASEPROPERTYEX('x', 'Status')", "SELECT 1",
        "select", "UPDATE t SET a = 1", "SELECT 'unterminated"}) {
    EXPECT_FALSE(probe(text).has_value()) << text;
  }
}

TEST_F(TdsProbes, OneValueSelects) {
  struct Case {
    const char* text;
    const char* column;
    std::string value;
  };
  // The version text is the program version plus a fixed suffix. The case that selects both
  // @@servername and @@version shows that this two-item select is answered with the version alone.
  const std::string version =
      program_version_text() + " TDS compatibility preview (SQL Server 2014 protocol surface)";
  for (const Case& c : {
           Case{"SELECT @@VERSION", "version", version},
           Case{"select @@servername, @@version", "version", version},
           Case{"SELECT @@SERVERNAME", "servername", "MarlixSQL"},
           Case{"SELECT @@SPID", "spid", "1"},
           Case{"  SELECT DB_NAME()  ", "database_name", "main"},
           Case{"SELECT SYSTEM_USER", "user_name", "sa"},
           Case{"SELECT SUSER_SNAME()", "user_name", "sa"},
           Case{"SELECT CURRENT_USER", "user_name", "sa"},
           Case{"select user_name()", "user_name", "sa"},
           Case{"SELECT SERVERPROPERTY('ProductVersion')", "server_property", "12.0.0"},
           Case{"SELECT DATABASEPROPERTYEX('x')", "database_property", "ONLINE"},
       }) {
    auto a = probe(c.text);
    ASSERT_TRUE(a.has_value()) << c.text;
    // The expected bytes come from the same result-set helpers, so the whole encoding is compared,
    // not only the value.
    EXPECT_EQ(*a, tds::result_set_to_tds(tds_single_value_result(c.column, c.value), 0)) << c.text;
  }
}

TEST_F(TdsProbes, ProcedureCalls) {
  // The GO separator splits two CREATE TABLEs into separate pieces. orders has two columns and
  // lines has one, which gives the counts checked at the end.
  ASSERT_TRUE(
      execute_batch_for_session("CREATE TABLE orders (id INT PRIMARY KEY, item NVARCHAR(10))\n"
                                "GO\nCREATE TABLE lines (n INT)",
                                *engine_, current_)
          .size() > 0);
  const auto db = main_db();
  // The expected answers are built from the catalog after the tables exist, so they must come
  // after the creation above.
  const tds::Bytes databases = tds::result_set_to_tds(tds_sp_databases_result(*engine_), 0);
  const tds::Bytes tables = tds::result_set_to_tds(tds_sp_tables_result(*db), 0);
  const tds::Bytes columns = tds::result_set_to_tds(tds_sp_columns_result(*db), 0);
  struct Case {
    const char* text;
    // A reference is enough here: it points at the locals above, and those outlive the loop.
    const tds::Bytes& answer;
  };
  // Brackets, database qualification, the EXECUTE spelling, named arguments and a parenthesised
  // argument all get the answer computed without arguments, so arguments do not filter the result.
  for (const Case& c :
       {Case{"EXEC [master].[dbo].[sp_databases]", databases},
        Case{"execute sp_databases", databases}, Case{"EXEC sp_tables @table_name = 'x'", tables},
        Case{"EXEC sp_columns_100 N'orders'", columns}, Case{"exec sp_columns(1)", columns}}) {
    auto a = probe(c.text);
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(*a, c.answer) << c.text;
  }
  EXPECT_EQ(*probe("EXEC sp_schemata"), tds::result_set_to_tds(tds_sp_schemata_result("main"), 0));
  EXPECT_EQ(*probe("EXEC sp_server_info"), tds::result_set_to_tds(tds_sp_server_info_result(), 0));
  // Every table and every column, whatever the arguments ask for.
  auto t = tds::testing::read_tokens(tables);
  // Two tables (orders, lines) give two rows, and their three columns (id, item, n) give three
  // rows.
  EXPECT_EQ(rows(t).size(), 2u);
  EXPECT_EQ(rows(tds::testing::read_tokens(columns)).size(), 3u);
}

TEST(TdsSimpleProbe, Table) {
  struct Case {
    const char* text;
    const char* word;
    bool simple;
  };
  // Per this table, a simple probe is "select", one space, then the word and nothing more. A
  // trailing ", 1", a newline after select, or " from t" make it not simple. Yet "from" written
  // directly after the parentheses still counts as simple.
  for (const Case& c :
       {Case{"select db_name()", "db_name()", true},
        Case{"select db_name(), 1", "db_name()", false},
        Case{"select\ndb_name()", "db_name()", false},
        Case{"select db_name() from t", "db_name()", false},
        Case{"select db_name()from t", "db_name()", true}, Case{"select 1", "db_name()", false}}) {
    EXPECT_EQ(is_simple_tds_probe(c.text, c.word), c.simple) << c.text;
  }
}

// What the parser gets of a piece: session settings blanked, the rest as written.
TEST(TdsSessionSettings, StrippedBeforeParsing) {
  struct Case {
    const char* piece;
    // The tags are the raw values of kind() and are compared as numbers.
    std::vector<size_t> kinds;  // statement tags the parser finds
  };
  // A setting before or after a statement, on the same line or its own, leaves only the real
  // statement. A variable assignment is not a setting and stays as its own statement.
  for (const Case& c : std::vector<Case>{
           {"SET NOCOUNT ON; INSERT INTO t VALUES (1)", {1}},
           {"SET NOCOUNT ON\nSET XACT_ABORT ON\nSELECT 1", {0}},
           {"SET LOCK_TIMEOUT -1 SELECT 1", {0}},
           {"INSERT INTO t VALUES (1) SET NOCOUNT OFF", {1}},
           {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED; DELETE FROM t", {3}},
           {"SET @v = 1; SELECT @v", {18, 0}},
       }) {
    auto parsed = sql::parse_batch(strip_session_settings(c.piece));
    ASSERT_TRUE(parsed.ok()) << c.piece << ": " << parsed.error();
    std::vector<size_t> kinds;
    for (const auto& s : *parsed) kinds.push_back(s.kind());
    EXPECT_EQ(kinds, c.kinds) << c.piece;
  }
  // Left exactly as written: column assignments, a SET NULL action, literals.
  for (const char* piece :
       {"UPDATE t SET a = 1", "UPDATE t SET a += 1, b -= 2", "UPDATE t SET t.a = 1",
        "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN UPDATE SET a = s.a;",
        "ALTER TABLE c ADD CONSTRAINT f FOREIGN KEY (p) REFERENCES p (id) ON DELETE SET NULL",
        "SELECT 'SET NOCOUNT ON'", "SET @v = 1", "SELECT 'unterminated"}) {
    // SET inside UPDATE, MERGE or a foreign-key action, inside a string literal or as a variable
    // assignment is not a setting. An unterminated literal also comes back unchanged.
    EXPECT_EQ(strip_session_settings(piece), piece);
  }
  // Lines stay, so a later error keeps its position.
  EXPECT_EQ(strip_session_settings("SET NOCOUNT ON\nSELECT 1"),
            std::string(14, ' ') + "\nSELECT 1");
}

// A piece lexed once parses to what the blanked text parses to, error
// positions included (a setting before the fault on the same line, multi-byte
// text inside a setting, a fault in the last statement, a lex error).
TEST(TdsPiece, StatementsMatchTheBlankedText) {
  for (const char* text :
       {"SET NOCOUNT ON; INSERT INTO t VALUES (1)", "SET LOCK_TIMEOUT -1 SELECT 1",
        "SET LANGUAGE 'Fran\xC3\xA7"
        "ais' SELECT FROM",
        "SET NOCOUNT ON\nSELECT 1 +", "INSERT INTO t VALUES (1) SET NOCOUNT OFF", "SET NOCOUNT ON",
        "SET @v = 1; SELECT @v", "SELECT 'unterminated", "SET NOCOUNT ON SELECT 'unterminated",
        "SELECT 1 /* note */ SET ANSI_NULLS ON", "UPDATE t SET a = 1 WHERE"}) {
    // A TdsPiece must agree with the two-step path: without_settings equals
    // strip_session_settings, and take_statements equals parse_batch of that text.
    TdsPiece piece{std::string(text)};
    EXPECT_EQ(piece.without_settings(), strip_session_settings(text)) << text;
    auto expected = sql::parse_batch(strip_session_settings(text));
    auto got = piece.take_statements();
    ASSERT_EQ(got.ok(), expected.ok()) << text;
    // On failure the error strings must match exactly, positions included. Kinds are then skipped
    // because there are no statements.
    if (!expected.ok()) {
      EXPECT_EQ(got.error(), expected.error()) << text;
      continue;
    }
    ASSERT_EQ(got->size(), expected->size()) << text;
    for (size_t i = 0; i < got->size(); ++i)
      EXPECT_EQ((*got)[i].kind(), (*expected)[i].kind()) << text;
  }
}

}  // namespace
}  // namespace marlix::server
