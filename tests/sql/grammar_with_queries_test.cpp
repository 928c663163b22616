// Expression and statement forms that reach into queries and type words:
// EXISTS, CAST and CONVERT, windows with ORDER BY, DECLARE, batches of
// SELECTs, nested subqueries, and the stand-alone parsing of stored
// condition texts.
#include <gtest/gtest.h>

#include "expr_text.h"
#include "sql/parser.h"

namespace marlix::sql {
namespace {

using testing::parse_one;
using testing::render;

// EXISTS parses as a Function named EXISTS whose single argument is a Subquery; items holds the
// query's select list, one item here.
TEST(GrammarWithQueriesTest, ExistsCastConvertAndWindows) {
  auto exists = parse_one("EXISTS (SELECT 1)").value();
  const auto& f = exists.as<Expr::Function>();
  EXPECT_EQ(f.name, "EXISTS");
  EXPECT_FALSE(f.distinct);
  ASSERT_EQ(f.args.size(), 1u);
  EXPECT_EQ(f.args[0].as<Expr::Subquery>().query->items.size(), 1u);
  EXPECT_EQ(render(exists), "<a CHECK expression cannot contain EXISTS>");

  // NOT EXISTS is a Unary Not wrapping the EXISTS call.
  auto not_exists = parse_one("NOT EXISTS (SELECT a FROM t WHERE b = 1)").value();
  EXPECT_EQ(not_exists.as<Expr::Unary>().op, UnaryOp::Not);
  EXPECT_TRUE(not_exists.as<Expr::Unary>().expr->is<Expr::Function>());

  auto cast = parse_one("CAST(a AS INT) > 0").value();
  EXPECT_EQ(render(cast), "(CAST([a] AS INT) > 0)");
  // CONVERT takes the type first and the value second and becomes a Cast node; it renders in CAST
  // form.
  auto convert = parse_one("CONVERT(VARCHAR(10), d, 120)").value();
  const auto& c = convert.as<Expr::Cast>();
  EXPECT_EQ(c.data_type, DataType::sized(DataType::Kind::Varchar, 10));
  EXPECT_EQ(render(*c.expr), "[d]");
  // CHAR in a type position is the type word, CHAR( elsewhere the function.
  auto char_cast = parse_one("CAST(CHAR(65) AS CHAR(1))").value();
  EXPECT_EQ(render(char_cast), "CAST(char(65) AS CHAR(1))");
  auto char_convert = parse_one("CONVERT(CHAR(2), CHAR(66))").value();
  EXPECT_EQ(render(char_convert), "CAST(char(66) AS CHAR(2))");

  // The frame clause is skipped, but ORDER BY keys are kept, and DESC sets ascending to false.
  auto win = parse_one(
                 "ROW_NUMBER() OVER (PARTITION BY a ORDER BY b DESC ROWS BETWEEN UNBOUNDED "
                 "PRECEDING AND CURRENT ROW)")
                 .value();
  const auto& w = win.as<Expr::Window>();
  EXPECT_EQ(w.partition_by.size(), 1u);
  ASSERT_EQ(w.order_by.size(), 1u);
  EXPECT_FALSE(w.order_by[0].ascending);
  auto sum = parse_one("SUM(x) OVER (ORDER BY y, z DESC)").value();
  EXPECT_EQ(sum.as<Expr::Window>().order_by.size(), 2u);
  EXPECT_TRUE(sum.as<Expr::Window>().partition_by.empty());

  // Each error is reported at the token where the expected keyword, type or separator is missing;
  // for example, "foo" at col 11 is not a data type.
  struct ErrCase {
    const char* input;
    const char* error;
  } errors[] = {
      {"EXISTS SELECT 1", "parse error at 1:8: expected LParen, got Select"},
      {"EXISTS (SELECT 1", "parse error at 1:17: expected RParen, got Eof"},
      {"CAST(a INT)", "parse error at 1:8: expected As, got Int"},
      {"CAST(a AS foo)", "parse error at 1:11: expected data type, got Ident(\"foo\")"},
      {"CONVERT(INT a)", "parse error at 1:13: expected Comma, got Ident(\"a\")"},
  };
  for (const ErrCase& e : errors) {
    auto r = parse_one(e.input);
    ASSERT_FALSE(r.ok()) << e.input;
    EXPECT_EQ(r.error().to_string(), e.error) << e.input;
  }
}

// Rendered texts are read back with sql::parse_expr, the stored-condition parser, so the CAST and
// CASE forms must be ones it accepts.
TEST(GrammarWithQueriesTest, RoundTripOfCastAndCase) {
  const char* const inputs[] = {
      "CAST(a AS INT) > 0",
      "CAST(price AS DECIMAL(10, 2)) >= 0.5",
      "CONVERT(NVARCHAR(MAX), name) <> ''",
      "CAST(d AS DATETIME2) IS NOT NULL",
      "CASE WHEN CAST(a AS BIGINT) > 0 THEN 1 ELSE 0 END = 1",
  };
  for (const char* input : inputs) {
    auto e = parse_one(input);
    ASSERT_TRUE(e.ok()) << input << ": " << e.error().to_string();
    std::string once = render(e.value());
    auto back = sql::parse_expr(once);
    ASSERT_TRUE(back.ok()) << once << ": " << back.error();
    EXPECT_EQ(render(back.value()), once) << input;
  }
}

// parse_expr reads the text as the condition of "SELECT 1 WHERE {}". The tree it returns holds
// only the condition, which is why the part after the semicolon does not show in the rendering.
TEST(GrammarWithQueriesTest, StoredConditionTexts) {
  auto ok = sql::parse_expr("qty > 0");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(render(ok.value()), "([qty] > 0)");
  auto rest = sql::parse_expr("qty > 0; DROP TABLE t");
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(render(rest.value()), "([qty] > 0)");

  // "SELECT 1 WHERE " is 15 characters, so the text starts at col 16. For example, the Eof after
  // "qty >" is at 16 + 5 = 21.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      // Positions count from the start of "SELECT 1 WHERE {}".
      {"", "parse error at 1:16: unexpected token in expression: Eof"},
      {"qty >", "parse error at 1:21: unexpected token in expression: Eof"},
      {"'open", "lex error at 1:21: unterminated string literal"},
      {"1 UNION SELECT 2", nullptr},
  };
  for (const Case& c : cases) {
    auto r = sql::parse_expr(c.text);
    // A null error marks a text that must be accepted; its tree is not inspected.
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Each batch is split into statements, and their kind() values are compared in order. GO and empty
// statements between semicolons add no statement, as the first three batches show.
TEST(GrammarWithQueriesTest, BatchesOfQueries) {
  struct Case {
    const char* batch;
    std::vector<size_t> kinds;
  } cases[] = {
      {"SELECT 1 GO SELECT 2", {0, 0}},
      {"SELECT 1;SELECT 2", {0, 0}},
      {"SELECT 1;;GO;SELECT 2", {0, 0}},
      {"DECLARE @a INT = 5; SET @a = @a + 1; PRINT @a", {17, 18, 19}},
      {"IF EXISTS (SELECT 1) PRINT 1 ELSE PRINT 2", {20}},
  };
  for (const Case& c : cases) {
    auto r = parse_batch(c.batch);
    ASSERT_TRUE(r.ok()) << c.batch << ": " << r.error();
    std::vector<size_t> kinds;
    for (const Statement& s : r.value()) kinds.push_back(s.kind());
    EXPECT_EQ(kinds, c.kinds) << c.batch;
  }
  // The declared name is stored without its @, and no initial value leaves value empty.
  auto decl = parse_batch("DECLARE @n NVARCHAR(20)").value();
  const auto& d = decl[0].as<Statement::Declare>();
  EXPECT_EQ(d.name, "n");
  EXPECT_EQ(d.data_type, DataType::sized(DataType::Kind::NVarchar, 20));
  EXPECT_FALSE(d.value.has_value());

  // A DECLARE accepts one variable only, failing at the comma. CREATE PROCEDURE is rejected at its
  // first token, before the statements after it are read.
  struct ErrCase {
    const char* batch;
    const char* error;
  } errors[] = {
      {"DECLARE @a INT, @b INT", "parse error at 1:15: expected statement, got Comma"},
      {"SELECT 1; FOO", "parse error at 1:11: expected statement, got Ident(\"FOO\")"},
      {"CREATE PROCEDURE p AS SELECT 1; SELECT 2",
       "parse error at 1:1: CREATE PROCEDURE is not supported"},
      {"SELECT (SELECT 1)", "parse error at 1:9: unexpected token in expression: Select"},
  };
  for (const ErrCase& e : errors) {
    auto r = parse_batch(e.batch);
    ASSERT_FALSE(r.ok()) << e.batch;
    EXPECT_EQ(r.error(), e.error) << e.batch;
  }
}

// The 5,000 unclosed levels fail on the depth limit with "nesting too deep", not with an Eof error
// about the missing closers.
TEST(GrammarWithQueriesTest, NestedSubqueriesAreBounded) {
  std::string deep_exists;
  for (int i = 0; i < 5000; ++i) deep_exists += "SELECT 1 WHERE EXISTS (";
  auto r = parse_batch(deep_exists);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("nesting too deep"), std::string::npos) << r.error();

  std::string shallow = "SELECT 1 WHERE EXISTS (SELECT 1 WHERE EXISTS (SELECT 1))";
  EXPECT_TRUE(parse_batch(shallow).ok());
}

}  // namespace
}  // namespace marlix::sql
