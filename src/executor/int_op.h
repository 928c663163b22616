// The operators on two Int operands, inline for the evaluators' loops over
// rows: the results and errors of eval_binary_op for Int operands, written
// into a value that is reused.
#pragma once

#include <cstdint>
#include <limits>

#include "catalog/value.h"
#include "common/result.h"
#include "executor/eval.h"
#include "executor/numeric.h"
#include "sql/ast.h"

namespace marlix::executor {

// The operators a filter applies most (arithmetic that stays in range,
// comparisons) into `out`, without a Status: false leaves `out` as it was
// for int_binary_op_into to answer (an overflow, a division, the rest).
inline bool int_binary_op_fast(sql::BinaryOp op, std::int64_t l, std::int64_t r,
                               catalog::Value& out) {
  using sql::BinaryOp;
  std::int64_t n;
  switch (op) {
    case BinaryOp::Add:
      if (__builtin_add_overflow(l, r, &n)) return false;
      out.set_int(n);
      return true;
    case BinaryOp::Sub:
      if (__builtin_sub_overflow(l, r, &n)) return false;
      out.set_int(n);
      return true;
    case BinaryOp::Mul:
      if (__builtin_mul_overflow(l, r, &n)) return false;
      out.set_int(n);
      return true;
    case BinaryOp::Eq:
      out.set_bool(l == r);
      return true;
    case BinaryOp::NotEq:
      out.set_bool(l != r);
      return true;
    case BinaryOp::Lt:
      out.set_bool(l < r);
      return true;
    case BinaryOp::LtEq:
      out.set_bool(l <= r);
      return true;
    case BinaryOp::Gt:
      out.set_bool(l > r);
      return true;
    case BinaryOp::GtEq:
      out.set_bool(l >= r);
      return true;
    default:
      return false;
  }
}

inline Status int_binary_op_into(sql::BinaryOp op, std::int64_t l, std::int64_t r,
                                 catalog::Value& out) {
  using sql::BinaryOp;
  std::optional<std::int64_t> n;
  switch (op) {
    case BinaryOp::Add:
      n = checked_add(l, r);
      break;
    case BinaryOp::Sub:
      n = checked_sub(l, r);
      break;
    case BinaryOp::Mul:
      n = checked_mul(l, r);
      break;
    case BinaryOp::Div:
    case BinaryOp::Mod:
      if (r == 0) return err("division by zero");
      if (l == std::numeric_limits<std::int64_t>::min() && r == -1) return err("integer overflow");
      n = op == BinaryOp::Div ? l / r : l % r;
      break;
    case BinaryOp::Concat: {
      MARLIX_ASSIGN_OR_RETURN(text,
                              eval_binary_op(op, catalog::Value::Int(l), catalog::Value::Int(r)));
      out = std::move(text);
      return {};
    }
    case BinaryOp::Eq:
      out.set_bool(l == r);
      return {};
    case BinaryOp::NotEq:
      out.set_bool(l != r);
      return {};
    case BinaryOp::Lt:
      out.set_bool(l < r);
      return {};
    case BinaryOp::LtEq:
      out.set_bool(l <= r);
      return {};
    case BinaryOp::Gt:
      out.set_bool(l > r);
      return {};
    case BinaryOp::GtEq:
      out.set_bool(l >= r);
      return {};
    case BinaryOp::And:
      out.set_bool(l != 0 && r != 0);
      return {};
    case BinaryOp::Or:
      out.set_bool(l != 0 || r != 0);
      return {};
    case BinaryOp::BitAnd:
      n = l & r;
      break;
    case BinaryOp::BitOr:
      n = l | r;
      break;
    case BinaryOp::BitXor:
      n = l ^ r;
      break;
  }
  if (!n) return err("integer overflow");
  out.set_int(*n);
  return {};
}

}  // namespace marlix::executor
