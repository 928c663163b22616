// Evaluation by node kind. One Evaluator serves both entry points: with a
// subquery runner it follows the eval_ctx rules, where only operators, CASE,
// IN and EXISTS keep the runner and every other node drops it.
#include "executor/eval.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "catalog/names.h"
#include "common/quoted.h"
#include "executor/cast.h"
#include "executor/functions.h"
#include "executor/int_op.h"
#include "executor/like.h"
#include "executor/numeric.h"
#include "executor/statement_stop.h"
#include "executor/text_limit.h"

namespace marlix::executor {

using catalog::Value;
using catalog::ValueKind;
using sql::BinaryOp;
using sql::Expr;
using sql::UnaryOp;

namespace {

constexpr std::int64_t kIntMin = std::numeric_limits<std::int64_t>::min();

// Nesting depth of the evaluations running on this thread. Function
// arguments and subqueries nest on the same stack, so one counter for the
// thread measures what matters.
thread_local int t_depth = 0;

class DepthGuard {
 public:
  DepthGuard() { ++t_depth; }
  ~DepthGuard() { --t_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool exceeded() const { return t_depth > kMaxEvalDepth; }
};

bool is_equal(const Value& a, const Value& b) {
  return a.compare(b) == std::partial_ordering::equivalent;
}

// Comparing two texts reads up to the shorter one: megabytes of it are work
// (statement_stop.h), noted before the comparison is made.
Status note_compare(const Value& a, const Value& b) {
  if (a.kind() != ValueKind::Text || b.kind() != ValueKind::Text) return {};
  const std::size_t bytes = std::min(a.as_text().size(), b.as_text().size());
  return note_text_work(bytes);
}

// The bytes of a long value an operator is given: a text or binary value
// is read (or copied) whole by what the operator does with it, whether it
// then compares, fails or yields NULL.
std::size_t long_bytes(const Value& v) {
  if (v.kind() == ValueKind::Text) return v.as_text().size();
  if (v.kind() == ValueKind::Bytes) return v.as_bytes().size();
  return 0;
}

Result<bool> counted_equal(const Value& a, const Value& b) {
  MARLIX_TRY(note_compare(a, b));
  return is_equal(a, b);
}

// A unit of work per kListItemsPerWork items of an IN list: a list of
// hundreds of thousands tested for one row takes as long as many rows.
class ListItems {
 public:
  Status next() { return ++n_ % kListItemsPerWork == 0 ? note_work() : Status{}; }

 private:
  std::size_t n_ = 0;
};

class Evaluator {
 public:
  Evaluator(const RowContext& row, const SubqueryRunner* runner) : row_(row), runner_(runner) {}

  Result<Value> eval(const Expr& e) {
    DepthGuard guard;
    if (guard.exceeded()) return err("expression nested too deeply");
    return std::visit([&](const auto& node) { return eval_node(node); }, e.node);
  }

 private:
  // Evaluates `e` without the subquery runner (the plain eval_expr rules).
  Result<Value> plain(const Expr& e) {
    if (!runner_) return eval(e);
    Evaluator inner(row_, nullptr);
    return inner.eval(e);
  }

  // A text copied out is work where it is done, whether what reads it then
  // fails or yields NULL. A bound variable's text is shared, not copied:
  // what reads it notes its own work.
  Result<Value> eval_node(const Expr::Literal& n) {
    if (const auto* text = std::get_if<sql::LiteralText>(&n.value); text && !text->shared())
      MARLIX_TRY(note_text_work(text->str().size()));
    return literal_value(n);
  }

  Result<Value> eval_node(const Expr::Column& n) {
    auto pos = resolve_column(row_.headers, n.table, n.name);
    if (!pos) return err("column " + single_quoted(n.name) + " not found");
    if (*pos >= row_.values.size()) return Value::Null();
    const Value& v = row_.values[*pos];
    if (v.kind() == ValueKind::Text) MARLIX_TRY(note_text_work(v.as_text().size()));
    return v;
  }

  // Variables have no value here (the server engine substitutes its own),
  // except the system names written @@x, which are functions.
  Result<Value> eval_node(const Expr::Variable& n) {
    if (!n.name.empty() && n.name.front() == '@') {
      Expr::Function call{"@" + n.name, {}, false};
      return eval_function(call, row_);
    }
    return Value::Null();
  }

