// Argument handling of function calls; the functions themselves live in the
// built-in table. Evaluating arguments has no side effects, so a call whose
// name is unknown or fixed is answered without evaluating them.
#include "executor/functions.h"

#include <string>
#include <utility>
#include <vector>

#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "executor/builtins.h"
#include "executor/eval.h"

namespace marlix::executor {

using catalog::Value;
using catalog::ValueKind;
using sql::Expr;

namespace {

// IIF(cond, a, b): its three arguments in order, the first error returned.
Result<Value> eval_iif(const Expr::Function& call, const RowContext& row) {
  std::vector<Value> v;
  for (std::size_t i = 0; i < call.args.size() && i < 3; ++i) {
    MARLIX_ASSIGN_OR_RETURN(x, eval_expr(call.args[i], row));
    v.push_back(std::move(x));
  }
  if (v.size() < 2) return Value::Null();
  if (is_truthy(v[0])) return std::move(v[1]);
  if (v.size() < 3) return Value::Null();
  return std::move(v[2]);
}

std::string text_of(const Value& v) {
  return v.kind() == ValueKind::Text ? v.as_text() : v.to_string();
}

// DATEDIFF(unit, start, end). The unit is read as written when it is a bare
// word (day) or a string literal, so it never depends on the row's columns:
// the same call gives the same value with or without FROM.
Result<Value> eval_datediff(const Expr::Function& call, const RowContext& row) {
  if (call.args.size() < 3) return Value::Null();
  std::string unit;
  const Expr& u = call.args[0];
  if (const auto* col = u.get_if<Expr::Column>()) {
    unit = col->name;
  } else if (const auto* lit = u.get_if<Expr::Literal>();
             lit && std::holds_alternative<sql::LiteralText>(lit->value)) {
    unit = std::get<sql::LiteralText>(lit->value).str();
  } else {
    MARLIX_ASSIGN_OR_RETURN(v, eval_expr(u, row));
    unit = text_of(v);
  }
  MARLIX_ASSIGN_OR_RETURN(start, eval_expr(call.args[1], row));
  MARLIX_ASSIGN_OR_RETURN(end, eval_expr(call.args[2], row));
  // Texts are read where they are, not copied.
  const std::string start_other = start.kind() == ValueKind::Text ? "" : start.to_string();
  const std::string end_other = end.kind() == ValueKind::Text ? "" : end.to_string();
  return datediff_value(unit, start.kind() == ValueKind::Text ? start.as_text() : start_other,
                        end.kind() == ValueKind::Text ? end.as_text() : end_other);
}

}  // namespace

Result<Value> eval_function(const Expr::Function& call, const RowContext& row) {
  const std::string name = catalog::unicode_upper(call.name);
  switch (builtin_kind(name)) {
    case BuiltinKind::Unknown:
      return err("unknown function " + single_quoted(name));
    case BuiltinKind::Fixed:
      return apply_builtin(name, {});
    case BuiltinKind::Iif:
      return eval_iif(call, row);
    case BuiltinKind::DateDiff:
      return eval_datediff(call, row);
    case BuiltinKind::Plain:
      break;
  }
  std::vector<Value> args;
  args.reserve(call.args.size());
  for (const Expr& a : call.args) {
    MARLIX_ASSIGN_OR_RETURN(v, eval_expr(a, row));
    args.push_back(std::move(v));
  }
  return apply_builtin(name, std::move(args));
}

}  // namespace marlix::executor
