// The TDS batch runner on a real engine: GO pieces, statements and their
// tokens, errors that do not stop the batch, the end-of-batch rollback.
#include "server/tds/tds_batch_runner.h"

#include <gtest/gtest.h>

#include "server/tds_fixture.h"

namespace marlix::server {
namespace {

// Pieces split only at a line holding GO alone, in any case, with spaces and a CR allowed around
// it. A count, a semicolon, a comment or other text on that line keeps it as ordinary text. Blank
// pieces are dropped and each piece is trimmed at its ends, so the CR LF after SELECT 2 goes while
// the carriage returns inside the quoted literal stay.
TEST(TdsGoSplit, Pieces) {
  struct Case {
    std::string batch;
    std::vector<std::string> pieces;
  };
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"  \n\t\n", {}},
           {"GO\ngo\n  Go  \n", {}},
           {"SELECT 1\nGO\nSELECT 2", {"SELECT 1", "SELECT 2"}},
           {"SELECT 1\r\ngo  \r\nSELECT 2\r\n", {"SELECT 1", "SELECT 2"}},
           {"SELECT 1\nGO 2\nSELECT 2", {"SELECT 1\nGO 2\nSELECT 2"}},
           {"SELECT 1\nGO;\nSELECT 2", {"SELECT 1\nGO;\nSELECT 2"}},
           {"SELECT 1\nGO -- done\nSELECT 2", {"SELECT 1\nGO -- done\nSELECT 2"}},
           {"SELECT 1 GO\nSELECT 2", {"SELECT 1 GO\nSELECT 2"}},
           {"SELECT 1\n\nGO\n\nGO\nSELECT 2\ngo", {"SELECT 1", "SELECT 2"}},
           {"SELECT 'a\r\r'\nGO", {"SELECT 'a\r\r'"}},
           {"a\ngO", {"a"}},
       }) {
    EXPECT_EQ(split_go_pieces(c.batch), c.pieces) << c.batch;
  }
}

using TdsBatch = TdsFixture;

TEST_F(TdsBatch, PiecesAnswerInOrderAndFailuresDoNotStopTheBatch) {
  batch("CREATE TABLE t (id INT PRIMARY KEY, name NVARCHAR(20))");
  // The mixed-case GO line with trailing spaces and a CR splits this into two pieces, each
  // answered on its own.
  auto tokens = batch("SELECT 1 AS a\ngo  \r\nSELECT 2 AS b");
  EXPECT_EQ(rows(tokens), (std::vector<std::string>{"1", "2"}));
  // Six tokens, three per piece (the column list, one row and a DONE), so tokens[2] is the first
  // piece's DONE.
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].columns, std::vector<std::string>{"a"});
  // 0x0011 is DONE_COUNT plus DONE_MORE: the row count is valid and another piece follows.
  EXPECT_EQ(tokens[2].status, 0x0011);
  EXPECT_EQ(tokens[2].count, 1u);

  // The failing SELECT and the next statement share one piece with no GO, yet the second still
  // runs after the error.
  tokens = batch("SELECT * FROM missing\nSELECT 3 AS c");
  ASSERT_EQ(errors(tokens).size(), 1u);
  EXPECT_EQ(rows(tokens), std::vector<std::string>{"3"});
  // tokens[1] follows the error token and carries DONE_MORE with the DONE_ERROR bit, 0x0003.
  EXPECT_EQ(tokens[1].status, 0x0003);

  // The first piece fails to parse, while the piece after GO parses on its own and still answers.
  tokens = batch("SELEC 1\nGO\nSELECT 4 AS d");
  ASSERT_EQ(errors(tokens).size(), 1u);
  EXPECT_EQ(errors(tokens)[0].rfind("parse error at 1:", 0), 0u) << errors(tokens)[0];
  EXPECT_EQ(rows(tokens), std::vector<std::string>{"4"});
  // tokens[0] is the error token, with number 50000, state 16, class 16 and the server name the
  // runner reports.
  EXPECT_EQ(tokens[0].number, 50000u);
  EXPECT_EQ(tokens[0].state, 16);
  EXPECT_EQ(tokens[0].klass, 16);
  EXPECT_EQ(tokens[0].server, "MarlixSQL");

  // With "GO 2" the whole text is one piece, which does not parse.
  tokens = batch("SELECT 1\nGO 2\nSELECT 2");
  EXPECT_EQ(errors(tokens).size(), 1u);
  EXPECT_TRUE(rows(tokens).empty());
}