  // A left-deep chain (a + b + c ...) is walked down its left spine and
  // folded back up, so its length costs no stack.
  Result<Value> eval_node(const Expr::Binary& top) {
    if (!top.left->is<Expr::Binary>()) {  // the common case: no chain to walk
      MARLIX_ASSIGN_OR_RETURN(left, eval(*top.left));
      MARLIX_ASSIGN_OR_RETURN(right, eval(*top.right));
      return eval_binary_op(top.op, std::move(left), std::move(right));
    }
    std::vector<const Expr::Binary*> spine = sql::left_spine(top);
    MARLIX_ASSIGN_OR_RETURN(acc, eval(*spine.back()->left));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      MARLIX_ASSIGN_OR_RETURN(right, eval(*(*it)->right));
      MARLIX_ASSIGN_OR_RETURN(next, eval_binary_op((*it)->op, std::move(acc), std::move(right)));
      acc = std::move(next);
    }
    return acc;
  }

  Result<Value> eval_node(const Expr::Unary& n) {
    MARLIX_ASSIGN_OR_RETURN(v, eval(*n.expr));
    return eval_unary_op(n.op, std::move(v));
  }

  Result<Value> eval_node(const Expr::IsNull& n) {
    MARLIX_ASSIGN_OR_RETURN(v, plain(*n.expr));
    return Value::Bool(v.is_null() != n.negated);
  }

  Result<Value> eval_node(const Expr::InList& n) {
    MARLIX_ASSIGN_OR_RETURN(operand, eval(*n.expr));
    bool found = false;
    ListItems items;
    if (!runner_) {
      // Stops at the first match: later items are not evaluated.
      for (const Expr& item : n.list) {
        MARLIX_TRY(items.next());
        MARLIX_ASSIGN_OR_RETURN(v, eval(item));
        MARLIX_ASSIGN_OR_RETURN(equal, counted_equal(operand, v));
        if (equal) {
          found = true;
          break;
        }
      }
    } else {
      // Every item becomes candidates first; a subquery item contributes the
      // first value of each of its rows.
      std::vector<Value> candidates;
      for (const Expr& item : n.list) {
        MARLIX_TRY(items.next());
        if (const auto* sub = item.get_if<Expr::Subquery>()) {
          MARLIX_ASSIGN_OR_RETURN(rows, runner_->run_subquery(*sub->query));
          for (auto& r : rows)
            if (!r.empty()) candidates.push_back(std::move(r.front()));
        } else {
          MARLIX_ASSIGN_OR_RETURN(v, eval(item));
          candidates.push_back(std::move(v));
        }
      }
      for (const Value& c : candidates) {
        MARLIX_TRY(items.next());
        MARLIX_ASSIGN_OR_RETURN(equal, counted_equal(operand, c));
        if (equal) {
          found = true;
          break;
        }
      }
    }
    return Value::Bool(found != n.negated);
  }

  Result<Value> eval_node(const Expr::Like& n) {
    MARLIX_ASSIGN_OR_RETURN(text, plain(*n.expr));
    MARLIX_ASSIGN_OR_RETURN(pattern, plain(*n.pattern));
    if (text.kind() != ValueKind::Text || pattern.kind() != ValueKind::Text)
      return err("LIKE requires text operands");
    MARLIX_ASSIGN_OR_RETURN(matched, sql_like_match(text.as_text(), pattern.as_text()));
    return Value::Bool(matched != n.negated);
  }

  Result<Value> eval_node(const Expr::Between& n) {
    MARLIX_ASSIGN_OR_RETURN(v, plain(*n.expr));
    MARLIX_ASSIGN_OR_RETURN(low, plain(*n.low));
    MARLIX_ASSIGN_OR_RETURN(high, plain(*n.high));
    return eval_between(v, low, high, n.negated);
  }

  Result<Value> eval_node(const Expr::Function& n) {
    if (runner_ && catalog::ascii_iequals(n.name, "exists")) {
      if (n.args.empty()) return Value::Bool(false);
      const auto* sub = n.args.front().get_if<Expr::Subquery>();
      if (!sub) return Value::Bool(false);
      MARLIX_ASSIGN_OR_RETURN(any, runner_->run_exists(*sub->query));
      return Value::Bool(any);
    }
    return eval_function(n, row_);
  }

