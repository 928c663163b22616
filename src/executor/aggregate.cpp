#include "executor/aggregate.h"

#include <compare>
#include <cstdint>
#include <string>

#include "catalog/unicode_text.h"
#include "executor/eval.h"
#include "executor/group_key.h"
#include "executor/text_limit.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;
using catalog::ValueKind;
using sql::Expr;

namespace {

// COUNT(), COUNT(*) and COUNT(1) count rows rather than values.
bool counts_rows(const Expr::Function& call) {
  if (call.args.empty()) return true;
  const Expr& a = call.args.front();
  if (a.is<Expr::Star>()) return true;
  if (const auto* lit = a.get_if<Expr::Literal>()) {
    const auto* i = std::get_if<std::int64_t>(&lit->value);
    return i != nullptr && *i == 1;
  }
  return false;
}

std::vector<Value> collect(const Expr& arg, const std::vector<const Row*>& rows,
                           RowFrame& frame) {
  std::vector<Value> out;
  for (const Row* r : rows) {
    RowContext ctx = frame.fill({*r});
    auto v = eval_expr(arg, ctx);
    if (v.ok() && !v->is_null()) out.push_back(std::move(v).value());
  }
  return out;
}

double as_double_or_zero(const Value& v) {
  if (v.kind() == ValueKind::Float) return v.as_float();
  if (v.kind() == ValueKind::Int) return static_cast<double>(v.as_int());
  return 0.0;
}

double float_sum(const std::vector<Value>& values) {
  double sum = -0.0;
  for (const Value& v : values) sum += as_double_or_zero(v);
  return sum;
}

Result<Value> sum_of(const std::vector<Value>& values) {
  if (values.empty()) return Value();
  for (const Value& v : values)
    if (v.kind() == ValueKind::Float) return Value::Float(float_sum(values));
  std::int64_t sum = 0;
  for (const Value& v : values) {
    if (v.kind() != ValueKind::Int) continue;
    if (__builtin_add_overflow(sum, v.as_int(), &sum)) return err("integer overflow");
  }
  return Value::Int(sum);
}

}  // namespace

Result<Value> eval_aggregate(const Expr::Function& call, const std::vector<const Row*>& rows,
                             RowFrame& frame) {
  const std::string name = catalog::unicode_upper(call.name);
  if (name == "COUNT" || name == "COUNT_BIG") {
    if (counts_rows(call)) return Value::Int(static_cast<std::int64_t>(rows.size()));
    std::vector<Value> values = collect(call.args.front(), rows, frame);
    if (call.distinct) values = dedup_values(std::move(values));
    return Value::Int(static_cast<std::int64_t>(values.size()));
  }
  if (call.args.empty()) return err(name + " requires an argument");
  std::vector<Value> values = collect(call.args.front(), rows, frame);
  if (name == "SUM") {
    if (call.distinct) values = dedup_values(std::move(values));
    return sum_of(values);
  }
  if (name == "AVG") {
    if (call.distinct) values = dedup_values(std::move(values));
    if (values.empty()) return Value();
    return Value::Float(float_sum(values) / static_cast<double>(values.size()));
  }
  if (name == "MIN" || name == "MAX") {
    if (values.empty()) return Value();
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
      bool greater = values[best].compare(values[i]) == std::partial_ordering::greater;
      // MIN replaces only a greater running value; MAX keeps it only then.
      if (name == "MIN" ? greater : !greater) best = i;
    }
    return std::move(values[best]);
  }
  // STRING_AGG: the separator must be written as a string literal.
  std::string sep = ",";
  if (call.args.size() > 1) {
    if (const auto* lit = call.args[1].get_if<Expr::Literal>()) {
      if (const auto* s = std::get_if<std::string>(&lit->value)) sep = *s;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string piece = values[i].to_string();
    MARLIX_TRY(check_text_size(out.size() + (i > 0 ? sep.size() : 0) + piece.size(), "STRING_AGG"));
    if (i > 0) out += sep;
    out += piece;
  }
  return Value::Text(std::move(out));
}

}  // namespace marlix::executor