// A batch with no statements (empty, only GO lines or only whitespace) still gets one DONE with no
// status bits and a zero count.
TEST_F(TdsBatch, EmptyBatchesAnswerOneDone) {
  for (const char* sql : {"", "GO\n  go \nGO", "  \n "}) {
    auto tokens = batch(sql);
    ASSERT_EQ(tokens.size(), 1u) << sql;
    EXPECT_EQ(tokens[0].status, 0x0000);
    EXPECT_EQ(tokens[0].count, 0u);
  }
}

TEST_F(TdsBatch, CurrentCommandsAndCounts) {
  batch("CREATE TABLE t (id INT PRIMARY KEY, v INT)");
  struct Case {
    const char* sql;
    uint16_t command;
    uint64_t count;
  };
  // Each statement answers with a single DONE. For DML its command code names the statement (0xC1
  // insert, 0xC3 update, 0xC4 delete) and its count is the rows touched. DDL reports command 0 and
  // count 0. Status 0x0010 marks the count valid, and there is no DONE_MORE since nothing follows.
  for (const Case& c :
       {Case{"INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)", 0xC1, 3},
        Case{"UPDATE t SET v = v + 1 WHERE id > 1", 0xC3, 2},
        Case{"DELETE FROM t WHERE id = 3", 0xC4, 1}, Case{"CREATE TABLE u (x INT)", 0, 0}}) {
    auto tokens = batch(c.sql);
    ASSERT_EQ(tokens.size(), 1u) << c.sql;
    EXPECT_EQ(tokens[0].command, c.command) << c.sql;
    EXPECT_EQ(tokens[0].count, c.count) << c.sql;
    EXPECT_EQ(tokens[0].status, 0x0010) << c.sql;
  }
  // After the cases, id 3 is deleted and id 2 was raised to 21 by the update, so two rows remain;
  // the fixture joins a row's values with '|'.
  auto tokens = batch("SELECT id, v FROM t ORDER BY id");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].columns, (std::vector<std::string>{"id", "v"}));
  EXPECT_EQ(rows(tokens), (std::vector<std::string>{"1|10", "2|21"}));
  // A SELECT's closing DONE uses command 0 but still counts its rows.
  EXPECT_EQ(tokens[3].command, 0);
  EXPECT_EQ(tokens[3].count, 2u);
}

TEST_F(TdsBatch, TransactionSpansPiecesOfOneBatchOnly) {
  batch("CREATE TABLE t (id INT PRIMARY KEY)");
  // BEGIN, INSERT and COMMIT in three GO pieces form one transaction, so the row survives.
  auto tokens = batch("BEGIN TRANSACTION\nGO\nINSERT INTO t VALUES (1)\nGO\nCOMMIT");
  EXPECT_TRUE(errors(tokens).empty());
  EXPECT_EQ(rows(batch("SELECT id FROM t")), std::vector<std::string>{"1"});

  // A batch that ends with its transaction still open is rolled back, and the runner adds an error
  // saying so.
  tokens = batch("BEGIN TRANSACTION\nINSERT INTO t VALUES (2)");
  // Four tokens. tokens[1] is the INSERT's DONE, which still reports one row before the rollback
  // removes it.
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[1].command, 0xC1);
  EXPECT_EQ(tokens[1].count, 1u);
  EXPECT_EQ(errors(tokens),
            std::vector<std::string>{"open transaction rolled back at end of batch"});
  EXPECT_EQ(rows(batch("SELECT id FROM t")), std::vector<std::string>{"1"});

  // The rollback also undoes definitions, as ROLLBACK does.
  tokens = batch("BEGIN TRANSACTION\nCREATE TABLE later (x INT)\nINSERT INTO later VALUES (1)");
  EXPECT_EQ(errors(tokens),
            std::vector<std::string>{"open transaction rolled back at end of batch"});
  // The table created inside the rolled-back transaction is gone, so selecting from it fails.
  EXPECT_EQ(errors(batch("SELECT x FROM later")).size(), 1u);
  // ... and leaves the indexes matching the rows.
  EXPECT_TRUE(errors(batch("INSERT INTO t VALUES (2)")).empty());
  EXPECT_EQ(rows(batch("SELECT id FROM t WHERE id = 2")), std::vector<std::string>{"2"});
}