  // Window values and '*' are produced by the SELECT stages, not here.
  Result<Value> eval_node(const Expr::Window&) { return Value::Null(); }
  Result<Value> eval_node(const Expr::Star&) { return Value::Null(); }

  Result<Value> eval_node(const Expr::Cast& n) {
    MARLIX_ASSIGN_OR_RETURN(v, plain(*n.expr));
    // A text converted is read and built again: work, as a function's.
    if (v.kind() == ValueKind::Text) MARLIX_TRY(note_text_work(v.as_text().size()));
    MARLIX_ASSIGN_OR_RETURN(out, cast_value(std::move(v), n.data_type));
    if (out.kind() == ValueKind::Text) MARLIX_TRY(note_text_work(out.as_text().size()));
    return out;
  }

  Result<Value> eval_node(const Expr::Case& n) {
    if (n.operand) {
      MARLIX_ASSIGN_OR_RETURN(operand, eval(**n.operand));
      for (const auto& w : n.when_clauses) {
        MARLIX_ASSIGN_OR_RETURN(when, eval(*w.when));
        MARLIX_ASSIGN_OR_RETURN(equal, counted_equal(operand, when));
        if (equal) return eval(*w.then);
      }
    } else {
      for (const auto& w : n.when_clauses) {
        MARLIX_ASSIGN_OR_RETURN(when, eval(*w.when));
        if (is_truthy(when)) return eval(*w.then);
      }
    }
    if (n.else_result) return eval(**n.else_result);
    return Value::Null();
  }

  Result<Value> eval_node(const Expr::Subquery& n) {
    if (!runner_) return err("subquery requires executor context");
    MARLIX_ASSIGN_OR_RETURN(rows, runner_->run_subquery(*n.query));
    if (rows.empty() || rows.front().empty()) return Value::Null();
    return std::move(rows.front().front());
  }

  const RowContext& row_;
  const SubqueryRunner* runner_;
};

bool ascii_equal_joined(std::string_view header, std::string_view table, std::string_view name) {
  if (header.size() != table.size() + 1 + name.size()) return false;
  return catalog::ascii_iequals(header.substr(0, table.size()), table) &&
         header[table.size()] == '.' &&
         catalog::ascii_iequals(header.substr(table.size() + 1), name);
}

Result<Value> arithmetic(BinaryOp op, const Value& l, const Value& r) {
  const bool li = l.kind() == ValueKind::Int, ri = r.kind() == ValueKind::Int;
  const bool lf = l.kind() == ValueKind::Float, rf = r.kind() == ValueKind::Float;
  if (li && ri) {
    std::optional<std::int64_t> out;
    if (op == BinaryOp::Add) out = checked_add(l.as_int(), r.as_int());
    if (op == BinaryOp::Sub) out = checked_sub(l.as_int(), r.as_int());
    if (op == BinaryOp::Mul) out = checked_mul(l.as_int(), r.as_int());
    if (!out) return err("integer overflow");
    return Value::Int(*out);
  }
  if ((li || lf) && (ri || rf)) {
    const double a = li ? static_cast<double>(l.as_int()) : l.as_float();
    const double b = ri ? static_cast<double>(r.as_int()) : r.as_float();
    if (op == BinaryOp::Add) return Value::Float(a + b);
    if (op == BinaryOp::Sub) return Value::Float(a - b);
    return Value::Float(a * b);
  }
  return err("arithmetic requires numeric operands");
}

Result<Value> divide(const Value& l, const Value& r) {
  if ((r.kind() == ValueKind::Int && r.as_int() == 0) ||
      (r.kind() == ValueKind::Float && r.as_float() == 0.0)) {
    return err("division by zero");
  }
  const bool li = l.kind() == ValueKind::Int, ri = r.kind() == ValueKind::Int;
  const bool lf = l.kind() == ValueKind::Float, rf = r.kind() == ValueKind::Float;
  if (li && ri) {
    if (l.as_int() == kIntMin && r.as_int() == -1) return err("integer overflow");
    return Value::Int(l.as_int() / r.as_int());
  }
  if ((li || lf) && (ri || rf)) {
    const double a = li ? static_cast<double>(l.as_int()) : l.as_float();
    const double b = ri ? static_cast<double>(r.as_int()) : r.as_float();
    return Value::Float(a / b);
  }
  return err("DIV requires numeric operands");
}

Result<Value> modulo(const Value& l, const Value& r) {
  if (l.kind() != ValueKind::Int || r.kind() != ValueKind::Int)
    return err("MOD requires integer operands");
  if (r.as_int() == 0) return err("division by zero");
  if (l.as_int() == kIntMin && r.as_int() == -1) return err("integer overflow");
  return Value::Int(l.as_int() % r.as_int());
}

Result<Value> concat(const Value& l, const Value& r) {
  const std::string a = l.kind() == ValueKind::Text ? std::string() : l.to_string();
  const std::string b = r.kind() == ValueKind::Text ? std::string() : r.to_string();
  const std::string_view left = l.kind() == ValueKind::Text ? std::string_view(l.as_text()) : a;
  const std::string_view right = r.kind() == ValueKind::Text ? std::string_view(r.as_text()) : b;
  const std::uint64_t size = static_cast<std::uint64_t>(left.size()) + right.size();
  MARLIX_TRY(check_text_size(size, "||"));
  // The text built is work (statement_stop.h), as a function's is; counted
  // before it is built.
  MARLIX_TRY(note_text_work(size));
  std::string out;
  out.reserve(size);
  out.append(left).append(right);
  return Value::Text(std::move(out));
}

Result<Value> bitwise(BinaryOp op, const Value& l, const Value& r) {
  if (l.kind() != ValueKind::Int || r.kind() != ValueKind::Int) {
    const char* sym = op == BinaryOp::BitAnd ? "&" : op == BinaryOp::BitOr ? "|" : "^";
    return err(std::string(sym) + " requires integer operands");
  }
  if (op == BinaryOp::BitAnd) return Value::Int(l.as_int() & r.as_int());
  if (op == BinaryOp::BitOr) return Value::Int(l.as_int() | r.as_int());
  return Value::Int(l.as_int() ^ r.as_int());
}

}  // namespace

Value literal_value(const Expr::Literal& lit) {
  return std::visit(
      [](const auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Expr::Null>)
          return Value::Null();
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return Value::Int(v);
        else if constexpr (std::is_same_v<T, double>)
          return Value::Float(v);
        else if constexpr (std::is_same_v<T, sql::LiteralText>)
          return v.shared() ? Value::SharedText(v.shared()) : Value::Text(v.str());
        else
          return Value::Bool(v);
      },
      lit.value);
}

