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

void CompiledExpr::plan_ints() {
  using Op = IntStep::Op;
  enum class Type : uint8_t { Int, Truth };
  std::vector<Type> types;
  std::vector<IntStep> steps;
  types.reserve(nodes_.size());
  steps.reserve(nodes_.size());
  bool reads_column = false;
  for (const Node& n : nodes_) {
    IntStep step;
    Type type = Type::Int;
    step.a = n.left;
    step.b = n.right;
    step.c = n.third;
    auto operands_are = [&](Type t, int count) {
      return types[n.left] == t && (count < 2 || types[n.right] == t) &&
             (count < 3 || types[n.third] == t);
    };
    bool fits = true;
    switch (n.kind) {
      case Node::Kind::Column:
        step.op = Op::Column;
        step.column = n.column;
        reads_column = true;
        break;
      case Node::Kind::Const:
        fits = n.constant.kind() == catalog::ValueKind::Int;
        if (fits) step.constant = n.constant.as_int();
        break;
      case Node::Kind::Binary: {
        static constexpr struct {
          sql::BinaryOp op;
          Op step;
          bool truth_operands, gives_truth;
        } kBinary[] = {
            {sql::BinaryOp::Add, Op::Add, false, false},  {sql::BinaryOp::Sub, Op::Sub, false, false},
            {sql::BinaryOp::Mul, Op::Mul, false, false},  {sql::BinaryOp::Eq, Op::Eq, false, true},
            {sql::BinaryOp::NotEq, Op::NotEq, false, true}, {sql::BinaryOp::Lt, Op::Lt, false, true},
            {sql::BinaryOp::LtEq, Op::LtEq, false, true}, {sql::BinaryOp::Gt, Op::Gt, false, true},
            {sql::BinaryOp::GtEq, Op::GtEq, false, true}, {sql::BinaryOp::And, Op::And, true, true},
            {sql::BinaryOp::Or, Op::Or, true, true},
        };
        fits = false;
        for (const auto& b : kBinary) {
          if (b.op != n.binary) continue;
          fits = operands_are(b.truth_operands ? Type::Truth : Type::Int, 2);
          step.op = b.step;
          type = b.gives_truth ? Type::Truth : Type::Int;
        }
        break;
      }
      case Node::Kind::Unary:
        if (n.unary == sql::UnaryOp::Neg) {
          step.op = Op::Neg;
          fits = operands_are(Type::Int, 1);
        } else if (n.unary == sql::UnaryOp::Not) {
          step.op = Op::Not;
          type = Type::Truth;
          fits = operands_are(Type::Truth, 1);
        } else {
          fits = false;
        }
        break;
      case Node::Kind::Between:
        step.op = Op::Between;
        step.negated = n.negated;
        type = Type::Truth;
        fits = operands_are(Type::Int, 3);
        break;
      case Node::Kind::Tree:
      case Node::Kind::Failed:
        fits = false;
        break;
    }
    if (!fits) return;
    types.push_back(type);
    steps.push_back(step);
  }
  // A bare column or constant is answered as it is.
  if (!reads_column || nodes_[root_].kind == Node::Kind::Column) return;
  int_steps_ = std::move(steps);
  ints_.assign(int_steps_.size(), 0);
  int_root_is_truth_ = types[root_] == Type::Truth;
}

const Value* CompiledExpr::eval_ints(const RowContext& row) {
  static const Value kTrue = Value::Bool(true);
  static const Value kFalse = Value::Bool(false);
  using Op = IntStep::Op;
  std::int64_t* r = ints_.data();
  const std::size_t n = int_steps_.size();
  for (std::size_t k = 0; k < n; ++k) {
    const IntStep& s = int_steps_[k];
    switch (s.op) {
      case Op::Column: {
        if (s.column >= row.values.size()) return nullptr;
        const Value& v = row.values[s.column];
        if (v.kind() != catalog::ValueKind::Int) return nullptr;
        r[k] = v.as_int();
        break;
      }
      case Op::Const:
        r[k] = s.constant;
        break;
      case Op::Add:
        if (__builtin_add_overflow(r[s.a], r[s.b], &r[k])) return nullptr;
        break;
      case Op::Sub:
        if (__builtin_sub_overflow(r[s.a], r[s.b], &r[k])) return nullptr;
        break;
      case Op::Mul:
        if (__builtin_mul_overflow(r[s.a], r[s.b], &r[k])) return nullptr;
        break;
      case Op::Neg:
        if (__builtin_sub_overflow(std::int64_t{0}, r[s.a], &r[k])) return nullptr;
        break;
      case Op::Eq:
        r[k] = r[s.a] == r[s.b];
        break;
      case Op::NotEq:
        r[k] = r[s.a] != r[s.b];
        break;
      case Op::Lt:
        r[k] = r[s.a] < r[s.b];
        break;
      case Op::LtEq:
        r[k] = r[s.a] <= r[s.b];
        break;
      case Op::Gt:
        r[k] = r[s.a] > r[s.b];
        break;
      case Op::GtEq:
        r[k] = r[s.a] >= r[s.b];
        break;
      case Op::And:
        r[k] = r[s.a] & r[s.b];
        break;
      case Op::Or:
        r[k] = r[s.a] | r[s.b];
        break;
      case Op::Not:
        r[k] = r[s.a] ^ 1;
        break;
      case Op::Between:
        r[k] = (r[s.b] <= r[s.a] && r[s.a] <= r[s.c]) != s.negated;
        break;
    }
  }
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