TEST_F(TdsBatch, UseAndDroppingTheCurrentDatabase) {
  // CREATE DATABASE answers one DONE with a count of 1.
  auto tokens = batch("CREATE DATABASE other");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].count, 1u);
  // USE answers a bare DONE and changes the fixture's current_ database name.
  tokens = batch("USE other");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].status, 0x0000);
  EXPECT_EQ(tokens[0].count, 0u);
  EXPECT_EQ(current_, "other");
  batch("CREATE TABLE only_here (x INT)");
  EXPECT_TRUE(errors(batch("SELECT x FROM only_here")).empty());

  // An unknown database gives an error and leaves current_ as it was.
  EXPECT_EQ(errors(batch("USE nowhere")).size(), 1u);
  EXPECT_EQ(current_, "other");
  // Only the refusal is reported, because COMMIT closes the transaction before the batch ends.
  EXPECT_EQ(errors(batch("BEGIN TRANSACTION\nUSE main\nCOMMIT")),
            std::vector<std::string>{"USE is not allowed inside an active transaction"});
  EXPECT_EQ(current_, "other");

  // The name matches regardless of case, and dropping the current database moves current_ back to
  // main.
  EXPECT_TRUE(errors(batch("DROP DATABASE OTHER")).empty());
  EXPECT_EQ(current_, "main");
}

TEST_F(TdsBatch, DatabaseStatementsAreRefusedInsideATransaction) {
  // CREATE DATABASE inside a transaction is refused; the later USE fails, showing the database was
  // never made.
  auto tokens = batch("BEGIN TRANSACTION\nCREATE DATABASE inside\nCOMMIT");
  ASSERT_EQ(errors(tokens).size(), 1u);
  EXPECT_EQ(errors(batch("USE inside")).size(), 1u);
}

TEST_F(TdsBatch, VariablesLiveForOneBatch) {
  // A variable set in one piece is still visible in the next piece of the same batch.
  auto tokens = batch("SET @v = 41\nGO\nSELECT @v + 1 AS n");
  EXPECT_EQ(rows(tokens), std::vector<std::string>{"42"});
  // A new batch starts with no variables, so @v reads as NULL.
  tokens = batch("SELECT @v AS n");
  EXPECT_EQ(rows(tokens), std::vector<std::string>{"NULL"});
  tokens = batch("DECLARE @w INT = 5\nSELECT @w AS n");
  EXPECT_EQ(rows(tokens), std::vector<std::string>{"5"});
}

TEST_F(TdsBatch, ProbesNeverReachTheParserAndNeverSwallowStatements) {
  // Does not parse, but is a procedure call the probes acknowledge.
  auto tokens = batch("EXEC sp_help (((");
  // One token and no error means the probe answered it without the parser.
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_TRUE(errors(tokens).empty());

  batch("CREATE TABLE t (id INT PRIMARY KEY)");
  // A probe statement before a semicolon must not hide the INSERT after it. The final SELECT below
  // shows id 1 was inserted and later deleted, and id 2 was kept.
  tokens = batch("SET NOCOUNT ON; INSERT INTO t VALUES (1)");
  EXPECT_TRUE(errors(tokens).empty());
  tokens = batch("SET NOCOUNT ON\nSET TEXTSIZE 100\nINSERT INTO t VALUES (2)\nSET NOCOUNT OFF");
  EXPECT_TRUE(errors(tokens).empty());
  tokens = batch("SELECT @@VERSION AS v; DELETE FROM t WHERE id = 1");
  EXPECT_TRUE(errors(tokens).empty());
  EXPECT_EQ(rows(batch("SELECT id FROM t")), std::vector<std::string>{"2"});

  // SYSTEM_USER with a FROM clause must not come back as a single row reading sa.
  tokens = batch("SELECT SYSTEM_USER AS u FROM t");
  EXPECT_NE(rows(tokens), std::vector<std::string>{"sa"});
}