std::optional<std::size_t> resolve_column(std::span<const std::string> headers,
                                          const std::optional<std::string>& table,
                                          std::string_view name) {
  if (table) {
    for (std::size_t i = 0; i < headers.size(); ++i)
      if (ascii_equal_joined(headers[i], *table, name)) return i;
    for (std::size_t i = 0; i < headers.size(); ++i)
      if (catalog::ascii_iequals(headers[i], name)) return i;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (catalog::ascii_iequals(headers[i], name)) return i;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::size_t dot = headers[i].rfind('.');
    if (dot != std::string::npos &&
        catalog::ascii_iequals(std::string_view(headers[i]).substr(dot + 1), name))
      return i;
  }
  return std::nullopt;
}

bool truth_of_non_bool(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return false;
    case ValueKind::Int:
      return v.as_int() != 0;
    case ValueKind::Float:
      return v.as_float() != 0.0;  // NaN != 0 holds
    case ValueKind::Text:
      return !v.as_text().empty();
    case ValueKind::Bool:
      return v.as_bool();
    case ValueKind::Bytes:
      return !v.as_bytes().empty();
  }
  return false;
}

Result<Value> eval_binary_op(BinaryOp op, const Value& left, const Value& right) {
  if (left.kind() == ValueKind::Int && right.kind() == ValueKind::Int && op != BinaryOp::Concat) {
    Value out;
    MARLIX_TRY(int_binary_op_into(op, left.as_int(), right.as_int(), out));
    return out;
  }
  // Every operator counts the long values it is given, before anything else:
  // one that fails on them (text arithmetic) or yields NULL reads them per
  // row all the same, and the compiled path reaches long constants and
  // columns only here.
  MARLIX_TRY(note_text_work(long_bytes(left) + long_bytes(right)));
  if (left.is_null() || right.is_null()) {
    if (op == BinaryOp::Eq || op == BinaryOp::NotEq) return Value::Bool(false);
    return Value::Null();
  }
  // Only comparisons compare: a texts' || or arithmetic reads no order.
  std::partial_ordering ord = std::partial_ordering::unordered;
  if (op == BinaryOp::Eq || op == BinaryOp::NotEq || op == BinaryOp::Lt || op == BinaryOp::LtEq ||
      op == BinaryOp::Gt || op == BinaryOp::GtEq)
    ord = left.compare(right);
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
      return arithmetic(op, left, right);
    case BinaryOp::Div:
      return divide(left, right);
    case BinaryOp::Mod:
      return modulo(left, right);
    case BinaryOp::Concat:
      return concat(left, right);
    case BinaryOp::Eq:
      return Value::Bool(ord == std::partial_ordering::equivalent);
    case BinaryOp::NotEq:
      return Value::Bool(ord != std::partial_ordering::equivalent);
    case BinaryOp::Lt:
      return Value::Bool(ord == std::partial_ordering::less);
    case BinaryOp::LtEq:
      return Value::Bool(ord == std::partial_ordering::less ||
                         ord == std::partial_ordering::equivalent);
    case BinaryOp::Gt:
      return Value::Bool(ord == std::partial_ordering::greater);
    case BinaryOp::GtEq:
      return Value::Bool(ord == std::partial_ordering::greater ||
                         ord == std::partial_ordering::equivalent);
    case BinaryOp::And:
      return Value::Bool(is_truthy(left) && is_truthy(right));
    case BinaryOp::Or:
      return Value::Bool(is_truthy(left) || is_truthy(right));
    case BinaryOp::BitAnd:
    case BinaryOp::BitOr:
    case BinaryOp::BitXor:
      return bitwise(op, left, right);
  }
  return err("unknown binary operator");
}

