// Expression evaluation: operators with their NULL and incomparable rules,
// predicates, CASE, casts, column resolution, function-call handling and
// subqueries through a runner. Expressions are built with the small helpers
// below so that each table row reads close to the SQL it stands for.
#include "executor/eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/version.h"
#include "executor/cast.h"

namespace marlix::executor {
namespace {

using catalog::Value;
using catalog::ValueKind;
using sql::BinaryOp;
using sql::DataType;
using sql::Expr;
using sql::UnaryOp;
using Kind = sql::DataType::Kind;

// Integer limits used to probe overflow checks at both ends of the int64 range.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Literal builders pick the literal kind from the argument type. Integer cases are written
// int64_t{1} because a plain int literal converts equally well to int64_t, double or a null const
// char*, which makes the overload call ambiguous.
Expr L(int64_t v) { return Expr::integer(v); }
Expr L(double v) { return Expr::floating(v); }
Expr L(const char* v) { return Expr::text(v); }
// Given its own name because a bool argument to L would be an ambiguous conversion, just as a
// plain int literal is.
Expr LB(bool v) { return Expr::boolean(v); }
Expr NUL() { return Expr::null(); }
Expr C(const char* name) { return Expr::column(name); }
Expr C(const char* t, const char* name) { return Expr::column(t, name); }
Expr op(Expr a, BinaryOp o, Expr b) { return Expr::binary(std::move(a), o, std::move(b)); }
Expr un(UnaryOp o, Expr e) { return Expr::unary(o, std::move(e)); }
// neg set to true builds the NOT form. The same convention applies to in, like and between.
Expr is_null(Expr e, bool neg = false) { return Expr::IsNull{std::move(e), neg}; }
Expr in(Expr e, std::vector<Expr> list, bool neg = false) {
  return Expr::InList{std::move(e), std::move(list), neg};
}
Expr like(Expr t, Expr p, bool neg = false) { return Expr::Like{std::move(t), std::move(p), neg}; }
Expr between(Expr e, Expr lo, Expr hi, bool neg = false) {
  return Expr::Between{std::move(e), std::move(lo), std::move(hi), neg};
}
Expr fn(const char* name, std::vector<Expr> args = {}) {
  return Expr::Function{name, std::move(args), false};
}
Expr cast(Expr e, Kind k) { return Expr::Cast{std::move(e), DataType::of(k)}; }
Expr var(const char* name) { return Expr::Variable{name}; }
// Moves each (when, then) pair into the clauses in order. else_result stays unset when els is
// empty, and the tests expect NULL when no WHEN matches.
Expr searched_case(std::vector<std::pair<Expr, Expr>> whens, std::optional<Expr> els) {
  Expr::Case c;
  for (auto& [w, t] : whens) c.when_clauses.push_back({std::move(w), std::move(t)});
  if (els) c.else_result = std::move(*els);
  return c;
}
// Builds a searched CASE and then sets its operand. The WHEN values are then compared with the
// operand instead of being tested for truth.
Expr simple_case(Expr operand, std::vector<std::pair<Expr, Expr>> whens, std::optional<Expr> els) {
  Expr e = searched_case(std::move(whens), std::move(els));
  e.as<Expr::Case>().operand = std::move(operand);
  return e;
}
// Every other field of the SelectStmt keeps its default. FakeRunner reads only top, so any tag
// other than 1, 2 or 3 makes the query fail.
Expr subquery(int tag) {
  // The fake runner below answers by the TOP count, which tags the query.
  sql::SelectStmt s;
  s.top = static_cast<uint64_t>(tag);
  return Expr::Subquery{std::move(s)};
}

// Expected-value builders, the Value counterparts of the literal builders above.
Value I(int64_t v) { return Value::Int(v); }
Value F(double v) { return Value::Float(v); }
Value T(std::string v) { return Value::Text(std::move(v)); }
Value B(bool v) { return Value::Bool(v); }
Value N() { return Value::Null(); }

// label appears only in failure messages. expected is ignored whenever error is non-empty, so
// error cases pass N() as a filler.
struct Case {
  std::string label;
  Expr expr;
  Value expected;
  std::string error;  // empty when a value is expected
};

// For an error case, checks failure and the exact message and then stops. Otherwise it compares
// with Value's operator==. I(5) against F(5.0) therefore tests whatever that operator decides for
// mixed kinds, not the text forms.
void check(const Case& c, const Result<Value>& r) {
  if (!c.error.empty()) {
    ASSERT_FALSE(r.ok()) << c.label << " gave " << r.value().to_string();
    EXPECT_EQ(r.error(), c.error) << c.label;
    return;
  }
  ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
  EXPECT_TRUE(r.value() == c.expected)
      << c.label << " gave " << r.value().to_string() << ", want " << c.expected.to_string();
}

// Evaluates with eval_expr, which takes no subquery runner. Any subquery reached here must fail.
void run(const std::vector<Case>& cases, const RowContext& row = RowContext::empty()) {
  for (const Case& c : cases) check(c, eval_expr(c.expr, row));
}

// Equality and inequality with NULL give false, not NULL, while ordering (NULL < 1) and arithmetic
// give NULL. NOT NULL gives true, IN and BETWEEN with a NULL operand give false, and their NOT
// forms give true. Unary minus, ~ and LIKE reject NULL with a type error.
TEST(Eval, NullRules) {
  run({
      {"NULL = NULL", op(NUL(), BinaryOp::Eq, NUL()), B(false), ""},
      {"NULL <> NULL", op(NUL(), BinaryOp::NotEq, NUL()), B(false), ""},
      {"NULL <> 1", op(NUL(), BinaryOp::NotEq, L(int64_t{1})), B(false), ""},
      {"NULL IS NULL", is_null(NUL()), B(true), ""},
      {"1 IS NOT NULL", is_null(L(int64_t{1}), true), B(true), ""},
      {"NOT NULL", un(UnaryOp::Not, NUL()), B(true), ""},
      {"NULL + 1", op(NUL(), BinaryOp::Add, L(int64_t{1})), N(), ""},
      {"NULL || 'a'", op(NUL(), BinaryOp::Concat, L("a")), N(), ""},
      {"NULL AND FALSE", op(NUL(), BinaryOp::And, LB(false)), N(), ""},
      {"NULL OR TRUE", op(NUL(), BinaryOp::Or, LB(true)), N(), ""},
      {"NULL < 1", op(NUL(), BinaryOp::Lt, L(int64_t{1})), N(), ""},
      {"'x' / NULL", op(L("x"), BinaryOp::Div, NUL()), N(), ""},  // before any type check
      {"-NULL", un(UnaryOp::Neg, NUL()), N(), "unary minus on non-numeric"},
      {"~NULL", un(UnaryOp::BitNot, NUL()), N(), "~ requires integer operand"},
      {"1 IN (NULL, 1)", in(L(int64_t{1}), {NUL(), L(int64_t{1})}), B(true), ""},
      {"NULL IN (NULL)", in(NUL(), {NUL()}), B(false), ""},
      {"NULL NOT IN (1)", in(NUL(), {L(int64_t{1})}, true), B(true), ""},
      {"NULL BETWEEN 1 AND 2", between(NUL(), L(int64_t{1}), L(int64_t{2})), B(false), ""},
      {"NULL NOT BETWEEN 1 AND 2", between(NUL(), L(int64_t{1}), L(int64_t{2}), true), B(true), ""},
      {"NULL LIKE 'a%'", like(NUL(), L("a%")), N(), "LIKE requires text operands"},
      {"5 LIKE '5'", like(L(int64_t{5}), L("5")), N(), "LIKE requires text operands"},
  });
}

// Integer division and remainder truncate toward zero: -7 / 2 is -3 and -7 % 2 is -1. An integer
// mixed with a float gives a float. The zero divisor is checked before the operand type: 'x' / 0
// divides by zero, while 'x' / 1 is a type error. Concatenation turns any operand into text, and
// floats print short: 2.5 || 3.0 gives "2.53".
TEST(Eval, Arithmetic) {
  run({
      {"max + 1", op(L(kMax), BinaryOp::Add, L(int64_t{1})), N(), "integer overflow"},
      {"min - 1", op(L(kMin), BinaryOp::Sub, L(int64_t{1})), N(), "integer overflow"},
      {"max * 2", op(L(kMax), BinaryOp::Mul, L(int64_t{2})), N(), "integer overflow"},
      {"min / -1", op(L(kMin), BinaryOp::Div, L(int64_t{-1})), N(), "integer overflow"},
      {"min % -1", op(L(kMin), BinaryOp::Mod, L(int64_t{-1})), N(), "integer overflow"},
      {"-(min)", un(UnaryOp::Neg, L(kMin)), N(), "integer overflow"},
      {"-(max)", un(UnaryOp::Neg, L(kMax)), I(-kMax), ""},
      {"7 / 2", op(L(int64_t{7}), BinaryOp::Div, L(int64_t{2})), I(3), ""},
      {"-7 / 2", op(L(int64_t{-7}), BinaryOp::Div, L(int64_t{2})), I(-3), ""},
      {"-7 % 2", op(L(int64_t{-7}), BinaryOp::Mod, L(int64_t{2})), I(-1), ""},
      {"7 / 2.0", op(L(int64_t{7}), BinaryOp::Div, L(2.0)), F(3.5), ""},
      {"1 / 0.0", op(L(int64_t{1}), BinaryOp::Div, L(0.0)), N(), "division by zero"},
      {"1 / -0.0", op(L(int64_t{1}), BinaryOp::Div, L(-0.0)), N(), "division by zero"},
      {"'x' / 0", op(L("x"), BinaryOp::Div, L(int64_t{0})), N(), "division by zero"},
      {"'x' / 1", op(L("x"), BinaryOp::Div, L(int64_t{1})), N(), "DIV requires numeric operands"},
      {"5 % 0", op(L(int64_t{5}), BinaryOp::Mod, L(int64_t{0})), N(), "division by zero"},
      {"5 % 2.0", op(L(int64_t{5}), BinaryOp::Mod, L(2.0)), N(), "MOD requires integer operands"},
      {"'a' + 'b'", op(L("a"), BinaryOp::Add, L("b")), N(), "arithmetic requires numeric operands"},
      {"TRUE + 1", op(LB(true), BinaryOp::Add, L(int64_t{1})), N(),
       "arithmetic requires numeric operands"},
      {"1 + 2.5", op(L(int64_t{1}), BinaryOp::Add, L(2.5)), F(3.5), ""},
      {"1.5 * 2", op(L(1.5), BinaryOp::Mul, L(int64_t{2})), F(3.0), ""},
      {"-(2.5)", un(UnaryOp::Neg, L(2.5)), F(-2.5), ""},
      {"-(0.0)", un(UnaryOp::Neg, L(0.0)), F(-0.0), ""},
      {"-'a'", un(UnaryOp::Neg, L("a")), N(), "unary minus on non-numeric"},
      {"~5", un(UnaryOp::BitNot, L(int64_t{5})), I(-6), ""},
      {"~1.0", un(UnaryOp::BitNot, L(1.0)), N(), "~ requires integer operand"},
      {"6 & 3", op(L(int64_t{6}), BinaryOp::BitAnd, L(int64_t{3})), I(2), ""},
      {"6 | 3", op(L(int64_t{6}), BinaryOp::BitOr, L(int64_t{3})), I(7), ""},
      {"6 ^ 3", op(L(int64_t{6}), BinaryOp::BitXor, L(int64_t{3})), I(5), ""},
      {"6 & 1.0", op(L(int64_t{6}), BinaryOp::BitAnd, L(1.0)), N(), "& requires integer operands"},
      {"6 | 'a'", op(L(int64_t{6}), BinaryOp::BitOr, L("a")), N(), "| requires integer operands"},
      {"TRUE ^ 1", op(LB(true), BinaryOp::BitXor, L(int64_t{1})), N(),
       "^ requires integer operands"},
      {"'a' || 1", op(L("a"), BinaryOp::Concat, L(int64_t{1})), T("a1"), ""},
      {"1 || 2", op(L(int64_t{1}), BinaryOp::Concat, L(int64_t{2})), T("12"), ""},
      {"TRUE || 'x'", op(LB(true), BinaryOp::Concat, L("x")), T("truex"), ""},
      {"2.5 || 3.0", op(L(2.5), BinaryOp::Concat, L(3.0)), T("2.53"), ""},
  });
}

// Text and numbers are never converted for comparison: '10' = 10 is false, and ordering across
// kinds is false in both directions. 'B' < 'a' is true, so text is ordered without case folding.
// As truth values, '0', 2.5 and NaN are true, while '', 0 and -0.0 are false.
TEST(Eval, ComparisonsAndLogic) {
  run({
      {"'10' = 10", op(L("10"), BinaryOp::Eq, L(int64_t{10})), B(false), ""},
      {"'10' <> 10", op(L("10"), BinaryOp::NotEq, L(int64_t{10})), B(true), ""},
      {"1 <> 'a'", op(L(int64_t{1}), BinaryOp::NotEq, L("a")), B(true), ""},
      {"2 = 2.0", op(L(int64_t{2}), BinaryOp::Eq, L(2.0)), B(true), ""},
      {"'B' < 'a'", op(L("B"), BinaryOp::Lt, L("a")), B(true), ""},
      {"1 < 'a'", op(L(int64_t{1}), BinaryOp::Lt, L("a")), B(false), ""},
      {"1 >= 'a'", op(L(int64_t{1}), BinaryOp::GtEq, L("a")), B(false), ""},
      {"2 <= 2.0", op(L(int64_t{2}), BinaryOp::LtEq, L(2.0)), B(true), ""},
      {"3 > 2", op(L(int64_t{3}), BinaryOp::Gt, L(int64_t{2})), B(true), ""},
      {"NaN = NaN", op(L(std::nan("")), BinaryOp::Eq, L(std::nan(""))), B(false), ""},
      {"FALSE < TRUE", op(LB(false), BinaryOp::Lt, LB(true)), B(true), ""},
      {"'0' AND 2.5", op(L("0"), BinaryOp::And, L(2.5)), B(true), ""},
      {"'' OR 0", op(L(""), BinaryOp::Or, L(int64_t{0})), B(false), ""},
      {"-0.0 OR 0", op(L(-0.0), BinaryOp::Or, L(int64_t{0})), B(false), ""},
      {"NaN AND 1", op(L(std::nan("")), BinaryOp::And, L(int64_t{1})), B(true), ""},
      // Both operands are always evaluated: the right one's error wins.
      {"FALSE AND 1/0",
       op(LB(false), BinaryOp::And, op(L(int64_t{1}), BinaryOp::Div, L(int64_t{0}))), N(),
       "division by zero"},
      {"NOT 'false'", un(UnaryOp::Not, L("false")), B(false), ""},
  });
}

// An IN list is scanned until the first match. A later 1/0 is never evaluated, but a scan that
// finds no match reaches it. BETWEEN with lo above hi is false. LIKE is case sensitive and
// backslash is not an escape. A searched CASE stops at the first true WHEN. A simple CASE compares
// numerically (2 matches 2.0), and a NULL operand never matches.
TEST(Eval, PredicatesAndCase) {
  // Used as a probe: a case that expects a value passes only if the evaluator never evaluates this
  // divisor.
  const Expr div0 = op(L(int64_t{1}), BinaryOp::Div, L(int64_t{0}));
  run({
      {"2 IN (1, 2, 1/0)", in(L(int64_t{2}), {L(int64_t{1}), L(int64_t{2}), div0}), B(true), ""},
      {"3 IN (1, 1/0)", in(L(int64_t{3}), {L(int64_t{1}), div0}), N(), "division by zero"},
      {"2 NOT IN (1, 2.0)", in(L(int64_t{2}), {L(int64_t{1}), L(2.0)}, true), B(false), ""},
      {"'a' IN (1)", in(L("a"), {L(int64_t{1})}), B(false), ""},
      {"2 BETWEEN 1 AND 2", between(L(int64_t{2}), L(int64_t{1}), L(int64_t{2})), B(true), ""},
      {"2 BETWEEN 3 AND 1", between(L(int64_t{2}), L(int64_t{3}), L(int64_t{1})), B(false), ""},
      {"'b' BETWEEN 'a' AND 'c'", between(L("b"), L("a"), L("c")), B(true), ""},
      {"2 BETWEEN 1 AND 'z'", between(L(int64_t{2}), L(int64_t{1}), L("z")), B(false), ""},
      {"2 NOT BETWEEN 1 AND 'z'", between(L(int64_t{2}), L(int64_t{1}), L("z"), true), B(true), ""},
      {"'abc' LIKE 'a_c'", like(L("abc"), L("a_c")), B(true), ""},
      {"'abc' LIKE 'A%'", like(L("abc"), L("A%")), B(false), ""},
      {"'abc' NOT LIKE 'A%'", like(L("abc"), L("A%"), true), B(true), ""},
      {"'' LIKE '%'", like(L(""), L("%")), B(true), ""},
      {"'a' LIKE ''", like(L("a"), L("")), B(false), ""},
      {"'50%' LIKE '50\\%'", like(L("50%"), L("50\\%")), B(false), ""},
      {"CASE WHEN '0' THEN 1 ELSE 2 END", searched_case({{L("0"), L(int64_t{1})}}, L(int64_t{2})),
       I(1), ""},
      {"CASE WHEN 0 THEN 1 END", searched_case({{L(int64_t{0}), L(int64_t{1})}}, std::nullopt), N(),
       ""},
      {"CASE WHEN 1 THEN 1 WHEN 1/0 THEN 2 END",
       searched_case({{L(int64_t{1}), L(int64_t{1})}, {div0, L(int64_t{2})}}, std::nullopt), I(1),
       ""},
      {"CASE 2 WHEN 1 THEN 'a' WHEN 2.0 THEN 'b' ELSE 'c' END",
       simple_case(L(int64_t{2}), {{L(int64_t{1}), L("a")}, {L(2.0), L("b")}}, L("c")), T("b"), ""},
      {"CASE NULL WHEN NULL THEN 1 ELSE 2 END",
       simple_case(NUL(), {{NUL(), L(int64_t{1})}}, L(int64_t{2})), I(2), ""},
      {"CASE 1 WHEN 2 THEN 1/0 ELSE 3 END",
       simple_case(L(int64_t{1}), {{L(int64_t{2}), div0}}, L(int64_t{3})), I(3), ""},
  });
}

// A bare name matches the part after a table prefix without regard to case, so id finds t.id first
// and gives 1. An unknown qualifier x does not match t.id, yet it still finds the unprefixed
// header name. A name not among the headers is an error.
TEST(Eval, ColumnResolution) {
  const std::vector<std::string> headers = {"t.id", "u.id", "name", "u.Extra"};
  // u.Extra is the fourth header and has no value, so extra resolves to NULL instead of failing.
  const std::vector<Value> values = {I(1), I(2), T("n")};  // shorter than the headers
  const RowContext row(headers, values);
  run(
      {
          {"id", C("id"), I(1), ""},
          {"ID", C("ID"), I(1), ""},
          {"u.id", C("u", "id"), I(2), ""},
          {"U.ID", C("U", "ID"), I(2), ""},
          {"x.id", C("x", "id"), N(), "column 'id' not found"},
          {"x.name", C("x", "name"), T("n"), ""},  // falls back to a header exactly 'name'
          {"extra", C("extra"), N(), ""},          // past the end of the values
          {"missing", C("missing"), N(), "column 'missing' not found"},
          {"name || id", op(C("name"), BinaryOp::Concat, C("id")), T("n1"), ""},
      },
      row);
  // Letters fold ASCII only: a non-ASCII header must match byte for byte.
  const std::vector<std::string> h2 = {"\xC3\xA9t\xC3\xA9"};
  const std::vector<Value> v2 = {I(7)};
  // resolve_column returns the header's index. Folding É to é is not done, so only the form with
  // the same bytes as the header matches, at index 0.
  EXPECT_FALSE(resolve_column(h2, std::nullopt, "\xC3\x89T\xC3\x89").has_value());
  EXPECT_EQ(resolve_column(h2, std::nullopt, "\xC3\xA9T\xC3\xA9"), 0u);
}

// Text to integer trims whitespace, including U+3000 and a newline, and allows a sign. It rejects
// fractions, exponents and values past int64. Float to integer truncates, saturates at the limits
// and turns NaN into 0. MONEY rounds to four decimals: 1.23456 becomes 1.2346. Some targets leave
// the value unchanged: a float to BIT, text to BIT or DATE, and TRUE to CHAR. The VARCHAR length
// is not applied.
TEST(Eval, Casts) {
  run({
      {"CAST(' 42 ' AS INT)", cast(L(" 42 "), Kind::Int), I(42), ""},
      {"CAST('\\u3000-7\\n' AS BIGINT)", cast(L("\xE3\x80\x80-7\n"), Kind::BigInt), I(-7), ""},
      {"CAST('+9223372036854775807' AS INT)", cast(L("+9223372036854775807"), Kind::Int), I(kMax),
       ""},
      {"CAST('-9223372036854775808' AS INT)", cast(L("-9223372036854775808"), Kind::Int), I(kMin),
       ""},
      {"CAST('9223372036854775808' AS INT)", cast(L("9223372036854775808"), Kind::Int), N(),
       "cannot cast '9223372036854775808' to integer"},
      {"CAST('4.5' AS INT)", cast(L("4.5"), Kind::Int), N(), "cannot cast '4.5' to integer"},
      {"CAST(' - ' AS INT)", cast(L(" - "), Kind::SmallInt), N(), "cannot cast ' - ' to integer"},
      {"CAST('' AS INT)", cast(L(""), Kind::TinyInt), N(), "cannot cast '' to integer"},
      {"CAST('1e3' AS INT)", cast(L("1e3"), Kind::Int), N(), "cannot cast '1e3' to integer"},
      {"CAST(2.7 AS INT)", cast(L(2.7), Kind::Int), I(2), ""},
      {"CAST(-2.7 AS INT)", cast(L(-2.7), Kind::Int), I(-2), ""},
      {"CAST(1e300 AS INT)", cast(L(1e300), Kind::Int), I(kMax), ""},
      {"CAST(-1e300 AS INT)", cast(L(-1e300), Kind::Int), I(kMin), ""},
      {"CAST(NaN AS INT)", cast(L(std::nan("")), Kind::Int), I(0), ""},
      {"CAST(1.23456 AS MONEY)", cast(L(1.23456), Kind::Money), F(1.2346), ""},
      {"CAST(-0.00005 AS SMALLMONEY)", cast(L(-0.00005), Kind::SmallMoney), F(-0.0001), ""},
      {"CAST(2.5 AS VARCHAR)", cast(L(2.5), Kind::Varchar), T("2.5"), ""},
      {"CAST(3.0 AS TEXT)", cast(L(3.0), Kind::Text), T("3"), ""},
      {"CAST(2.5 AS BIT)", cast(L(2.5), Kind::Bit), F(2.5), ""},
      {"CAST('abc' AS VARCHAR(1))", cast(L("abc"), Kind::Varchar), T("abc"), ""},
      {"CAST(-12 AS NCHAR)", cast(L(int64_t{-12}), Kind::NChar), T("-12"), ""},
      {"CAST(5 AS BIT)", cast(L(int64_t{5}), Kind::Bit), B(true), ""},
      {"CAST(0 AS BOOLEAN)", cast(L(int64_t{0}), Kind::Boolean), B(false), ""},
      {"CAST(5 AS REAL)", cast(L(int64_t{5}), Kind::Real), F(5.0), ""},
      {"CAST(5 AS MONEY)", cast(L(int64_t{5}), Kind::Money), I(5), ""},
      {"CAST(5 AS NUMERIC)", cast(L(int64_t{5}), Kind::Numeric), I(5), ""},
      {"CAST(' 2.5e1 ' AS FLOAT)", cast(L(" 2.5e1 "), Kind::Float), F(25.0), ""},
      {"CAST('.5' AS DOUBLE)", cast(L(".5"), Kind::Double), F(0.5), ""},
      {"CAST('-Infinity' AS FLOAT)", cast(L("-Infinity"), Kind::Float),
       F(-std::numeric_limits<double>::infinity()), ""},
      {"CAST('1e999' AS FLOAT)", cast(L("1e999"), Kind::Float),
       F(std::numeric_limits<double>::infinity()), ""},
      {"CAST('0x10' AS FLOAT)", cast(L("0x10"), Kind::Float), N(), "cannot cast '0x10' to float"},
      {"CAST('1e' AS FLOAT)", cast(L("1e"), Kind::Float), N(), "cannot cast '1e' to float"},
      {"CAST('.' AS FLOAT)", cast(L("."), Kind::Float), N(), "cannot cast '.' to float"},
      {"CAST('1' AS BIT)", cast(L("1"), Kind::Bit), T("1"), ""},
      {"CAST('x' AS DATE)", cast(L("x"), Kind::Date), T("x"), ""},
      {"CAST(TRUE AS INT)", cast(LB(true), Kind::Int), I(1), ""},
      {"CAST(FALSE AS BIT)", cast(LB(false), Kind::Bit), I(0), ""},
      {"CAST(TRUE AS NVARCHAR)", cast(LB(true), Kind::NVarchar), T("1"), ""},
      {"CAST(TRUE AS CHAR)", cast(LB(true), Kind::Char), B(true), ""},
      {"CAST(NULL AS INT)", cast(NUL(), Kind::Int), N(), ""},
      {"CAST('ab' AS VARBINARY)", cast(L("ab"), Kind::VarBinary), Value::Bytes({'a', 'b'}), ""},
  });
  // Bytes back to text replace each invalid sequence by U+FFFD.
  auto r =
      cast_value(Value::Bytes({'a', 0xFF, 0xE2, 0x82, 'b'}), DataType::sized(Kind::Varchar, 5));
  // 0xFF is one invalid sequence. 0xE2 0x82 is a second one, a three-byte lead cut short by 'b'.
  // The result is therefore 'a', two U+FFFD, 'b'.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().as_text(),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  // With NChar as the target, the value keeps the Bytes kind, unlike the Varchar cast above.
  r = cast_value(Value::Bytes({'a'}), DataType::of(Kind::NChar));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().kind(), ValueKind::Bytes);
}

// Unknown names fail before their arguments run, so frobnicate(1/0) reports the name, upper-cased.
// Known functions evaluate their arguments first, so UPPER(1/0) divides by zero, but PI ignores
// them. IIF evaluates all three arguments, ignores a fourth and gives NULL with only two. COALESCE
// evaluates every argument even after a non-NULL one. DATEDIFF with an unknown unit such as week,
// with two arguments, and DATEADD all give NULL.
TEST(Eval, FunctionCalls) {
  const Expr div0 = op(L(int64_t{1}), BinaryOp::Div, L(int64_t{0}));
  // The column day holds 2024-01-01 and d holds 2024-01-03. DATEDIFF(day, day, d) reads the first
  // day as the unit and the second as the column, giving 2. The same span is 48 hours, and
  // 00:00:00 to 00:02:59 counts 2 whole minutes.
  const std::vector<std::string> headers = {"d", "day"};
  const std::vector<Value> values = {T("2024-01-03"), T("2024-01-01")};
  const RowContext row(headers, values);
  run(
      {
          {"frobnicate(1)", fn("frobnicate", {L(int64_t{1})}), N(),
           "unknown function 'FROBNICATE'"},
          {"frobnicate(1/0)", fn("frobnicate", {div0}), N(), "unknown function 'FROBNICATE'"},
          {"EXISTS(subquery) without context", fn("EXISTS", {subquery(1)}), N(),
           "unknown function 'EXISTS'"},
          {"UPPER(1/0)", fn("UPPER", {div0}), N(), "division by zero"},
          {"upper('é') through Unicode", fn("upper", {L("\xC3\xA9")}), T("\xC3\x89"), ""},
          {"LeN('ab')", fn("LeN", {L("ab")}), I(2), ""},
          {"PI(1/0)", fn("pi", {div0}), F(3.141592653589793), ""},
          {"UPPER(subquery)", fn("UPPER", {subquery(1)}), N(),
           "subquery requires executor context"},
          {"IIF('0', 1, 2)", fn("IIF", {L("0"), L(int64_t{1}), L(int64_t{2})}), I(1), ""},
          {"IIF(0, 1)", fn("iif", {L(int64_t{0}), L(int64_t{1})}), N(), ""},
          {"IIF(1, 2, 1/0)", fn("IIF", {L(int64_t{1}), L(int64_t{2}), div0}), N(),
           "division by zero"},
          {"IIF(1, 2, 3, 1/0)", fn("IIF", {L(int64_t{1}), L(int64_t{2}), L(int64_t{3}), div0}),
           I(2), ""},
          {"ISNULL(NULL, 5)", fn("ISNULL", {NUL(), L(int64_t{5})}), I(5), ""},
          {"COALESCE(d, 1/0)", fn("COALESCE", {C("d"), div0}), N(), "division by zero"},
          {"CAST(d) as a plain function", fn("cast", {C("d"), L(int64_t{4})}), I(4), ""},
          // DATEDIFF reads its unit as written, even when a column shares its name.
          {"DATEDIFF(day, day, d)", fn("DATEDIFF", {C("day"), C("day"), C("d")}), I(2), ""},
          {"DATEDIFF('hh', '2024-01-01', d)", fn("datediff", {L("hh"), L("2024-01-01"), C("d")}),
           I(48), ""},
          {"DATEDIFF(mi, ...)",
           fn("DATEDIFF", {C("mi"), L("2024-01-01 00:00:00"), L("2024-01-01 00:02:59")}), I(2), ""},
          {"DATEDIFF(week, ...)", fn("DATEDIFF", {C("week"), L("2024-01-01"), L("2024-02-01")}),
           N(), ""},
          {"DATEDIFF(day, NULL, d)", fn("DATEDIFF", {C("day"), NUL(), C("d")}), N(),
           "invalid date/time 'NULL'"},
          {"DATEDIFF(day, 1/0, d)", fn("DATEDIFF", {C("day"), div0, C("d")}), N(),
           "division by zero"},
          {"DATEDIFF(day, d)", fn("DATEDIFF", {C("day"), C("d")}), N(), ""},
          {"DATEDIFF_BIG(ss, ...)",
           fn("DATEDIFF_BIG", {C("ss"), L("2024-01-01"), L("2024-01-01 00:00:09")}), I(9), ""},
          {"DATEADD(day, 1, d)", fn("DATEADD", {C("day"), L(int64_t{1}), C("d")}), N(), ""},
      },
      row);
}

// An unset @x is NULL. An @@ name reaches var with one leading @. @@rowcount is 0 and @@TRANCOUNT
// is 1, so adding 1 gives 2. An unknown @@ name fails with the upper-cased unknown-function
// message. -@x fails because unary minus rejects NULL.
TEST(Eval, VariablesAndSystemNames) {
  run({
      {"@x", var("x"), N(), ""},
      {"@@VERSION", var("@VERSION"), T(program_version_text()), ""},
      {"@@rowcount", var("@rowcount"), I(0), ""},
      {"@@TRANCOUNT + 1", op(var("@TRANCOUNT"), BinaryOp::Add, L(int64_t{1})), I(2), ""},
      {"@@servername", var("@servername"), T("MarlixSQL"), ""},
      {"@@nosuch", var("@nosuch"), N(), "unknown function '@@NOSUCH'"},
      {"-@x", un(UnaryOp::Neg, var("x")), N(), "unary minus on non-numeric"},
  });
}

// A star and a window expression both evaluate to NULL here. A subquery with no runner fails, even
// when it is nested in an IN list.
TEST(Eval, WindowStarAndSubqueryWithoutContext) {
  run({
      {"*", Expr(Expr::Star{}), N(), ""},
      {"window", Expr(Expr::Window{fn("ROW_NUMBER"), {}, {}}), N(), ""},
      {"(SELECT ...)", subquery(1), N(), "subquery requires executor context"},
      {"1 IN ((SELECT ...))", in(L(int64_t{1}), {subquery(1)}), N(),
       "subquery requires executor context"},
  });
}

// Answers subqueries by their tag (the TOP count) and counts the runs.
class FakeRunner : public SubqueryRunner {
 public:
  // Counts each call, then answers by tag. Tag 1 gives two rows, the first holding 10 and 11. Tag
  // 2 gives no rows, tag 3 gives an empty first row, and any other tag gives an error. subquery()
  // always sets top, so the dereference holds for queries built here.
  Result<std::vector<catalog::Row>> run_subquery(const sql::SelectStmt& q) const override {
    ++runs;
    switch (*q.top) {
      case 1:
        return std::vector<catalog::Row>{{I(10), I(11)}, {I(20)}};
      case 2:
        return std::vector<catalog::Row>{};
      case 3:
        return std::vector<catalog::Row>{{}, {I(3)}};
      default:
        return err("table 'nosuch' does not exist");
    }
  }
  // mutable so the const run_subquery can count the calls.
  mutable int runs = 0;
};

// A scalar subquery takes the first value of the first row, 10. No rows, or an empty first row,
// gives NULL. In IN, each row contributes only its first value: 10 and 20 are found, but 11 is
// not. EXISTS is true when rows come back and false with no argument or a non-subquery argument.
// Runner errors pass through unchanged.
TEST(Eval, SubqueriesThroughRunner) {
  FakeRunner runner;
  const Expr div0 = op(L(int64_t{1}), BinaryOp::Div, L(int64_t{0}));
  const std::vector<Case> cases = {
      {"(rows) = first value", subquery(1), I(10), ""},
      {"(no rows)", subquery(2), N(), ""},
      {"(first row empty)", subquery(3), N(), ""},
      {"(failing)", subquery(9), N(), "table 'nosuch' does not exist"},
      {"(rows) + 1", op(subquery(1), BinaryOp::Add, L(int64_t{1})), I(11), ""},
      {"NOT (no rows)", un(UnaryOp::Not, subquery(2)), B(true), ""},
      {"CASE WHEN (rows) = 10 THEN (rows) END",
       searched_case({{op(subquery(1), BinaryOp::Eq, L(int64_t{10})), subquery(1)}}, std::nullopt),
       I(10), ""},
      {"20 IN (subquery)", in(L(int64_t{20}), {subquery(1)}), B(true), ""},
      {"11 IN (subquery)", in(L(int64_t{11}), {subquery(1)}), B(false), ""},  // first values only
      {"3 IN (empty row, 3)", in(L(int64_t{3}), {subquery(3)}), B(true), ""},
      {"10 IN (subquery, 1/0)", in(L(int64_t{10}), {subquery(1), div0}), N(), "division by zero"},
      {"5 NOT IN (no rows)", in(L(int64_t{5}), {subquery(2)}, true), B(true), ""},
      {"EXISTS(rows)", fn("EXISTS", {subquery(1)}), B(true), ""},
      {"exists(no rows)", fn("exists", {subquery(2)}), B(false), ""},
      {"EXISTS(failing)", fn("EXISTS", {subquery(9)}), N(), "table 'nosuch' does not exist"},
      {"EXISTS()", fn("EXISTS"), B(false), ""},
      {"EXISTS(1)", fn("Exists", {L(int64_t{1})}), B(false), ""},
      {"NOT EXISTS(no rows)", un(UnaryOp::Not, fn("EXISTS", {subquery(2)})), B(true), ""},
      // Outside operators, CASE, IN and EXISTS the runner is not passed down.
      {"UPPER((rows))", fn("UPPER", {subquery(1)}), N(), "subquery requires executor context"},
      {"CAST((rows) AS TEXT)", cast(subquery(1), Kind::Text), N(),
       "subquery requires executor context"},
      {"(rows) IS NULL", is_null(subquery(1)), N(), "subquery requires executor context"},
      {"(rows) BETWEEN 1 AND 2", between(subquery(1), L(int64_t{1}), L(int64_t{2})), N(),
       "subquery requires executor context"},
  };
  // eval_ctx hands the runner down, unlike eval_expr in run.
  for (const Case& c : cases) check(c, eval_ctx(c.expr, RowContext::empty(), runner));

  // A subquery runs again at every evaluation.
  runner.runs = 0;
  // Both operands run a query, so two calls show that no result is cached between evaluations.
  const Expr twice = op(subquery(1), BinaryOp::Add, subquery(1));
  ASSERT_TRUE(eval_ctx(twice, RowContext::empty(), runner).ok());
  EXPECT_EQ(runner.runs, 2);
}

TEST(Eval, DeepExpressionsUseBoundedStack) {
  // A left-deep chain as the parser builds it from 1 + 1 + ... + 1.
  Expr chain = L(int64_t{1});
  // The chain starts at 1, and 50000 iterations each add one more 1, so the sum is 50001. No depth
  // error is raised despite the 50000 levels of nesting.
  for (int i = 0; i < 50000; ++i) chain = op(std::move(chain), BinaryOp::Add, L(int64_t{1}));
  auto r = eval_expr(chain, RowContext::empty());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value() == I(50001));

  // Other nesting is bounded and fails cleanly.
  Expr nested = L(int64_t{1});
  // Ten levels past kMaxEvalDepth must give the depth error message instead of a result.
  for (int i = 0; i < kMaxEvalDepth + 10; ++i) nested = un(UnaryOp::Neg, std::move(nested));
  r = eval_expr(nested, RowContext::empty());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "expression nested too deeply");

  Expr fine = L(int64_t{1});
  // Two levels under kMaxEvalDepth still succeeds, so the cutoff lies between these two depths.
  for (int i = 0; i < kMaxEvalDepth - 2; ++i) fine = un(UnaryOp::Not, std::move(fine));
  EXPECT_TRUE(eval_expr(fine, RowContext::empty()).ok());
}

}  // namespace
}  // namespace marlix::executor
