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

// MIN replaces only a greater running value; MAX keeps it only then.
bool replaces(bool is_min, const Value& best, const Value& v) {
  const bool greater = best.compare(v) == std::partial_ordering::greater;
  return is_min ? greater : !greater;
}

// The aggregate over the collected (non-NULL) argument values.
Result<Value> of_values(const std::string& name, const Expr::Function& call,
                        std::vector<Value> values) {
  if (name == "COUNT" || name == "COUNT_BIG") {
    if (call.distinct) values = dedup_values(std::move(values));
    return Value::Int(static_cast<std::int64_t>(values.size()));
  }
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
    for (std::size_t i = 1; i < values.size(); ++i)
      if (replaces(name == "MIN", values[best], values[i])) best = i;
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

}  // namespace

Aggregator::Aggregator(const Expr::Function& call)
    : call_(&call), name_(catalog::unicode_upper(call.name)) {
  const bool is_count = name_ == "COUNT" || name_ == "COUNT_BIG";
  if (is_count && counts_rows(call)) {
    mode_ = Mode::CountRows;
  } else if (call.args.empty()) {
    mode_ = Mode::NoArgument;
  } else if (call.distinct) {
    mode_ = Mode::Collect;
  } else if (is_count) {
    mode_ = Mode::Count;
  } else if (name_ == "SUM") {
    mode_ = Mode::Sum;
  } else if (name_ == "AVG") {
    mode_ = Mode::Avg;
  } else if (name_ == "MIN") {
    mode_ = Mode::Min;
  } else if (name_ == "MAX") {
    mode_ = Mode::Max;
  } else {
    mode_ = Mode::Collect;
  }
}

void Aggregator::add(const RowContext& row) {
  if (!reads_row()) {
    ++rows_;
    return;
  }
  add_evaluated(eval_expr(call_->args.front(), row));
}

void Aggregator::add_evaluated(Result<Value> r) {
  ++rows_;
  if (!r.ok() || r->is_null()) return;
  add_value(std::move(*r));
}

void Aggregator::add_viewed(const Value* v) {
  ++rows_;
  if (v == nullptr || v->is_null()) return;
  add_value(*v);
}

template <class V>
void Aggregator::add_value(V&& v) {
  ++values_;
  switch (mode_) {
    case Mode::Sum:
    case Mode::Avg:
      if (v.kind() == ValueKind::Float) saw_float_ = true;
      float_sum_ += as_double_or_zero(v);
      if (v.kind() == ValueKind::Int && !overflowed_ &&
          __builtin_add_overflow(int_sum_, v.as_int(), &int_sum_))
        overflowed_ = true;
      return;
    case Mode::Min:
    case Mode::Max:
      if (values_ == 1 || replaces(mode_ == Mode::Min, best_, v)) best_ = std::forward<V>(v);
      return;
    case Mode::Collect:
      collected_.push_back(std::forward<V>(v));
      return;
    default:
      return;  // Count: the tally above is all
  }
}

Result<Value> Aggregator::finish() const {
  switch (mode_) {
    case Mode::CountRows:
      return Value::Int(rows_);
    case Mode::NoArgument:
      return err(name_ + " requires an argument");
    case Mode::Count:
      return Value::Int(values_);
    case Mode::Sum:
      if (values_ == 0) return Value();
      if (saw_float_) return Value::Float(float_sum_);
      if (overflowed_) return err("integer overflow");
      return Value::Int(int_sum_);
    case Mode::Avg:
      if (values_ == 0) return Value();
      return Value::Float(float_sum_ / static_cast<double>(values_));
    case Mode::Min:
    case Mode::Max:
      return best_;
    case Mode::Collect:
      return of_values(name_, *call_, collected_);
  }
  return Value();
}

}  // namespace marlix::executor