Status eval_binary_op_into(BinaryOp op, const Value& left, const Value& right, Value& out) {
  if (left.kind() == ValueKind::Int && right.kind() == ValueKind::Int)
    return int_binary_op_into(op, left.as_int(), right.as_int(), out);
  MARLIX_ASSIGN_OR_RETURN(v, eval_binary_op(op, left, right));
  out = std::move(v);
  return {};
}

Result<Value> eval_between(const Value& v, const Value& low, const Value& high, bool negated) {
  MARLIX_TRY(note_compare(v, low));
  MARLIX_TRY(note_compare(v, high));
  const auto lo = v.compare(low);
  const auto hi = v.compare(high);
  const bool in =
      (lo == std::partial_ordering::equivalent || lo == std::partial_ordering::greater) &&
      (hi == std::partial_ordering::less || hi == std::partial_ordering::equivalent);
  return Value::Bool(in != negated);
}

Result<Value> eval_unary_op(UnaryOp op, const Value& v) {
  MARLIX_TRY(note_text_work(long_bytes(v)));
  switch (op) {
    case UnaryOp::Neg:
      if (v.kind() == ValueKind::Int) {
        // The smallest Int has no negation in 64 bits.
        if (v.as_int() == kIntMin) return err("integer overflow");
        return Value::Int(-v.as_int());
      }
      if (v.kind() == ValueKind::Float) return Value::Float(-v.as_float());
      return err("unary minus on non-numeric");
    case UnaryOp::Not:
      return Value::Bool(!is_truthy(v));
    case UnaryOp::BitNot:
      if (v.kind() == ValueKind::Int) return Value::Int(~v.as_int());
      return err("~ requires integer operand");
  }
  return err("unknown unary operator");
}

Result<Value> eval_expr(const Expr& e, const RowContext& row) {
  Evaluator ev(row, nullptr);
  return ev.eval(e);
}

Result<Value> eval_expr(const Expr& e, const std::vector<std::string>& headers,
                        const std::vector<Value>& values) {
  return eval_expr(e, RowContext(headers, values));
}

Result<Value> eval_ctx(const Expr& e, const RowContext& row, const SubqueryRunner& runner) {
  Evaluator ev(row, &runner);
  return ev.eval(e);
}

Result<Value> eval_at_depth(const Expr& e, const RowContext& row, const SubqueryRunner* runner,
                            int levels) {
  t_depth += levels;
  Evaluator ev(row, runner);
  Result<Value> r = ev.eval(e);
  t_depth -= levels;
  return r;
}

int eval_depth() { return t_depth; }

}  // namespace marlix::executor
