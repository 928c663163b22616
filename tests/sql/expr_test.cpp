// The expression grammar (binding powers, grouping and the shapes it
// builds, checked through the rendered text) and the SQL text form of
// expressions, which must read back as the same expression.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "expr_text.h"
#include "sql/parser.h"

namespace marlix::sql {
namespace {

using testing::parse_one;
using testing::render;

// Folds both outcomes into one string so a single EXPECT_EQ can check either. A parse failure
// becomes "error: " plus the error's to_string. A parsed tree goes through render, which itself
// turns a refused expression into its message in angle brackets.
std::string parse_and_render(const std::string& text) {
  auto e = parse_one(text);
  return e.ok() ? render(e.value()) : "error: " + e.error().to_string();
}

// Shows the tree's shape through the rendered text, where each binary operation gets its own
// parentheses. For example, "1 + 2 * 3" renders "(1 + (2 * 3))" because * binds tighter. Per the
// table, || binds tighter than * and +. Unary - and ~ bind looser than * and || but tighter than +
// and -, so "-2 * 3" is -(2 * 3). Among the bitwise operators, | binds tighter than ^, ^ tighter
// than &, and & tighter than =.
TEST(ExprGrammarTest, GroupingAndShapes) {
  struct Case {
    // Written with the usual spellings; the parser also accepts !=, !> and !<, which come back as
    // <>, <= and >= respectively.
    const char* input;
    // Names render in brackets. A same-power left operand continues its parent's parentheses
    // instead of opening its own. Floats always carry a decimal point, so 1.5E+3 renders 1500.0.
    // Known function names are upper-cased, LEFT and CHAR come back lower-case, and unknown names
    // keep their spelling. A bare niladic name such as current_timestamp gains "()", while one
    // written with "()" keeps its case. "a.b.c" keeps only its last two parts.
    const char* rendered;
  } cases[] = {
      // Binding powers and left grouping.
      {"1 + 2 * 3", "(1 + (2 * 3))"},
      // A left operand of the same power renders without its own
      // parentheses: (1 - 2 - 3) is ((1 - 2) - 3), never 1 - (2 - 3).
      {"1 - 2 - 3", "(1 - 2 - 3)"},
      {"1 - (2 - 3)", "(1 - (2 - 3))"},
      {"8 / 4 % 3 * 2", "(8 / 4 % 3 * 2)"},
      {"a + b || c", "([a] + ([b] || [c]))"},
      {"2 * 3 || 'x'", "(2 * (3 || 'x'))"},
      {"a OR b AND c", "([a] OR ([b] AND [c]))"},
      {"a AND b OR c AND d", "(([a] AND [b]) OR ([c] AND [d]))"},
      {"NOT a = 1 OR b", "((NOT ([a] = 1)) OR [b])"},
      {"NOT a = b AND c", "((NOT ([a] = [b])) AND [c])"},
      {"NOT NOT a", "(NOT (NOT [a]))"},
      {"a & b = c", "(([a] & [b]) = [c])"},
      {"a ^ b | c", "([a] ^ ([b] | [c]))"},
      {"a | b & c", "(([a] | [b]) & [c])"},
      {"a & b ^ c", "([a] & ([b] ^ [c]))"},
      {"a + 1 = b - 1", "(([a] + 1) = ([b] - 1))"},
      {"a = b = c", "([a] = [b] = [c])"},
      {"a = (b = c)", "([a] = ([b] = [c]))"},
      {"a <> b AND a != b", "(([a] <> [b]) AND ([a] <> [b]))"},
      {"a <= b OR a !> b", "(([a] <= [b]) OR ([a] <= [b]))"},
      {"a >= b OR a !< b", "(([a] >= [b]) OR ([a] >= [b]))"},
      {"a < b OR a > b", "(([a] < [b]) OR ([a] > [b]))"},
      // Prefix operators.
      {"-2 + 3", "((-2) + 3)"},
      {"-2 - 3", "((-2) - 3)"},
      {"-2 * 3", "(-(2 * 3))"},
      {"-a.b", "(-[a].[b])"},
      {"- -1", "(-(-1))"},
      {"~a + b", "((~[a]) + [b])"},
      {"~a * b", "(~([a] * [b]))"},
      {"-a || b", "(-([a] || [b]))"},
      // Predicates.
      {"x IN (1, 2)", "([x] IN (1, 2))"},
      {"x NOT IN (1, 2)", "([x] NOT IN (1, 2))"},
      {"x IS NULL", "([x] IS NULL)"},
      {"x IS NOT NULL", "([x] IS NOT NULL)"},
      {"NOT a IS NULL", "(NOT ([a] IS NULL))"},
      {"a LIKE 'x%'", "([a] LIKE 'x%')"},
      {"a NOT LIKE 'x' || b", "([a] NOT LIKE ('x' || [b]))"},
      {"a LIKE b + c", "([a] LIKE ([b] + [c]))"},
      {"a LIKE b AND c", "(([a] LIKE [b]) AND [c])"},
      {"a BETWEEN 1 AND 2.5", "([a] BETWEEN 1 AND 2.5)"},
      {"a BETWEEN 1 AND 2 AND b", "(([a] BETWEEN 1 AND 2) AND [b])"},
      {"a NOT BETWEEN b + 1 AND c", "([a] NOT BETWEEN ([b] + 1) AND [c])"},
      {"a + 1 IN (b) = c", "((([a] + 1) IN ([b])) = [c])"},
      // Names.
      {"t.*", "[t].[*]"},
      {"(a).b", "[a].[b]"},
      {"a.b.c", "[b].[c]"},
      {"[left]", "[left]"},
      {"key + top", "([key] + [top])"},
      {"[a]]b] + \"c d\"", "([a]]b] + [c d])"},
      {"@v", "<a CHECK expression cannot contain a variable>"},
      // Calls.
      {"COUNT(*)", "COUNT(*)"},
      {"count(DISTINCT a)", "COUNT(DISTINCT [a])"},
      {"Coalesce(a, b, 0)", "COALESCE([a], [b], 0)"},
      {"sum(x) + max(y)", "(SUM([x]) + MAX([y]))"},
      {"my_func()", "my_func()"},
      {"UPPER(name)", "UPPER([name])"},
      {"LEFT(name, 2)", "left([name], 2)"},
      {"current_timestamp", "CURRENT_TIMESTAMP()"},
      {"current_timestamp()", "current_timestamp()"},
      {"Session_User", "SESSION_USER()"},
      {"CHAR(65) + CHAR(66)", "(char(65) + char(66))"},
      {"[my func](1)", "[my func](1)"},
      {"[cast](1)", "[cast](1)"},
      // CASE.
      {"CASE WHEN a THEN 1 END", "CASE WHEN [a] THEN 1 END"},
      {"CASE x WHEN 1 THEN 'a' ELSE 'b' END", "CASE [x] WHEN 1 THEN 'a' ELSE 'b' END"},
      {"CASE WHEN a > 1 THEN 1 WHEN a < 0 THEN -1 END + 1",
       "(CASE WHEN ([a] > 1) THEN 1 WHEN ([a] < 0) THEN (-1) END + 1)"},
      // Literals.
      {"'it''s'", "'it''s'"},
      {"TRUE OR FALSE", "(TRUE OR FALSE)"},
      {"NULL", "NULL"},
      {"2.0", "2.0"},
      {"0.1 + 1.5E+3", "(0.1 + 1500.0)"},
      {"10000000000000000000.0", "10000000000000000000.0"},
      {"9223372036854775807", "9223372036854775807"},
  };
  // Streams the input after a failure so the message names the failing case.
  for (const Case& c : cases) EXPECT_EQ(parse_and_render(c.input), c.rendered) << c.input;
}

// Positions are 1-based line:col of the token where parsing stopped; for example, "x NOT = 1"
// stops at col 7, the "=". The table also shows that unary + does not exist, and that an empty
// text fails on Eof at 1:1. CHAR and INT alone are type words, not names. A parenthesised SELECT
// is not an expression here.
TEST(ExprGrammarTest, Errors) {
  struct Case {
    const char* input;
    // Parse error text without the "error: " prefix, which the loop adds so it matches
    // parse_and_render.
    const char* error;
  } cases[] = {
      {"x NOT = 1", "parse error at 1:7: expected IN, LIKE, or BETWEEN after NOT"},
      {"x NOT", "parse error at 1:6: expected IN, LIKE, or BETWEEN after NOT"},
      {"x IS TRUE", "parse error at 1:6: expected Null, got True"},
      {"1.x", "parse error at 1:3: unexpected '.' in expression"},
      {"(a + b).c", "parse error at 1:9: unexpected '.' in expression"},
      {"COUNT()", "parse error at 1:7: unexpected token in expression: RParen"},
      {"(SELECT 1)", "parse error at 1:2: unexpected token in expression: Select"},
      {"x IN (SELECT 1)", "parse error at 1:7: unexpected token in expression: Select"},
      {"x IN 1", "parse error at 1:6: expected LParen, got IntLit(1)"},
      {"a BETWEEN 1 OR 2", "parse error at 1:13: expected And, got Or"},
      {"+1", "parse error at 1:1: unexpected token in expression: Plus"},
      {"", "parse error at 1:1: unexpected token in expression: Eof"},
      {"CHAR", "parse error at 1:1: unexpected token in expression: Char"},
      {"INT(1)", "parse error at 1:1: unexpected token in expression: Int"},
      {"(1", "parse error at 1:3: expected RParen, got Eof"},
      {"f(1", "parse error at 1:4: expected RParen, got Eof"},
      {"f(1,)", "parse error at 1:5: unexpected token in expression: RParen"},
      {"CASE WHEN 1 THEN 2", "parse error at 1:19: expected End, got Eof"},
      {"CASE WHEN 1 2 END", "parse error at 1:13: expected Then, got IntLit(2)"},
      {"t.", "parse error at 1:3: expected identifier, got Eof"},
      {"ROW_NUMBER() OVER ROWS", "parse error at 1:19: expected LParen, got Rows"},
      {"f() OVER (PARTITION a)", "parse error at 1:21: expected By, got Ident(\"a\")"},
      {"f() OVER (", "parse error at 1:11: expected RParen, got Eof"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_and_render(c.input), std::string("error: ") + c.error) << c.input;
}

// Checks the node fields behind the rendered forms, which rendering alone cannot tell apart.
TEST(ExprGrammarTest, NodeFields) {
  // value() is taken directly because each text here is expected to parse.
  auto count = parse_one("COUNT(*)").value();
  const auto& f = count.as<Expr::Function>();
  EXPECT_EQ(f.name, "COUNT");
  ASSERT_EQ(f.args.size(), 1u);
  EXPECT_TRUE(f.args[0].is<Expr::Star>());
  EXPECT_FALSE(f.distinct);

  auto niladic = parse_one("current_timestamp").value();
  EXPECT_EQ(niladic.as<Expr::Function>().name, "CURRENT_TIMESTAMP");
  EXPECT_TRUE(niladic.as<Expr::Function>().args.empty());

  // DISTINCT with no argument after it is accepted, leaving distinct set and the argument list
  // empty.
  auto distinct = parse_one("my_f(DISTINCT)").value();
  EXPECT_TRUE(distinct.as<Expr::Function>().distinct);
  EXPECT_TRUE(distinct.as<Expr::Function>().args.empty());

  // In a three-part name the first part is dropped: the table is the middle part and the column is
  // the last.
  auto col = parse_one("dbo.t.c").value();
  EXPECT_EQ(col.as<Expr::Column>().table, "t");
  EXPECT_EQ(col.as<Expr::Column>().name, "c");
  // With one part, table is left empty and the name keeps its case.
  auto plain = parse_one("Name").value();
  EXPECT_FALSE(plain.as<Expr::Column>().table.has_value());
  EXPECT_EQ(plain.as<Expr::Column>().name, "Name");

  // The lexer strips only the first @ of @@ROWCOUNT, so the variable name keeps the second one.
  auto var = parse_one("@@ROWCOUNT").value();
  EXPECT_EQ(var.as<Expr::Variable>().name, "@ROWCOUNT");

  // A minus sign is never part of a number: "-5" is Neg over the literal 5. This is why negative
  // values render with a unary minus in the literal tests.
  auto lit = parse_one("-5").value();
  const auto& neg = lit.as<Expr::Unary>();
  EXPECT_EQ(neg.op, UnaryOp::Neg);
  EXPECT_EQ(std::get<int64_t>(neg.expr->as<Expr::Literal>().value), 5);

  auto in = parse_one("x NOT IN (1, 2, 3)").value();
  EXPECT_TRUE(in.as<Expr::InList>().negated);
  EXPECT_EQ(in.as<Expr::InList>().list.size(), 3u);

  auto cas = parse_one("CASE x WHEN 1 THEN 'a' END").value();
  EXPECT_TRUE(cas.as<Expr::Case>().operand.has_value());
  EXPECT_FALSE(cas.as<Expr::Case>().else_result.has_value());

  // The window's frame clause is read over; a window cannot be stored.
  auto win = parse_one(
                 "ROW_NUMBER() OVER (PARTITION BY a, b ROWS BETWEEN UNBOUNDED PRECEDING AND "
                 "CURRENT ROW)")
                 .value();
  const auto& w = win.as<Expr::Window>();
  EXPECT_EQ(w.function->as<Expr::Function>().name, "ROW_NUMBER");
  EXPECT_EQ(w.partition_by.size(), 2u);
  EXPECT_TRUE(w.order_by.empty());
  // A window parses, but expr_to_sql refuses it, so render shows the refusal.
  EXPECT_EQ(render(win), "<a CHECK expression cannot contain a window function>");
  // An empty OVER () still makes a Window node, with no partition.
  auto bare = parse_one("SUM(x) OVER ()").value();
  EXPECT_TRUE(bare.is<Expr::Window>());
  EXPECT_TRUE(bare.as<Expr::Window>().partition_by.empty());

  // Binary operator codes as stored.
  struct OpCase {
    const char* text;
    int code;
  } ops[] = {{"a + b", 0},  {"a - b", 1},   {"a * b", 2},    {"a / b", 3},   {"a % b", 4},
             {"a || b", 5}, {"a = b", 6},   {"a <> b", 7},   {"a < b", 8},   {"a <= b", 9},
             {"a > b", 10}, {"a >= b", 11}, {"a AND b", 12}, {"a OR b", 13}, {"a & b", 14},
             {"a | b", 15}, {"a ^ b", 16}};
  for (const OpCase& c : ops)
    EXPECT_EQ(static_cast<int>(parse_one(c.text).value().as<Expr::Binary>().op), c.code) << c.text;
}

// keyword_kind maps a word to its token kind, and keyword_as_ident gives the lower-case name for
// the kinds that may stand as a name. The loop checks that each listed word round-trips through
// both.
TEST(ExprGrammarTest, KeywordsAsNames) {
  const char* const named[] = {
      "merge",   "key",    "truncate",  "identity", "procedure", "proc",      "exec",
      "execute", "return", "go",        "output",   "declare",   "print",     "all",
      "any",     "top",    "fetch",     "next",     "first",     "rows",      "row",
      "only",    "left",   "right",     "full",     "begin",     "save",      "savepoint",
      "end",     "over",   "partition", "cascade",  "restrict",  "using",     "matched",
      "while",   "break",  "continue",  "goto",     "throw",     "raiserror", "try",
      "catch",   "bit",    "money",     "binary",   "xml",       "image"};
  for (const char* word : named) {
    auto kind = keyword_kind(word);
    ASSERT_TRUE(kind.has_value()) << word;
    EXPECT_EQ(keyword_as_ident(*kind), std::string(word)) << word;
    // Written in upper case, the name still comes out in lower case.
    std::string upper(word);
    // Upper-cases byte by byte through unsigned char, since toupper is undefined for negative char
    // values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The keyword is lexed as its kind yet parses as a column name rendered in lower case; for
    // example, "TOP" renders "[top]".
    EXPECT_EQ(parse_and_render(upper), "[" + std::string(word) + "]") << word;
  }
  EXPECT_EQ(keyword_as_ident(TokenKind::Any), "any");
  EXPECT_EQ(keyword_as_ident(TokenKind::Convert), "convert");
  // SOME lexes as the Any kind, so its name form is "any".
  EXPECT_EQ(parse_and_render("SOME"), "[any]");
  int count = 0;
  // Counts every kind that has a name form: the 48 listed words plus convert make 49. Adding
  // another name-able keyword therefore needs this list and count updated. The loop relies on
  // kTokenKindCount covering every kind.
  for (int k = 0; k < kTokenKindCount; ++k)
    if (keyword_as_ident(static_cast<TokenKind>(k))) ++count;
  EXPECT_EQ(count, 49);
  // Statement keywords, type words and non-keyword kinds have no name form.
  for (TokenKind k : {TokenKind::Select, TokenKind::Char, TokenKind::Date, TokenKind::Int,
                      TokenKind::Ident, TokenKind::Eof})
    EXPECT_FALSE(keyword_as_ident(k).has_value());
}

// Each literal is rendered, compared with the expected text, read back, and rendered again, which
// must give the same text. The int64 minimum renders as ((-max) - 1) because the lexer reads only
// non-negative integers, and the minimum's digits overflow. Infinity renders as 1.0e999, which
// must read back as infinity.
TEST(ExprToSqlTest, LiteralsReadBackAsTheSameKindAndValue) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Expr expr;
    // Expected SQL text; negative values appear as a parenthesised unary minus over a positive
    // literal.
    const char* text;
  } cases[] = {
      {Expr::integer(42), "42"},
      {Expr::integer(-7), "(-7)"},
      {Expr::integer(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {Expr::integer(std::numeric_limits<int64_t>::min()), "((-9223372036854775807) - 1)"},
      {Expr::floating(2.0), "2.0"},
      {Expr::floating(2.5), "2.5"},
      {Expr::floating(0.1), "0.1"},
      {Expr::floating(1e19), "10000000000000000000.0"},
      {Expr::floating(1.5e-7), "0.00000015"},
      {Expr::floating(-0.5), "(-0.5)"},
      {Expr::floating(0.0), "0.0"},
      {Expr::floating(inf), "1.0e999"},
      {Expr::floating(-inf), "(-1.0e999)"},
      {Expr::text("it's"), "'it''s'"},
      {Expr::text(""), "''"},
      {Expr::boolean(true), "TRUE"},
      {Expr::boolean(false), "FALSE"},
      {Expr::null(), "NULL"},
  };
  for (const Case& c : cases) {
    std::string text = render(c.expr);
    EXPECT_EQ(text, c.text);
    // Read back and evaluate the sign away: the literal inside has the same
    // kind, and the same value up to the sign.
    auto back = parse_one(text);
    ASSERT_TRUE(back.ok()) << text;
    // The rendered text must be a fixed point: reparsing and rendering gives it back unchanged.
    EXPECT_EQ(render(back.value()), text);
    // Unwraps signs and the int64-minimum subtraction to reach the literal. For
    // "((-9223372036854775807) - 1)", the path goes Binary, then left, then Unary Neg, then the
    // integer literal.
    const Expr* e = &back.value();
    while (auto* u = e->get_if<Expr::Unary>()) e = u->expr.get();
    if (auto* b = e->get_if<Expr::Binary>()) e = b->left.get();
    while (auto* u = e->get_if<Expr::Unary>()) e = u->expr.get();
    const auto& want = c.expr.as<Expr::Literal>().value;
    const auto& got = e->as<Expr::Literal>().value;
    // The variant index compares the literal's kind, so a float such as 2.0 must not come back as
    // an integer.
    EXPECT_EQ(got.index(), want.index()) << text;
    if (auto* d = std::get_if<double>(&want)) {
      // The sign was unwrapped above, so a negative double is compared with its absolute value;
      // for example, -0.5 reads back as 0.5 under Neg.
      EXPECT_EQ(std::get<double>(got), std::fabs(*d)) << text;
    }
  }
  // NaN has no text that reads back, so it is refused.
  EXPECT_EQ(render(Expr::floating(std::nan(""))),
            "<a CHECK expression cannot contain a NaN literal>");
  // Very large and very small floats keep every digit they need.
  for (double v : {1e300, 5e-324, 123456.789, 1.0 / 3.0}) {
    std::string text = render(Expr::floating(v));
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_EQ(parse_one(text).value().as<Expr::Literal>().value, Expr::LiteralValue(v)) << text;
  }
}

// expr_to_sql returns an error, not text, for nodes a stored CHECK text cannot hold. The cases
// show the refusal found under NOT and in a binary operand, so it applies to nested nodes too.
TEST(ExprToSqlTest, RefusesWhatAStoredTextCannotHold) {
  // Builds EXISTS by hand, around an empty Subquery, since the expected refusal concerns the call,
  // not the query.
  Expr exists = Expr::Function{"EXISTS", {}, false};
  exists.as<Expr::Function>().args.push_back(Expr::Subquery{});
  struct Case {
    Expr expr;
    const char* error;
  } cases[] = {
      {Expr::Variable{"x"}, "a CHECK expression cannot contain a variable"},
      {Expr::Subquery{}, "a CHECK expression cannot contain a subquery"},
      {exists, "a CHECK expression cannot contain EXISTS"},
      {Expr::unary(UnaryOp::Not, exists), "a CHECK expression cannot contain EXISTS"},
      {Expr::Window{Expr(Expr::Function{"RANK", {}, false}), {}, {}},
       "a CHECK expression cannot contain a window function"},
      {Expr::binary(Expr::column("a"), BinaryOp::Eq, Expr::Variable{"v"}),
       "a CHECK expression cannot contain a variable"},
  };
  for (const Case& c : cases) {
    // Calls expr_to_sql directly rather than render, so the bare error string can be compared.
    auto r = expr_to_sql(c.expr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// A chain renders as one parenthesised run, so it reads back whatever its
// length; a left operand of another binding power keeps its parentheses.
TEST(ExprToSqlTest, ChainsRenderFlatAndReadBack) {
  // These use parse_expr, the parser for stored condition texts, instead of the test helper
  // parse_one.
  struct Case {
    const char* text;
    const char* rendered;
  } cases[] = {
      {"a + b - c + 1", "([a] + [b] - [c] + 1)"},
      {"a - (b - c)", "([a] - ([b] - [c]))"},
      {"a * b + c * d", "(([a] * [b]) + ([c] * [d]))"},
      {"(a + b) * c", "(([a] + [b]) * [c])"},
      {"(a OR b) AND c OR d", "((([a] OR [b]) AND [c]) OR [d])"},
      {"a = 1 OR b = 2 OR c LIKE 'x%'", "(([a] = 1) OR ([b] = 2) OR ([c] LIKE 'x%'))"},
      {"a || b || 'c'", "([a] || [b] || 'c')"},
      {"a = b = c", "([a] = [b] = [c])"},
      {"-a + b", "((-[a]) + [b])"},
  };
  // Each text must render as expected, read back, and render to the same text again.
  for (const Case& c : cases) {
    auto e = parse_expr(c.text);
    ASSERT_TRUE(e.ok()) << c.text << ": " << e.error();
    auto r = expr_to_sql(e.value());
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r.value(), c.rendered) << c.text;
    auto back = parse_expr(r.value());
    ASSERT_TRUE(back.ok()) << r.value();
    EXPECT_EQ(expr_to_sql(back.value()).value(), r.value());
  }
  // Builds 10,000 comparisons joined by AND, far more operands than the nesting a parenthesis per
  // level would allow.
  std::string chain = "a = 0";
  for (int i = 1; i < 10000; ++i) chain += " AND a <> " + std::to_string(i);
  auto e = parse_expr(chain);
  ASSERT_TRUE(e.ok()) << e.error();
  auto r = expr_to_sql(e.value());
  ASSERT_TRUE(r.ok()) << r.error();
  // The first 30 characters show one outer parenthesis for the whole chain and one per comparison:
  // 1 + 9 + 5 + 10 + 5.
  EXPECT_EQ(r.value().substr(0, 30), "(([a] = 0) AND ([a] <> 1) AND ");
  auto back = parse_expr(r.value());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(expr_to_sql(back.value()).value(), r.value());
}

// Nesting renders with a parenthesis per level, so trees the parser accepts
// can render deeper than the parser reads back; storing such a text would
// leave a CHECK that fails at every later use.
TEST(ExprToSqlTest, RefusesTextsTooDeepToReadBack) {
  // Each ~ adds a unary level, and ~ binds tighter than -, so the tree is 75 nested Not-like nodes
  // under a subtraction. The parser accepts it. expr_to_sql re-parses its own output and reports
  // the failure, including the parser's "nesting too deep" message.
  auto e = parse_expr(std::string(75, '~') + " a - 1");
  ASSERT_TRUE(e.ok()) << e.error();
  auto r = expr_to_sql(e.value());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("would not read back: parse error"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("nesting too deep"), std::string::npos) << r.error();
  // Less nesting still stores and reads back.
  e = parse_expr(std::string(30, '~') + " a - 1");
  ASSERT_TRUE(e.ok());
  r = expr_to_sql(e.value());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(parse_expr(r.value()).ok());
}

// A VARCHAR size of 0 renders as MAX. Each ] in a name is doubled inside brackets. A function name
// that is a keyword, is not a plain identifier, or is COUNT with no arguments renders bracketed;
// in the Errors cases a bare "COUNT()" does not parse.
TEST(ExprToSqlTest, CastCaseAndNamesRenderFaithfully) {
  using K = DataType::Kind;
  struct Case {
    Expr expr;
    const char* text;
  } cases[] = {
      {Expr::binary(Expr::Cast{Expr::column("a"), DataType::of(K::Int)}, BinaryOp::Gt,
                    Expr::integer(0)),
       "(CAST([a] AS INT) > 0)"},
      {Expr::Cast{Expr::column("a"), DataType::sized(K::Varchar, 0)}, "CAST([a] AS VARCHAR(MAX))"},
      {Expr::Cast{Expr::column("a"), DataType::sized(K::NChar, 10)}, "CAST([a] AS NCHAR(10))"},
      {Expr::Cast{Expr::column("a"), DataType::numeric(10, 2)}, "CAST([a] AS DECIMAL(10, 2))"},
      {Expr::Cast{Expr::column("a"), DataType::with_precision(K::DateTime2, 3)},
       "CAST([a] AS DATETIME2(3))"},
      {Expr::Cast{Expr::column("a"), DataType::of(K::Boolean)}, "CAST([a] AS BOOLEAN)"},
      {Expr::column("t]", "a]]b"), "[t]]].[a]]]]b]"},
      {Expr::Function{"select", {}, false}, "[select]()"},
      {Expr::Function{"convert", {}, false}, "[convert]()"},
      {Expr::Function{"x-y", {}, false}, "[x-y]()"},
      {Expr::Function{"COUNT", {}, false}, "[COUNT]()"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.expr), c.text);
  // Names read back unchanged, however they are spelled.
  EXPECT_EQ(parse_one("[t]]].[a]]]]b]").value().as<Expr::Column>().name, "a]]b");
  EXPECT_EQ(parse_one("[select]()").value().as<Expr::Function>().name, "select");
}

// Rendering must be a fixed point for these parsed inputs: the second parse-and-render gives the
// first text back.
TEST(ExprToSqlTest, RoundTripOfParsedExpressions) {
  const char* const inputs[] = {
      "x = 'it''s'",
      "t.a + 1",
      "-a",
      "NOT a IS NULL",
      "a BETWEEN 1 AND 2.5 OR a NOT BETWEEN -1 AND 0",
      "a || b",
      "qty > 0 AND price * qty <= 1000.0",
      "name LIKE 'A%' AND code NOT IN ('x', 'y', NULL)",
      "flag = TRUE OR flag = FALSE",
      "~(a & 255) ^ b | c",
      "UPPER(name) = LOWER([name]) AND COUNT(DISTINCT x) > 1",
      "CASE WHEN a > 0 THEN 'p' WHEN a < 0 THEN 'n' ELSE 'z' END = 'p'",
      "CASE a WHEN 1 THEN 2 END IS NOT NULL",
      "CHAR(65) = 'A' AND current_user = 'sa'",
      "left(code, 2) = 'AB' AND [order] > 0",
      "- - 1 = 1 AND -(a + b) < 0",
      "a % 3 = 0 AND a / 2 > 1",
  };
  for (const char* input : inputs) {
    std::string once = parse_and_render(input);
    // Only a failed first parse carries "error", through parse_and_render's prefix.
    ASSERT_EQ(once.find("error"), std::string::npos) << input << ": " << once;
    EXPECT_EQ(parse_and_render(once), once) << input;
  }
}

}  // namespace
}  // namespace marlix::sql
