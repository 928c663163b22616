// The syntax tree: deep copies are independent, very deep expression trees
// copy and free without exhausting the stack, and the DataType text form.
#include "sql/ast.h"

#include <gtest/gtest.h>

#include <utility>

namespace marlix::sql {
namespace {

// A left-deep chain 1 + 1 + ... + 1 with `terms` terms, built without recursion.
Expr left_deep_sum(int terms) {
  Expr e = Expr::integer(1);
  for (int i = 1; i < terms; ++i) e = Expr::binary(std::move(e), BinaryOp::Add, Expr::integer(1));
  return e;
}

// Counts the nodes along the left spine. Each Binary adds one, and the walk stops at the first
// node that is not Binary, so left_deep_sum(n) gives n.
int chain_length(const Expr& e) {
  int n = 1;
  const Expr* cur = &e;
  while (const auto* b = cur->get_if<Expr::Binary>()) {
    ++n;
    cur = b->left.get();
  }
  return n;
}

TEST(AstTest, DeepTreesCopyAndFreeWithoutRecursion) {
  // Left-deep, right-deep and unary chains of 100,000 levels.
  Expr left = left_deep_sum(100000);
  // Right-deep chain: each step puts the chain built so far in the right operand of an Or, with a
  // fresh column on the left.
  Expr right = Expr::integer(1);
  for (int i = 1; i < 100000; ++i)
    right = Expr::binary(Expr::column("a"), BinaryOp::Or, std::move(right));
  Expr neg = Expr::column("x");
  for (int i = 0; i < 100000; ++i) neg = Expr::unary(UnaryOp::Neg, std::move(neg));
  // Nested function calls keep their children in argument lists.
  Expr calls = Expr::integer(0);
  // Each call takes the chain built so far as its only argument, so the depth runs through
  // argument vectors rather than Binary or Unary child pointers.
  for (int i = 0; i < 100000; ++i) {
    Expr::Function f{"f", {}, false};
    f.args.push_back(std::move(calls));
    calls = std::move(f);
  }

  // The test passes only if copying, copy-assigning and then destroying these 100,000-level trees
  // does not recurse once per level, because that would exhaust the stack. The length check shows
  // the copy of the left chain keeps every level.
  Expr left_copy = left;
  EXPECT_EQ(chain_length(left_copy), 100000);
  Expr right_copy = right;
  Expr neg_copy = neg;
  Expr calls_copy = calls;
  Expr assigned;
  assigned = calls_copy;
  EXPECT_TRUE(assigned.is<Expr::Function>());
  // Everything above is destroyed at the end of the scope.
}

TEST(AstTest, MoveAssignFromOwnChild) {
  Expr e = Expr::binary(Expr::binary(Expr::integer(1), BinaryOp::Mul, Expr::integer(2)),
                        BinaryOp::Add, Expr::integer(3));
  // The source is a child owned by e itself, so the old contents of e must not be freed before the
  // child is taken. The checks expect e to become 1 * 2.
  e = std::move(*e.as<Expr::Binary>().left);
  ASSERT_TRUE(e.is<Expr::Binary>());
  EXPECT_EQ(e.as<Expr::Binary>().op, BinaryOp::Mul);
  // The move happens again, from the right operand of 1 * 2, so e becomes the literal 2.
  e = std::move(*e.as<Expr::Binary>().right);
  ASSERT_TRUE(e.is<Expr::Literal>());
  EXPECT_EQ(std::get<int64_t>(e.as<Expr::Literal>().value), 2);
}

TEST(AstTest, DeepCopyOfSelectSharesNothing) {
  SelectStmt inner;
  inner.items.push_back({SelectItem::Expr{Expr::integer(1), std::nullopt}});
  SelectStmt s;
  s.items.push_back({SelectItem::Wildcard{}});
  s.from = TableRef{"t", "x", {"NOLOCK"}};
  s.joins.push_back(
      Join{JoinKind::Left, TableRef{"u", std::nullopt, {}},
           Expr::binary(Expr::column("x", "id"), BinaryOp::Eq, Expr::column("u", "id"))});
  // One inner statement is copied into a CTE, a set operation and a WHERE subquery. Each of them
  // reaches its query through a pointer, which a deep copy has to duplicate.
  s.ctes.push_back(Cte{"c", {"a"}, inner});
  s.set_ops.push_back(SetOp{SetOpKind::UnionAll, inner});
  s.where_clause = Expr::Subquery{inner};

  // The changes below reach through the join condition and all three query pointers of the copy.
  // If any child were shared, the original would show the change.
  SelectStmt copy = s;
  // Change every child of the copy; the original must not see it.
  copy.joins[0].on->as<Expr::Binary>().left->as<Expr::Column>().name = "changed";
  copy.ctes[0].query->items.clear();
  copy.set_ops[0].query->distinct = true;
  copy.where_clause->as<Expr::Subquery>().query->top = 5;

  EXPECT_EQ(s.joins[0].on->as<Expr::Binary>().left->as<Expr::Column>().name, "id");
  EXPECT_EQ(s.ctes[0].query->items.size(), 1u);
  EXPECT_FALSE(s.set_ops[0].query->distinct);
  EXPECT_FALSE(s.where_clause->as<Expr::Subquery>().query->top.has_value());
  // Different addresses show that the copy's CTE query is a new object and not the original's.
  EXPECT_NE(copy.ctes[0].query.get(), s.ctes[0].query.get());

  Statement st = s;
  Statement st_copy = st;
  // kind() is the index of the held alternative: Select is 0, Empty is 27, and Subquery is 14
  // among expression kinds.
  EXPECT_EQ(st_copy.kind(), 0u);
  EXPECT_EQ(Statement(Statement::Empty{}).kind(), 27u);
  EXPECT_EQ(Expr(Expr::Subquery{}).kind(), 14u);
}

// The large kinds are held out of line; numbers, access, visiting and
// copies are still those of the kinds themselves.
TEST(AstTest, StatementKindsKeepTheirNumbersAndCopyDeeply) {
  using S = Statement;
  // Lists every statement kind with its expected index, 0 through 27.
  const std::pair<Statement, size_t> cases[] = {
      {S::Select{}, 0},       {S::Insert{}, 1},      {S::Update{}, 2},
      {S::Delete{}, 3},       {S::Merge{}, 4},       {S::CreateDatabase{}, 5},
      {S::DropDatabase{}, 6}, {S::CreateLogin{}, 7}, {S::CreateTable{}, 8},
      {S::DropLogin{}, 9},    {S::DropTable{}, 10},  {S::AlterLogin{}, 11},
      {S::CreateIndex{}, 12}, {S::DropIndex{}, 13},  {S::AlterTable{}, 14},
      {S::Truncate{}, 15},    {S::Execute{}, 16},    {S::Declare{}, 17},
      {S::SetVar{}, 18},      {S::Print{}, 19},      {S::If{}, 20},
      {S::Block{}, 21},       {S::Use{}, 22},        {S::BeginTransaction{}, 23},
      {S::Commit{}, 24},      {S::Rollback{}, 25},   {S::Savepoint{}, 26},
      {S::Empty{}, 27},
  };
  for (const auto& [st, kind] : cases) {
    EXPECT_EQ(st.kind(), kind);
    // visit passes the held kind itself. Wrapping that kind in a new Statement must give back the
    // same index.
    EXPECT_EQ(st.visit([](const auto& k) { return Statement(k).kind(); }), kind);
  }

  // An UpdateStmt converts into a Statement and is then reached as S::Update.
  Statement st = UpdateStmt{"t", {Assignment{"a", Expr::integer(1)}}, std::nullopt};
  ASSERT_TRUE(st.is<S::Update>());
  EXPECT_EQ(st.get_if<S::Select>(), nullptr);
  Statement copy = st;
  copy.as<S::Update>().table = "u";
  copy.as<S::Update>().assignments[0].value = Expr::integer(2);
  EXPECT_EQ(st.as<S::Update>().table, "t");
  EXPECT_EQ(std::get<int64_t>(st.as<S::Update>().assignments[0].value.as<Expr::Literal>().value),
            1);
  // Different addresses show that the copy holds its own Update.
  EXPECT_NE(st.get_if<S::Update>(), copy.get_if<S::Update>());
  // Copy-assigning over a Statement that already holds an Update replaces the changed table name
  // "u" with "t" again.
  copy = st;
  EXPECT_EQ(copy.as<S::Update>().table, "t");
}

TEST(AstTest, DataTypeTextForm) {
  using K = DataType::Kind;
  struct Case {
    DataType type;
    const char* text;
  } cases[] = {
      {DataType::of(K::Int), "Int"},
      {DataType::of(K::DateTime), "DateTime"},
      {DataType::of(K::UniqueIdentifier), "UniqueIdentifier"},
      {DataType::sized(K::Varchar, 50), "Varchar(50)"},
      {DataType::sized(K::Varchar, 0), "Varchar(MAX)"},
      {DataType::sized(K::NVarchar, 0), "NVarchar(MAX)"},
      {DataType::sized(K::VarBinary, 16), "VarBinary(16)"},
      {DataType::numeric(18, 0), "Numeric { precision: 18, scale: 0 }"},
      {DataType::numeric(10, 2), "Numeric { precision: 10, scale: 2 }"},
      {DataType::with_precision(K::DateTime2, 7), "DateTime2 { precision: 7 }"},
      {DataType::with_precision(K::DateTimeOffset, 3), "DateTimeOffset { precision: 3 }"},
  };
  // A size of 0 prints as MAX. Numeric and precision types print in a braced field form.
  for (const Case& c : cases) EXPECT_EQ(c.type.to_string(), c.text);
  EXPECT_STREQ(data_type_kind_name(K::TinyInt), "TinyInt");
  EXPECT_STREQ(data_type_kind_name(K::Boolean), "Boolean");
  // Boolean is the last kind, so kKindCount is one more than its value.
  EXPECT_EQ(static_cast<int>(K::Boolean), DataType::kKindCount - 1);
}

}  // namespace
}  // namespace marlix::sql
