// A compiled expression against the tree evaluator it stands in for: every
// expression of a table over every row of another gives the same value or
// the same error, with and without a subquery runner, including trees too
// deep or too long to compile, names that do not resolve, rows shorter than
// their layout, and the nesting limit reached part way down.
#include "executor/compiled_expr.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "executor/eval.h"
#include "sql/parser.h"

namespace marlix::executor {
namespace {

using catalog::Value;
using sql::BinaryOp;
using sql::Expr;
using sql::UnaryOp;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

class FixedRunner : public SubqueryRunner {
 public:
  Result<std::vector<catalog::Row>> run_subquery(const sql::SelectStmt&) const override {
    return std::vector<catalog::Row>{{Value::Int(2)}, {Value::Int(7)}};
  }
};

std::string outcome(const Result<Value>& r) {
  return r.ok() ? "value " + std::to_string(static_cast<int>(r->kind())) + " " + r->to_string()
                : "error " + r.error();
}

void expect_same(const Expr& e, const std::vector<std::string>& keys,
                 const std::vector<std::vector<Value>>& rows, const std::string& what) {
  CompiledExpr compiled(e, keys);
  const FixedRunner runner;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowContext row(keys, rows[i]);
    EXPECT_EQ(outcome(compiled.eval(row, nullptr)), outcome(eval_expr(e, row)))
        << what << ", row " << i;
    EXPECT_EQ(outcome(compiled.eval(row, &runner)), outcome(eval_ctx(e, row, runner)))
        << what << " with a runner, row " << i;
  }
}

Expr neg_tower(Expr leaf, int count) {
  for (int i = 0; i < count; ++i) leaf = Expr::unary(UnaryOp::Neg, std::move(leaf));
  return leaf;
}

TEST(CompiledExprTest, SameValuesAndErrorsAsTheTree) {
  const std::vector<std::string> keys = {"t.a", "t.b", "t.s", "u.a", "f"};
  const std::vector<std::vector<Value>> rows = {
      {Value::Int(13), Value::Int(3), Value::Text("x1"), Value::Int(13), Value::Float(2.5)},
      {Value::Int(-7), Value::Int(0), Value::Text(""), Value::Int(4), Value::Float(-0.0)},
      {Value::Null(), Value::Int(kMax), Value::Null(), Value::Null(), Value::Null()},
      {Value::Int(kMax), Value::Int(-1), Value::Bool(true), Value::Float(13.0),
       Value::Float(std::numeric_limits<double>::quiet_NaN())},
      {Value::Text("7"), Value::Float(1.5), Value::Int(5), Value::Bool(false), Value::Int(1)},
      {Value::Int(1)},  // shorter than its layout: the rest read as NULL
  };
  const char* texts[] = {
      "a % 10 = 3",
      "t.a = u.a",
      "a + b * 2 - f",
      "a / b",
      "a % b",
      "-a",
      "~b",
      "NOT s",
      "a || s || b",
      "a + 1 + 2 + b + f",
      "a > b AND s <> ''",
      "a < 3 OR b >= 0",
      "a & b | 6 ^ a",
      "u.a / 0",
      "b + 1",
      "zz + 1",
      "t.zz = 1",
      "x.a = 1",
      "s LIKE 'x%'",
      "a IN (1, 13, b / 0)",
      "a IN (b, 4)",
      "CASE WHEN a > 1 THEN s ELSE b END",
      "f IS NULL",
      "a BETWEEN b AND 20",
      "-(a * -b) = -a * b",
      "CAST(a AS FLOAT) / 2 > f",
      "UPPER(s) || a",
      "NULL = a",
      "a <> NULL",
      "1.5 * a > b",
      "'a' < s",
      // Two operands that fail: the left one's error is the answer.
      "(b + 1) - (a / 0)",
      "(a / 0) + zz",
      "-(b * b * b) < (a % 0)",
      // Operators over literals alone, kept from their first evaluation:
      // a value, an error, and an error that a failing left side hides on
      // some rows.
      "a + (2 * 3) > -(4 - 1)",
      "a < 1 / 0",
      "a / b + 1 / 0",
      "a / b < 2 * 3 - 9223372036854775807",
      "-(-9223372036854775807 - 1) = a",
      "'x' || 1 = s",
      // BETWEEN compiled over compiled operands, else left to the tree.
      "a NOT BETWEEN b AND 20",
      "a + 1 BETWEEN 1 / 0 AND b",
      "a BETWEEN b / 0 AND 1 / 0",
      "s BETWEEN 'a' AND 'z'",
      "f BETWEEN a AND b AND a > 0",
      "a BETWEEN b AND UPPER(s)",
      "2 BETWEEN 1 AND 3 OR a = 1",
      "NULL BETWEEN a AND b",
  };
  for (const char* text : texts) {
    auto e = sql::parse_expr(text);
    ASSERT_TRUE(e.ok()) << text << ": " << e.error();
    expect_same(*e, keys, rows, text);
  }
  // IN over a subquery item: the runner's values, or an error without one.
  Expr::InList in{Expr::column("a"), {}, false};
  in.list.push_back(Expr::Subquery{sql::Box<sql::SelectStmt>()});
  in.list.push_back(Expr::integer(7));
  expect_same(Expr::binary(Expr(std::move(in)), BinaryOp::Or, Expr::column("b")), keys, rows,
              "a IN (subquery, 7) OR b");
}

TEST(CompiledExprTest, DeepAndLongTreesAndTheNestingLimit) {
  const std::vector<std::string> keys = {"a", "b"};
  const std::vector<std::vector<Value>> rows = {{Value::Int(5), Value::Int(2)},
                                                {Value::Int(kMax), Value::Null()}};
  // A tower of unary minus crosses the compiled part into a tree part; the
  // limit of nested evaluations falls just inside and just outside it.
  for (int count :
       {10, 47, 48, 60, kMaxEvalDepth - 2, kMaxEvalDepth - 1, kMaxEvalDepth, kMaxEvalDepth + 5}) {
    expect_same(neg_tower(Expr::column("a"), count), keys, rows,
                "tower of " + std::to_string(count));
  }
  // A chain counts as one level: its right operands sit one level below it.
  for (int terms : {3, 40, 47, 300}) {
    for (int tower : {kMaxEvalDepth - 3, kMaxEvalDepth - 2, kMaxEvalDepth - 1}) {
      // The tower first in the chain, second, and last.
      for (int at : {0, 1, terms - 1}) {
        Expr chain = at == 0 ? neg_tower(Expr::column("a"), tower) : Expr::column("a");
        for (int i = 1; i < terms; ++i) {
          Expr operand = i == at ? neg_tower(Expr::column("b"), tower) : Expr::column("b");
          chain = Expr::binary(std::move(chain), BinaryOp::Add, std::move(operand));
        }
        expect_same(chain, keys, rows,
                    "chain of " + std::to_string(terms) + " with a tower of " +
                        std::to_string(tower) + " at " + std::to_string(at));
      }
    }
  }
  // Nested on the right: every operator is a level.
  Expr right = Expr::column("b");
  for (int i = 0; i < kMaxEvalDepth + 2; ++i)
    right = Expr::binary(Expr::column("a"), BinaryOp::Mul, std::move(right));
  expect_same(right, keys, rows, "right-nested products");
}

// Expressions of Int columns and literals are worked out on plain Ints
// first: rows of Ints at the range's edges (where an operation overflows
// and the nodes must answer) alternate with rows holding NULL, a Float, a
// text or a truth value in a compared column, so that one compiled form
// steps aside and comes back row after row (its literal operators settling
// on the way), by value and by reference.
TEST(CompiledExprTest, IntFormGivesTheTreesAnswerOnEveryRow) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::vector<std::string> keys = {"a", "b", "c"};
  const std::vector<std::vector<Value>> rows = {
      {Value::Int(5), Value::Int(2), Value::Int(-1)},
      {Value::Null(), Value::Int(2), Value::Int(0)},
      {Value::Int(kMax), Value::Int(kMin), Value::Int(-1)},
      {Value::Float(5.0), Value::Int(5), Value::Int(1)},
      {Value::Int(kMin), Value::Int(-1), Value::Int(2)},
      {Value::Text("5"), Value::Int(0), Value::Int(3)},
      {Value::Int(0), Value::Int(0), Value::Int(0)},
      {Value::Bool(true), Value::Int(1), Value::Int(1)},
      {Value::Int(7)},  // shorter than its layout
      {Value::Int(-3), Value::Int(9), Value::Int(kMax)},
  };
  const char* texts[] = {
      "a + 0 = 5",
      "a + 1 > b",
      "a - b < c",
      "a * b >= 0",
      "-a = b",
      "-(a + b)",
      "a * 2",
      "b <> c AND a <= 5",
      "a = 5 OR b = 0",
      "NOT (a = b)",
      "NOT a = 5 OR NOT b < c",
      "a BETWEEN b AND c",
      "a + 0 NOT BETWEEN -3 AND 5",
      "a BETWEEN 0 AND 9 AND c = -1",
      "a + 0 = 500 + 1",
      "a + 9223372036854775807 > 0",
      "b = 1 + 9223372036854775807",
      "a * -1 BETWEEN c AND -(-9223372036854775807 - 1)",
      "a = 1.5 OR b = 2",
      "a = 'x' AND b = 2",
      "a AND b",
      "a / b = 2",
  };
  const FixedRunner runner;
  for (const char* text : texts) {
    auto e = sql::parse_expr(text);
    ASSERT_TRUE(e.ok()) << text << ": " << e.error();
    expect_same(*e, keys, rows, text);
    CompiledExpr by_ref(*e, keys);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const RowContext row(keys, rows[i]);
      auto v = by_ref.eval_ref(row, &runner);
      EXPECT_EQ(outcome(v.ok() ? Result<Value>(**v) : Result<Value>(err(v.error()))),
                outcome(eval_ctx(*e, row, runner)))
          << text << " by reference, row " << i;
    }
  }
}

TEST(CompiledExprTest, ARowOfAnotherLayoutIsEvaluatedByName) {
  const std::vector<std::string> keys = {"a", "b"};
  const std::vector<std::string> other = {"b", "a"};
  auto e = sql::parse_expr("a - b");
  ASSERT_TRUE(e.ok());
  CompiledExpr compiled(*e, keys);
  const std::vector<Value> values = {Value::Int(10), Value::Int(3)};
  EXPECT_EQ(outcome(compiled.eval(RowContext(other, values), nullptr)), "value 1 -7");
  EXPECT_EQ(outcome(compiled.eval(RowContext(keys, values), nullptr)), "value 1 7");
}

}  // namespace
}  // namespace marlix::executor