TEST_F(TdsBatch, CatalogViewsAnswerOnlyASelectFromTheView) {
  batch("CREATE TABLE notes (id INT PRIMARY KEY, body NVARCHAR(100))");
  // A SELECT on the INFORMATION_SCHEMA view is answered with every column of the view and, here,
  // one row for the one table.
  auto tokens = batch("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES");
  EXPECT_TRUE(errors(tokens).empty());
  ASSERT_FALSE(tokens.empty());
  EXPECT_GT(tokens[0].columns.size(), 1u);  // the whole view, whatever the select list
  EXPECT_EQ(rows(tokens).size(), 1u);
  EXPECT_EQ(tokens.back().command, 0);

  // A view name in a literal is data, not a query of the view.
  tokens = batch("INSERT INTO notes VALUES (1, 'information_schema.tables')");
  EXPECT_TRUE(errors(tokens).empty());
  ASSERT_EQ(tokens.size(), 1u);
  // The INSERT runs as a normal statement: one DONE with the insert command.
  EXPECT_EQ(tokens[0].command, 0xC1);
  EXPECT_EQ(rows(batch("SELECT body FROM notes")),
            std::vector<std::string>{"information_schema.tables"});
}

TEST_F(TdsBatch, LoginStatementsAreRefused) {
  // The CREATE LOGIN is refused with one error, while the SELECT after it still returns its row.
  auto tokens = batch("CREATE LOGIN bob WITH PASSWORD = 'Secret#123'\nSELECT 1 AS x");
  EXPECT_EQ(errors(tokens), std::vector<std::string>{
                                "server logins can only be managed through the MarlixSQL server"});
  EXPECT_EQ(rows(tokens), std::vector<std::string>{"1"});
  // However the statement reaches the server, run from a text built as the
  // batch runs included, it is refused the same way.
  for (const char* form : {
           "EXEC('CREATE LOGIN bob WITH PASSWORD = ''Secret#123''')",
           "DECLARE @s VARCHAR(200) = 'CREATE LOGIN bob WITH PASSWORD = ''Secret#123'''; EXEC(@s)",
           "DECLARE @s VARCHAR(300) = CONCAT('CREATE LOGIN bob WITH PASS', "
           "'WORD = ''Secret#123'''); EXEC(@s)",
           "DECLARE @k VARCHAR(20) = 'PASSWORD'; DECLARE @s VARCHAR(300) = CONCAT('ALTER LOGIN sa "
           "WITH ', @k, ' = ''Secret#123'''); EXEC(@s)",
       }) {
    // Each form builds the login statement while the batch runs: EXEC of a literal, of a variable,
    // of a CONCAT that splits the keyword, or with the keyword held in a variable. Every form gets
    // the same single refusal.
    tokens = batch(form);
    EXPECT_EQ(
        errors(tokens),
        std::vector<std::string>{"server logins can only be managed through the MarlixSQL server"})
        << form;
  }
}

TEST_F(TdsBatch, LongTextsTravelWhole) {
  batch("CREATE TABLE notes (id INT PRIMARY KEY, body NVARCHAR(MAX))");
  // 4500 characters: 9000 bytes in UTF-16, past NVARCHAR(4000).
  const std::string body(4500, 'z');
  EXPECT_TRUE(
      errors(batch("INSERT INTO notes VALUES (1, '" + body + "'), (2, NULL), (3, '')")).empty());
  // Five tokens: the column metadata, three rows and the DONE.
  auto tokens = batch("SELECT body FROM notes ORDER BY id");
  ASSERT_EQ(tokens.size(), 5u);
  // A max length of 0xFFFF marks the column as NVARCHAR(MAX) in the metadata.
  EXPECT_EQ(tokens[0].max_lengths, std::vector<uint16_t>{0xFFFF});
  EXPECT_EQ(tokens[1].values[0], body);
  // NULL and the empty string stay distinct values.
  EXPECT_EQ(tokens[2].values[0], std::nullopt);
  EXPECT_EQ(tokens[3].values[0], "");
}

}  // namespace
}  // namespace marlix::server
