// The batch loop and statement dispatch: separators, transaction and
// savepoint statements, EXEC, PRINT, IF and blocks, refused statements,
// error positions, and the nesting limit.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/memory_limit.h"
#include "common/request_memory.h"
#include "expr_text.h"
#include "sql/parser.h"
#include "tree_text.h"

namespace marlix::sql {
namespace {

using testing::render;

// Parses a batch that must succeed. On failure it records the error with the text and returns an
// empty list, so a following size assertion fails instead of indexing into nothing.
std::vector<Statement> parse_ok(const std::string& text) {
  auto r = parse_batch(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : std::vector<Statement>{};
}

// Parses a batch that must fail and returns its message. An unexpected success yields an empty
// string, so the caller's comparison with the expected message fails too.
std::string parse_fail(const std::string& text) {
  auto r = parse_batch(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error();
}

// Concatenates n copies of s, and n of zero or less gives an empty string; it builds the long and
// deeply nested batches below.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ParserCoreTest, StatementKindsOfSmallBatches) {
  // These are tied to the numbers Statement::kind() returns, so that numbering cannot change
  // without this table changing with it.
  constexpr size_t kPrint = 19, kBegin = 23, kCommit = 24, kRollback = 25, kSavepoint = 26,
                   kBlock = 21, kIf = 20, kExecute = 16, kSetVar = 18;
  struct Case {
    const char* batch;
    std::vector<size_t> kinds;
  } cases[] = {
      {"", {}},
      {"-- nothing here\n/* at all */", {}},
      {";;GO;GO ;", {}},
      {"PRINT 1 GO PRINT 2", {kPrint, kPrint}},
      {"PRINT 1;PRINT 2", {kPrint, kPrint}},
      {"PRINT 1;;GO;PRINT 2", {kPrint, kPrint}},
      {"PRINT 1 PRINT 2", {kPrint, kPrint}},
      {"BEGIN", {kBegin}},
      {"BEGIN;", {kBegin}},
      {"BEGIN WORK", {kBegin}},
      {"begin transaction; commit", {kBegin, kCommit}},
      {"BEGIN TRANSACTION WORK", {kBegin}},
      {"COMMIT TRANSACTION WORK", {kCommit}},
      {"ROLLBACK WORK; ROLLBACK", {kRollback, kRollback}},
      {"SAVE TRANSACTION", {kSavepoint}},
      {"SAVEPOINT a", {kSavepoint}},
      {"RETURN", {}},
      {"RETURN 5; PRINT 1", {kPrint}},
      {"IF @a = 1 PRINT 1", {kIf}},
      {"BEGIN PRINT 1 END", {kBlock}},
      {"BEGIN PRINT 1; PRINT 2; END; PRINT 3", {kBlock, kPrint}},
      {"EXEC p", {kExecute}},
      {"SET @x = 1", {kSetVar}},
  };
  // Each batch is reduced to the kinds of its top-level statements. Batches made only of
  // separators, comments or a top-level RETURN yield an empty list.
  for (const Case& c : cases) {
    auto stmts = parse_ok(c.batch);
    std::vector<size_t> got;
    for (const Statement& s : stmts) got.push_back(s.kind());
    EXPECT_EQ(got, c.kinds) << c.batch;
  }
}

// Each message carries the 1-based line:column of the token it blames. At end of input that is one
// past the last character: PRINT 1 + is nine characters long, so Eof is at 1:10, and PRINT
// followed by a newline puts it at 2:1.
TEST(ParserCoreTest, ErrorsWithPositions) {
  struct Case {
    const char* batch;
    const char* error;
  } cases[] = {
      {"BEGIN TRAN", "parse error at 1:7: expected statement, got Ident(\"TRAN\")"},
      {"ROLLBACK TRANSACTION sp1", "parse error at 1:22: expected statement, got Ident(\"sp1\")"},
      {"SET NOCOUNT ON", "parse error at 1:1: expected statement, got Set"},
      {"DECLARE x INT", "parse error at 1:9: expected @variable after DECLARE, got Ident(\"x\")"},
      {"EXEC p\nSELECT 1", "parse error at 2:1: unexpected token in expression: Select"},
      {"BEGIN PRINT 1; RETURN END", "parse error at 1:26: expected END before end of input"},
      {"BEGIN PRINT 1 GO END", "parse error at 1:18: expected statement, got End"},
      {"PRINT 1; FOO", "parse error at 1:10: expected statement, got Ident(\"FOO\")"},
      {"PRINT 1; )", "parse error at 1:10: expected statement, got RParen"},
      {"END", "parse error at 1:1: expected statement, got End"},
      {"PRINT 1 +", "parse error at 1:10: unexpected token in expression: Eof"},
      {"PRINT\n", "parse error at 2:1: unexpected token in expression: Eof"},
      {"EXEC (1", "parse error at 1:8: expected RParen, got Eof"},
      {"EXEC", "parse error at 1:5: expected identifier, got Eof"},
      {"SET @x 1", "parse error at 1:8: expected Eq, got IntLit(1)"},
      {"PRINT 1 'x", "lex error at 1:11: unterminated string literal"},
      // Bodies that cannot be skipped safely are refused, so nothing runs.
      {"CREATE PROCEDURE p AS SELECT 1; DELETE FROM t",
       "parse error at 1:1: CREATE PROCEDURE is not supported"},
      {"PRINT 1; CREATE PROC p AS PRINT 1", "parse error at 1:10: CREATE PROC is not supported"},
      {"WHILE 1 = 1 PRINT 1; PRINT 2", "parse error at 1:1: WHILE is not supported"},
      {"IF 1 = 1 WHILE 1 = 1 PRINT 1", "parse error at 1:10: WHILE is not supported"},
  };
  // The whole message is compared, so a change to how a token is printed, such as Ident("x") or
  // RParen, breaks these cases.
  for (const Case& c : cases) EXPECT_EQ(parse_fail(c.batch), c.error) << c.batch;
}

// parse_batch lexes as it parses; it must give what lexing the whole text
// first and parsing the token list gives: the same trees, or the same error,
// a lexical error anywhere winning over an earlier parse error.
TEST(ParserCoreTest, LexingAsItParsesMatchesLexingFirst) {
  // Three hundred statements, each with a ';' inside a string literal that must not be taken as a
  // separator, give both paths a long token stream to agree on.
  const std::string many = repeat("INSERT INTO t VALUES (1, 'a;b', 2.5);\n", 300);
  const std::string cases[] = {
      "",
      "SELECT 1",
      "PRINT 1; PRINT 2 GO PRINT 3",
      many,
      many + "SELECT FROM",
      many + "PRINT 'x",
      "SELECT FROM; " + many + "PRINT 'x",
      "SELECT FROM t WHERE; PRINT 1 ! 2",
      "PRINT 1 + ; PRINT 99999999999999999999",
      "IF 1 = 1 BEGIN PRINT 1; PRINT 2 END ELSE PRINT 3; SELECT a FROM b",
      "BEGIN PRINT 1 /* unterminated",
      "PRINT 1 $",
      "RETURN; ;; GO",
      "SELECT [a]]b], \"c d\" FROM x WHERE e = N'f''g' -- trailing",
      "EXEC p 1,",
  };
  for (const std::string& text : cases) {
    auto streamed = parse_batch(text);
    auto tokens = Lexer(text).tokenize();
    // The reference path lexes everything first and turns a lexical error into the same plain
    // error string that parse_batch returns, so the two results compare directly.
    Result<std::vector<Statement>> whole =
        tokens.ok() ? parse_tokens(std::move(tokens).value())
                    : Result<std::vector<Statement>>(err(tokens.error().to_string()));
    // Success must agree first. For SELECT FROM followed by an unterminated string, both must fail
    // with the lex error, even though the parse error comes earlier.
    ASSERT_EQ(streamed.ok(), whole.ok()) << text.substr(0, 80);
    if (!whole.ok()) {
      EXPECT_EQ(streamed.error(), whole.error()) << text.substr(0, 80);
      continue;
    }
    // On success the trees are compared statement by statement through their rendered text.
    ASSERT_EQ(streamed->size(), whole->size()) << text.substr(0, 80);
    for (size_t i = 0; i < whole->size(); ++i)
      EXPECT_EQ(testing::tree_text((*streamed)[i]), testing::tree_text((*whole)[i])) << i;
  }
}

TEST(ParserCoreTest, TransactionAndSavepointPayloads) {
  auto stmts = parse_ok("SAVE TRANSACTION; SAVEPOINT a; SAVE TRAN; SAVE [x y]");
  ASSERT_EQ(stmts.size(), 4u);
  // SAVE TRANSACTION with no name gets the name sp, and a bracketed name keeps its space.
  EXPECT_EQ(stmts[0].as<Statement::Savepoint>().name, "sp");
  EXPECT_EQ(stmts[1].as<Statement::Savepoint>().name, "a");
  // TRAN is not TRANSACTION: it is taken as the name.
  EXPECT_EQ(stmts[2].as<Statement::Savepoint>().name, "TRAN");
  EXPECT_EQ(stmts[3].as<Statement::Savepoint>().name, "x y");
}

TEST(ParserCoreTest, ExecuteForms) {
  // A named argument such as @x = 1 is stored as its value alone. The parenthesized EXEC form is
  // recorded under the procedure name @dynamic, with the string as its one argument.
  auto stmts = parse_ok("EXEC p @x = 1, 2; EXECUTE dbo.proc_1 'a', @v; EXEC ('SELECT 1')");
  ASSERT_EQ(stmts.size(), 3u);
  const auto& a = stmts[0].as<ExecuteStmt>();
  EXPECT_EQ(a.procedure, "p");
  ASSERT_EQ(a.args.size(), 2u);
  EXPECT_EQ(render(a.args[0]), "1");
  EXPECT_EQ(render(a.args[1]), "2");
  const auto& b = stmts[1].as<ExecuteStmt>();
  EXPECT_EQ(b.procedure, "dbo.proc_1");
  ASSERT_EQ(b.args.size(), 2u);
  EXPECT_EQ(b.args[1].as<Expr::Variable>().name, "v");
  const auto& c = stmts[2].as<ExecuteStmt>();
  EXPECT_EQ(c.procedure, "@dynamic");
  ASSERT_EQ(c.args.size(), 1u);
  EXPECT_EQ(render(c.args[0]), "'SELECT 1'");
  // Arguments end at GO as well; a missing comma ends the list.
  stmts = parse_ok("EXEC p 1 GO PRINT 2");
  ASSERT_EQ(stmts.size(), 2u);
  // Only the 1 before GO becomes an argument, and PRINT 2 is the second statement.
  EXPECT_EQ(stmts[0].as<ExecuteStmt>().args.size(), 1u);
}

TEST(ParserCoreTest, IfBranchesAndBlocks) {
  // A RETURN inside an IF branch becomes an Empty statement, instead of vanishing as it does at
  // top level.
  auto stmts = parse_ok("IF @a = 1 RETURN");
  ASSERT_EQ(stmts.size(), 1u);
  const auto& if1 = stmts[0].as<Statement::If>();
  ASSERT_EQ(if1.then_branch.size(), 1u);
  EXPECT_TRUE(if1.then_branch[0].is<Statement::Empty>());
  EXPECT_TRUE(if1.else_branch.empty());
  // render gives this message for the condition on @a, so the check shows that a variable was
  // kept, not the condition's text.
  EXPECT_EQ(render(if1.condition), "<a CHECK expression cannot contain a variable>");

  stmts = parse_ok("IF @a = 1 BEGIN PRINT 1; PRINT 2 END ELSE PRINT 3");
  ASSERT_EQ(stmts.size(), 1u);
  const auto& if2 = stmts[0].as<Statement::If>();
  ASSERT_EQ(if2.then_branch.size(), 2u);  // the block's statements, not a nested block
  EXPECT_TRUE(if2.then_branch[0].is<Statement::Print>());
  ASSERT_EQ(if2.else_branch.size(), 1u);
  EXPECT_EQ(render(if2.else_branch[0].as<Statement::Print>().expr), "3");

  // Nested IF with ELSE binding to the inner IF; empty statements inside
  // a block are dropped.
  stmts = parse_ok("IF 1 = 1 ; IF 2 = 2 PRINT 1 ELSE PRINT 2");
  ASSERT_EQ(stmts.size(), 1u);
  const auto& outer = stmts[0].as<Statement::If>();
  ASSERT_EQ(outer.then_branch.size(), 1u);
  EXPECT_EQ(outer.then_branch[0].as<Statement::If>().else_branch.size(), 1u);
  EXPECT_TRUE(outer.else_branch.empty());

  // Inside a block, RETURN's empty statement is dropped. A nested BEGIN ... END stays a Block of
  // its own, unlike an IF branch, which takes a block's statements directly.
  stmts = parse_ok("BEGIN RETURN; BEGIN PRINT 1 END END");
  ASSERT_EQ(stmts.size(), 1u);
  const auto& block = stmts[0].as<Statement::Block>().statements;
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(block[0].as<Statement::Block>().statements.size(), 1u);
}

// The options after a database or login statement end where its block or IF
// branch ends: END and ELSE belong to the enclosing statement.
TEST(ParserCoreTest, StatementOptionsStopAtEndAndElse) {
  // The login name stops before END, which closes the block.
  auto stmts = parse_ok("BEGIN DROP LOGIN a END");
  ASSERT_EQ(stmts.size(), 1u);
  ASSERT_EQ(stmts[0].as<Statement::Block>().statements.size(), 1u);
  EXPECT_EQ(stmts[0].as<Statement::Block>().statements[0].as<Statement::DropLogin>().name, "a");

  stmts = parse_ok("IF @a = 1 DROP DATABASE d ELSE USE e");
  ASSERT_EQ(stmts.size(), 1u);
  const auto& branch = stmts[0].as<Statement::If>();
  ASSERT_EQ(branch.then_branch.size(), 1u);
  EXPECT_EQ(branch.then_branch[0].as<Statement::DropDatabase>().name, "d");
  ASSERT_EQ(branch.else_branch.size(), 1u);

  // COLLATE x is taken as an option, END closes the block inside the IF, and PRINT 2 is a second
  // top-level statement.
  stmts = parse_ok("IF @a = 1 BEGIN CREATE DATABASE d COLLATE x END PRINT 2");
  ASSERT_EQ(stmts.size(), 2u);
  EXPECT_EQ(stmts[0].as<Statement::If>().then_branch.size(), 1u);
  EXPECT_TRUE(stmts[1].is<Statement::Print>());
}

TEST(ParserCoreTest, TokenOperations) {
  // Drives a Parser over a ready token list to pin its cursor rules. at_ident matches regardless
  // of case, and a failed skip_ident leaves the cursor where it was.
  auto tokens = Lexer("a [b] @c left 42").tokenize();
  ASSERT_TRUE(tokens.ok());
  Parser p(std::move(tokens).value());
  EXPECT_TRUE(p.at_ident("A"));
  EXPECT_FALSE(p.skip_ident("ab"));
  // expect_ident accepts a plain name, a bracketed one without its brackets, a variable with its
  // @, and a word such as left.
  EXPECT_EQ(p.expect_ident().value(), "a");
  EXPECT_EQ(p.expect_ident().value(), "b");
  EXPECT_EQ(p.expect_ident().value(), "@c");
  EXPECT_EQ(p.expect_ident().value(), "left");
  auto not_name = p.expect_ident();
  ASSERT_FALSE(not_name.ok());
  // Column 15 is where 42 begins. The failure does not consume it, since expect_int then reads it.
  EXPECT_EQ(not_name.error().to_string(),
            "parse error at 1:15: expected identifier, got IntLit(42)");
  EXPECT_EQ(p.expect_int().value(), 42);
  // A failing expect_int on the final Eof consumes it: the position is then past the end.
  auto past = p.expect_int();
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().to_string(), "parse error at 0:0: expected integer, got Eof");
  EXPECT_EQ(past.error().debug(),
            "ParseError { message: \"expected integer, got Eof\", line: 0, col: 0 }");
  // Past the end, the cursor still reports Eof and advance keeps returning it.
  EXPECT_TRUE(p.at(TokenKind::Eof));
  EXPECT_EQ(p.advance().kind, TokenKind::Eof);

  tokens = Lexer("dbo . t x.").tokenize();
  Parser q(std::move(tokens).value());
  // Spaces around the dot are allowed, and the parts are joined with a bare dot.
  EXPECT_EQ(q.expect_qualified_ident().value(), "dbo.t");
  auto bad = q.expect_qualified_ident();
  ASSERT_FALSE(bad.ok());
  // x. fails at 1:11, the Eof column just after the ten-character text.
  EXPECT_EQ(bad.error().to_string(), "parse error at 1:11: expected identifier, got Eof");

  // expect_int reports at the token after the one it consumed.
  tokens = Lexer("x y").tokenize();
  Parser r(std::move(tokens).value());
  EXPECT_EQ(r.expect_int().error().to_string(),
            "parse error at 1:3: expected integer, got Ident(\"x\")");
}

// Each batch either parses or fails with one of the two depth messages, and never exhausts the
// stack. Nested IF, BEGIN, parentheses, prefix operators, calls and CASE fail past their limits.
// Left-leaning chains of = and +, and a long IN list, stay flat and parse.
TEST(ParserCoreTest, NestingIsBoundedWithoutCrashing) {
  struct Case {
    std::string batch;
    bool ok;
  } cases[] = {
      {repeat("IF 1 = 1 ", 100) + "PRINT 1", true},
      {repeat("IF 1 = 1 ", 5000) + "PRINT 1", false},
      {repeat("BEGIN ", 60) + "PRINT 1" + repeat(" END", 60), true},
      {repeat("BEGIN ", 5000) + "PRINT 1", false},
      {"PRINT " + repeat("(", 120) + "1" + repeat(")", 120), true},
      {"PRINT " + repeat("(", 5000) + "1" + repeat(")", 5000), false},
      {"PRINT " + repeat("NOT ", 5000) + "1", false},
      {"PRINT " + repeat("- ", 5000) + "1", false},
      {"PRINT " + repeat("f(", 5000) + "1" + repeat(")", 5000), false},
      {"PRINT " + repeat("CASE WHEN ", 5000) + "1", false},
      {"PRINT " + repeat("a = ", 5000) + "1", true},  // a chain: ((a = a) = a) ...
      {"PRINT 1" + repeat(" + 1", 1000), true},
      {"PRINT 1" + repeat(" + 1", 100000), true},
      {"PRINT 1" + repeat(" IS NULL", 5000), false},
      {"PRINT x IN (1" + repeat(", 1", 20000) + ")", true},
  };
  for (const Case& c : cases) {
    auto r = parse_batch(c.batch);
    EXPECT_EQ(r.ok(), c.ok) << c.batch.substr(0, 40) << " (" << c.batch.size() << " bytes)";
    // The message is checked only where failure was both expected and seen, because an unexpected
    // result is already reported above.
    if (!c.ok && !r.ok()) {
      EXPECT_TRUE(r.error().find("nesting too deep") != std::string::npos ||
                  r.error().find("expression too deep") != std::string::npos)
          << r.error();
    }
  }
  // A node over a node over ... with no nesting guard between them: the tree
  // depth itself is bounded.
  auto deep = parse_batch("PRINT 1" + repeat(" IS NULL", 5000));
  ASSERT_FALSE(deep.ok());
  // Column 8201 is the IS of the 1025th " IS NULL". PRINT 1 takes seven columns and each suffix
  // eight, so the k-th IS (counting from 0) starts at 9 + 8k, and 9 + 8 * 1024 = 8201.
  EXPECT_EQ(deep.error(), "parse error at 1:8201: expression too deep (more than 1024 levels)");
}

// The tokens a request's text makes count against the memory limit: past it
// a batch fails with the limit's message alone, whether it was lexed first
// (a short text, or a caller's token list) or as it was parsed; statements
// and lexers outside a request are not charged.
TEST(ParserCoreTest, TokensOfARequestCountAgainstTheMemoryLimit) {
  // The limit is lowered for this test and restored to the maximum at the end, so later tests run
  // without it.
  constexpr std::uint64_t kLimit = 4 * 1024 * 1024;
  set_memory_limit(kLimit);
  // Builds an IN list of the given number of items. Each item after the first adds a comma and a
  // literal, so n items make about 2n tokens.
  auto in_list = [](std::size_t items) {
    std::string sql = "SELECT 1 WHERE 1 IN (0";
    for (std::size_t i = 1; i < items; ++i) sql += ",1";
    return sql + ")";
  };
  // Twice the tokens that the limit covers, and a tenth of them.
  const std::size_t too_many = kLimit / kChargedBytesPerToken;
  const std::string long_text = in_list(too_many);
  const std::string short_text = "SELECT 1 WHERE 1 IN (1, 2, 3)";
  {
    // Inside a request, the long text fails both through parse_batch and through the lexer alone.
    // The lexer's error is flagged as a memory-limit error and prints only the limit's message.
    RequestMemory request;
    auto parsed = parse_batch(long_text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), memory_limit_message());
    auto lexed = Lexer(long_text).tokenize();
    ASSERT_FALSE(lexed.ok());
    EXPECT_TRUE(lexed.error().memory_limit);
    EXPECT_EQ(lexed.error().to_string(), memory_limit_message());
  }
  {
    RequestMemory request;
    ASSERT_TRUE(parse_batch(in_list(too_many / 10)).ok());
    // A tenth of the tokens fits, and the request has still been charged for at least two tokens
    // per item.
    EXPECT_GE(request.charge().used(), too_many / 10 * 2 * kChargedBytesPerToken);
    // A short batch still parses in the same request after that charge.
    ASSERT_TRUE(parse_batch(short_text).ok());
  }
  EXPECT_TRUE(parse_batch(long_text).ok()) << "outside a request nothing is charged";
  // Once both requests have ended, nothing remains charged.
  EXPECT_EQ(memory_in_use(), 0u);
  set_memory_limit(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace marlix::sql
