// Nodes are kept in one list, children before their parent. Each compiled
// node records the depth the tree evaluator would count at it: a node's
// operands are one level deeper, except the left operand of an operator
// that is itself an operator (a chain a + b + c is walked as one level).
#include "executor/compiled_expr.h"

#include <algorithm>
#include <utility>

#include "executor/eval.h"
#include "executor/int_op.h"

namespace marlix::executor {

using catalog::Value;
using sql::Expr;

namespace {

// Deepest compiled nesting; anything below is evaluated as a tree, which
// walks chains without recursion.
constexpr int kMaxCompileNesting = 48;

// Operators down the left operand of `b`, `b` included.
int left_chain_length(const Expr::Binary& b) {
  int n = 1;
  for (const Expr* e = b.left.get(); e->is<Expr::Binary>(); e = e->as<Expr::Binary>().left.get())
    ++n;
  return n;
}

}  // namespace

CompiledExpr::CompiledExpr(const Expr& e, std::span<const std::string> keys)
    : expr_(e), keys_(keys) {
  // Room for a small tree's nodes (a comparison, a short AND chain) at once:
  // compiled once per statement or more, the list is then not regrown. A
  // single column or constant needs no more than its one node.
  if (!e.is<Expr::Literal>() && !e.is<Expr::Column>()) nodes_.reserve(8);
  root_ = add(e, 1, 0);
  plan_ints();
}

// Works out r[s.out] from the operands in r as the nodes would; false where
// they step aside (an overflow, which they report).
[[gnu::always_inline]] inline bool CompiledExpr::run_int_step(const IntStep& s, std::int64_t* r) {
  using Op = IntStep::Op;
  const std::int64_t a = r[s.a], b = r[s.b];
  std::int64_t& out = r[s.out];
  switch (s.op) {
    case Op::Add:
      return !__builtin_add_overflow(a, b, &out);
    case Op::Sub:
      return !__builtin_sub_overflow(a, b, &out);
    case Op::Mul:
      return !__builtin_mul_overflow(a, b, &out);
    case Op::Neg:
      return !__builtin_sub_overflow(std::int64_t{0}, a, &out);
    case Op::Eq:
      out = a == b;
      return true;
    case Op::NotEq:
      out = a != b;
      return true;
    case Op::Lt:
      out = a < b;
      return true;
    case Op::LtEq:
      out = a <= b;
      return true;
    case Op::Gt:
      out = a > b;
      return true;
    case Op::GtEq:
      out = a >= b;
      return true;
    case Op::And:
      out = a & b;
      return true;
    case Op::Or:
      out = a | b;
      return true;
    case Op::Not:
      out = a ^ 1;
      return true;
    case Op::Between:
      out =
          (static_cast<int>(b <= a) & static_cast<int>(a <= r[s.c])) ^ static_cast<int>(s.negated);
      return true;
  }
  return false;
}

void CompiledExpr::plan_ints() {
  using Op = IntStep::Op;
  enum class Type : uint8_t { Int, Truth };
  struct Planned {
    Type type = Type::Int;
    bool known = false;  // a literal's value or one worked out from literals
  };
  std::vector<Planned> planned;
  std::vector<IntColumn> columns;
  std::vector<IntStep> steps;
  std::vector<std::int64_t> ints(nodes_.size(), 0);
  planned.reserve(nodes_.size());
  for (uint32_t k = 0; k < nodes_.size(); ++k) {
    const Node& n = nodes_[k];
    Planned p;
    IntStep step{Op::Add, false, n.left, n.right, n.third, k};
    int operands = 0;          // how many of left, right, third the step reads
    Type operand = Type::Int;  // and of what type
    switch (n.kind) {
      case Node::Kind::Column:
        columns.push_back(IntColumn{n.column, k});
        planned.push_back(p);
        continue;
      case Node::Kind::Const:
        if (n.constant.kind() != catalog::ValueKind::Int) return;
        ints[k] = n.constant.as_int();
        p.known = true;
        planned.push_back(p);
        continue;
      case Node::Kind::Binary: {
        static constexpr struct {
          sql::BinaryOp op;
          Op step;
          Type operands, gives;
        } kBinary[] = {
            {sql::BinaryOp::Add, Op::Add, Type::Int, Type::Int},
            {sql::BinaryOp::Sub, Op::Sub, Type::Int, Type::Int},
            {sql::BinaryOp::Mul, Op::Mul, Type::Int, Type::Int},
            {sql::BinaryOp::Eq, Op::Eq, Type::Int, Type::Truth},
            {sql::BinaryOp::NotEq, Op::NotEq, Type::Int, Type::Truth},
            {sql::BinaryOp::Lt, Op::Lt, Type::Int, Type::Truth},
            {sql::BinaryOp::LtEq, Op::LtEq, Type::Int, Type::Truth},
            {sql::BinaryOp::Gt, Op::Gt, Type::Int, Type::Truth},
            {sql::BinaryOp::GtEq, Op::GtEq, Type::Int, Type::Truth},
            {sql::BinaryOp::And, Op::And, Type::Truth, Type::Truth},
            {sql::BinaryOp::Or, Op::Or, Type::Truth, Type::Truth},
        };
        for (const auto& b : kBinary)
          if (b.op == n.binary) {
            step.op = b.step;
            operand = b.operands;
            p.type = b.gives;
            operands = 2;
          }
        break;
      }
      case Node::Kind::Unary:
        if (n.unary == sql::UnaryOp::Neg) {
          step.op = Op::Neg;
          operands = 1;
        } else if (n.unary == sql::UnaryOp::Not) {
          step.op = Op::Not;
          operand = p.type = Type::Truth;
          operands = 1;
        }
        break;
      case Node::Kind::Between:
        step.op = Op::Between;
        step.negated = n.negated;
        p.type = Type::Truth;
        operands = 3;
        break;
      case Node::Kind::Tree:
      case Node::Kind::Failed:
        break;
    }
    if (operands == 0) return;
    const uint32_t read[] = {n.left, n.right, n.third};
    bool known = true;
    for (int i = 0; i < operands; ++i) {
      if (planned[read[i]].type != operand) return;
      known = known && planned[read[i]].known;
    }
    // Literals alone: worked out now, unless the nodes would fail.
    if (known && run_int_step(step, ints.data())) {
      p.known = true;
    } else {
      steps.push_back(step);
    }
    planned.push_back(p);
  }
  // A bare column or constant is answered as it is.
  if (columns.empty() || nodes_[root_].kind == Node::Kind::Column) return;
  int_columns_ = std::move(columns);
  int_steps_ = std::move(steps);
  ints_ = std::move(ints);
  int_root_is_truth_ = planned[root_].type == Type::Truth;
}

const Value* CompiledExpr::eval_ints(const RowContext& row) {
  static const Value kTrue = Value::Bool(true);
  static const Value kFalse = Value::Bool(false);
  std::int64_t* r = ints_.data();
  for (const IntColumn& c : int_columns_) {
    if (c.column >= row.values.size()) return nullptr;
    const Value& v = row.values[c.column];
    if (v.kind() != catalog::ValueKind::Int) return nullptr;
    r[c.node] = v.as_int();
  }
  for (const IntStep& s : int_steps_)
    if (!run_int_step(s, r)) return nullptr;
  if (int_root_is_truth_) return r[root_] != 0 ? &kTrue : &kFalse;
  Value& out = nodes_[root_].value;
  out.set_int(r[root_]);
  return &out;
}

uint32_t CompiledExpr::add(const Expr& e, int level, int nesting) {
  Node n;
  n.level = level;
  n.kind = Node::Kind::Tree;
  n.tree = &e;
  if (nesting < kMaxCompileNesting) {
    if (const auto* lit = e.get_if<Expr::Literal>()) {
      n.kind = Node::Kind::Const;
      n.constant = literal_value(*lit);
      // A text's operators count their work on every evaluation, as the
      // stop checks expect: only numbers (and NULL) are worked out once.
      n.fixed = n.constant.kind() != catalog::ValueKind::Text &&
                n.constant.kind() != catalog::ValueKind::Bytes;
    } else if (const auto* col = e.get_if<Expr::Column>()) {
      // A name that does not resolve stays a tree and fails as it would.
      if (auto pos = resolve_column(keys_, col->table, col->name)) {
        n.kind = Node::Kind::Column;
        n.column = *pos;
      }
    } else if (const auto* b = e.get_if<Expr::Binary>()) {
      if (nesting + left_chain_length(*b) < kMaxCompileNesting) {
        n.kind = Node::Kind::Binary;
        n.binary = b->op;
        n.left = add(*b->left, b->left->is<Expr::Binary>() ? level : level + 1, nesting + 1);
        n.right = add(*b->right, level + 1, nesting + 1);
        n.fixed = nodes_[n.left].fixed && nodes_[n.right].fixed;
      }
    } else if (const auto* b = e.get_if<Expr::Between>()) {
      // Its operands are evaluated without subqueries: compiled only when
      // no part of them is left to the tree evaluator.
      const std::size_t first = nodes_.size();
      n.left = add(*b->expr, level + 1, nesting + 1);
      n.right = add(*b->low, level + 1, nesting + 1);
      n.third = add(*b->high, level + 1, nesting + 1);
      const bool whole =
          std::none_of(nodes_.begin() + static_cast<std::ptrdiff_t>(first), nodes_.end(),
                       [](const Node& m) { return m.kind == Node::Kind::Tree; });
      if (whole) {
        n.kind = Node::Kind::Between;
        n.negated = b->negated;
        n.fixed = nodes_[n.left].fixed && nodes_[n.right].fixed && nodes_[n.third].fixed;
      } else {
        nodes_.resize(first);
      }
    } else if (const auto* u = e.get_if<Expr::Unary>()) {
      n.kind = Node::Kind::Unary;
      n.unary = u->op;
      n.left = add(*u->expr, level + 1, nesting + 1);
      n.fixed = nodes_[n.left].fixed;
    }
  }
  if (n.kind != Node::Kind::Tree) max_level_ = std::max(max_level_, level);
  nodes_.push_back(std::move(n));
  return static_cast<uint32_t>(nodes_.size() - 1);
}

Result<Value> CompiledExpr::eval(const RowContext& row, const SubqueryRunner* runner) {
  if (row.headers.data() != keys_.data() || row.headers.size() != keys_.size() ||
      eval_depth() + max_level_ > kMaxEvalDepth)
    return eval_at_depth(expr_, row, runner, 0);
  // A bare column (a select list's or ORDER BY's usual item) is copied out.
  if (const Node& n = nodes_[root_]; n.kind == Node::Kind::Column)
    return n.column < row.values.size() ? row.values[n.column] : Value();
  if (!int_steps_.empty())
    if (const Value* v = eval_ints(row)) return *v;
  MARLIX_ASSIGN_OR_RETURN(v, eval_nodes(row, runner));
  return *v;
}

Result<const Value*> CompiledExpr::eval_ref(const RowContext& row, const SubqueryRunner* runner) {
  if (row.headers.data() != keys_.data() || row.headers.size() != keys_.size() ||
      eval_depth() + max_level_ > kMaxEvalDepth) {
    MARLIX_ASSIGN_OR_RETURN(v, eval_at_depth(expr_, row, runner, 0));
    whole_ = std::move(v);
    return &whole_;
  }
  if (!int_steps_.empty())
    if (const Value* v = eval_ints(row)) return v;
  return eval_nodes(row, runner);
}

void CompiledExpr::settle(Node& n, const Status& done) {
  if (done.ok()) {
    n.kind = Node::Kind::Const;
    n.constant = std::move(n.value);
    n.ref = &n.constant;
  } else if (done.error().kind() == Error::Kind::kOther) {
    // The memory limit's refusal says nothing of the operands: tried again.
    n.kind = Node::Kind::Failed;
    n.failure = done.error();
  }
}

Status CompiledExpr::keep(Node& n, Result<Value> v) {
  if (v.ok()) n.value = std::move(v).value();
  n.ref = &n.value;
  Status done = v.ok() ? Status() : err(std::move(v).error());
  if (n.fixed) settle(n, done);
  return done;
}

Result<const Value*> CompiledExpr::eval_nodes(const RowContext& row, const SubqueryRunner* runner) {
  static const Value kNull;
  // Children come before their parent, the left operand's nodes before the
  // right's: one pass in list order evaluates every node in the order a
  // walk down from the root would, and stops at the same first failure.
  for (Node& n : nodes_) {
    switch (n.kind) {
      case Node::Kind::Const:
        n.ref = &n.constant;
        continue;
      case Node::Kind::Column:
        n.ref = n.column < row.values.size() ? &row.values[n.column] : &kNull;
        continue;
      case Node::Kind::Binary: {
        const Value* left = nodes_[n.left].ref;
        const Value* right = nodes_[n.right].ref;
        n.ref = &n.value;
        if (left->kind() == catalog::ValueKind::Int && right->kind() == catalog::ValueKind::Int &&
            int_binary_op_fast(n.binary, left->as_int(), right->as_int(), n.value)) {
          if (n.fixed) settle(n, Status());
          continue;
        }
        // Two truth values joined by AND or OR, as a filter's terms are.
        if (left->kind() == catalog::ValueKind::Bool && right->kind() == catalog::ValueKind::Bool &&
            (n.binary == sql::BinaryOp::And || n.binary == sql::BinaryOp::Or)) {
          n.value.set_bool(n.binary == sql::BinaryOp::And ? left->as_bool() && right->as_bool()
                                                          : left->as_bool() || right->as_bool());
          if (n.fixed) settle(n, Status());
          continue;
        }
        Status done =
            left->kind() == catalog::ValueKind::Int && right->kind() == catalog::ValueKind::Int
                ? int_binary_op_into(n.binary, left->as_int(), right->as_int(), n.value)
                : eval_binary_op_into(n.binary, *left, *right, n.value);
        if (n.fixed) settle(n, done);
        MARLIX_TRY(std::move(done));
        continue;
      }
      case Node::Kind::Unary:
        MARLIX_TRY(keep(n, eval_unary_op(n.unary, *nodes_[n.left].ref)));
        continue;
      case Node::Kind::Between:
        MARLIX_TRY(keep(n, eval_between(*nodes_[n.left].ref, *nodes_[n.right].ref,
                                        *nodes_[n.third].ref, n.negated)));
        continue;
      case Node::Kind::Failed:
        return err(*n.failure);
      case Node::Kind::Tree: {
        MARLIX_ASSIGN_OR_RETURN(v, eval_at_depth(*n.tree, row, runner, n.level - 1));
        n.value = std::move(v);
        n.ref = &n.value;
        continue;
      }
    }
  }
  return nodes_[root_].ref;
}

}  // namespace marlix::executor
