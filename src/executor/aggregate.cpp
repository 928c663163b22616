/*
 * Computes aggregates over the rows of each group, in one of two ways. COUNT, SUM, AVG, MIN and
 * MAX without DISTINCT keep a running state per group. DISTINCT calls and STRING_AGG collect their
 * argument values, and of_values folds them when finish runs. The constructor fixes each call's
 * mode and, for MIN/MAX and collecting calls, its slot among a group's kept values. add_group must
 * run before any add for that group, because it grows the flat state, best and collected arrays by
 * one group's width. Growth is charged to memory_ until the first refusal, which then stays in
 * held_.
 */
#include "executor/aggregate.h"

#include <compare>
#include <cstdint>
#include <string>

#include "catalog/unicode_text.h"
#include "executor/eval.h"
#include "executor/group_key.h"
#include "executor/row_memory.h"
#include "executor/text_limit.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;
using catalog::ValueKind;
using sql::Expr;

namespace {

// COUNT(), COUNT(*) and COUNT(1) count rows rather than values.
bool counts_rows(const Expr::Function& call) {
  // With no argument, COUNT counts rows. Because the constructor tests this before the
  // empty-argument case, COUNT() gets CountRows and not NoArgument.
  if (call.args.empty()) return true;
  const Expr& a = call.args.front();
  if (a.is<Expr::Star>()) return true;
  // Only the integer literal 1 counts rows; COUNT(2) or COUNT('x') takes the Count path and counts
  // non-NULL values.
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
  // The sum starts at negative zero so that a sum of only -0.0 values stays -0.0 (-0.0 + -0.0 is
  // -0.0, but 0.0 + -0.0 is 0.0). State::float_sum starts the same way.
  double sum = -0.0;
  // A value of any other kind adds 0.0, as add_to_sum does, so the collected and streamed sums
  // give the same double: for example, -0.0 followed by a text value gives 0.0 in both.
  for (const Value& v : values) sum += as_double_or_zero(v);
  return sum;
}

Result<Value> sum_of(const std::vector<Value>& values) {
  if (values.empty()) return Value();
  // One Float among the values makes the whole sum a Float, so the SUM of 1 and 2.5 is 3.5.
  for (const Value& v : values)
    if (v.kind() == ValueKind::Float) return Value::Float(float_sum(values));
  std::int64_t sum = 0;
  for (const Value& v : values) {
    if (v.kind() != ValueKind::Int) continue;
    // Overflow fails instead of wrapping: INT64_MAX plus 1 gives "integer overflow".
    if (__builtin_add_overflow(sum, v.as_int(), &sum)) return err("integer overflow");
  }
  return Value::Int(sum);
}

// MIN replaces only a greater running value; MAX keeps it only then.
bool replaces(bool is_min, const Value& best, const Value& v) {
  // A tie or an unordered comparison is not greater, so MIN keeps the earlier of equal values and
  // MAX takes the later one.
  const bool greater = best.compare(v) == std::partial_ordering::greater;
  return is_min ? greater : !greater;
}

// The aggregate over the collected (non-NULL) argument values.
Result<Value> of_values(const std::string& name, const Expr::Function& call,
                        std::vector<Value> values) {
  // DISTINCT COUNT, SUM and AVG reach this code through Mode::Collect; each deduplicates first, so
  // equal values count once.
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
      if (const auto* s = std::get_if<sql::LiteralText>(&lit->value)) sep = s->str();
    }
  }
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string piece = values[i].to_string();
    // The size is checked before appending, so the text limit is never passed; the separator is
    // counted only between pieces.
    MARLIX_TRY(check_text_size(out.size() + (i > 0 ? sep.size() : 0) + piece.size(), "STRING_AGG"));
    if (i > 0) out += sep;
    out += piece;
  }
  return Value::Text(std::move(out));
}

}  // namespace

// The order of the tests matters. COUNT's row form comes before the empty-argument case, and
// DISTINCT comes before the name cases, so DISTINCT COUNT, SUM and AVG go to collection. A name
// that matches no case keeps Collect, which is how STRING_AGG reaches of_values.
GroupAggregates::GroupAggregates(const std::vector<const Expr::Function*>& calls) {
  for (const Expr::Function* call : calls) {
    Spec spec{call, catalog::unicode_upper(call->name), Mode::Collect};
    const std::string& name = spec.name;
    const bool is_count = name == "COUNT" || name == "COUNT_BIG";
    if (is_count && counts_rows(*call)) {
      spec.mode = Mode::CountRows;
    } else if (call->args.empty()) {
      spec.mode = Mode::NoArgument;
    } else if (call->distinct) {
      spec.mode = Mode::Collect;
    } else if (is_count) {
      spec.mode = Mode::Count;
    } else if (name == "SUM") {
      spec.mode = Mode::Sum;
    } else if (name == "AVG") {
      spec.mode = Mode::Avg;
    } else if (name == "MIN") {
      spec.mode = Mode::Min;
    } else if (name == "MAX") {
      spec.mode = Mode::Max;
    }
    // side numbers each kind's calls in order: for MIN(a), SUM(b), MAX(c), MIN takes best slot 0
    // and MAX takes slot 1.
    if (spec.mode == Mode::Min || spec.mode == Mode::Max) spec.side = best_width_++;
    if (spec.mode == Mode::Collect) spec.side = collect_width_++;
    specs_.push_back(std::move(spec));
  }
}

void GroupAggregates::add_group() {
  ++groups_;
  states_.resize(states_.size() + specs_.size());
  best_.resize(best_.size() + best_width_);
  collected_.resize(collected_.size() + collect_width_);
  // Once the charge is refused, held_ keeps that error and later groups are not charged.
  if (held_.ok())
    held_ = memory_.add(specs_.size() * sizeof(State) + best_width_ * sizeof(Value) +
                        collect_width_ * sizeof(std::vector<Value>));
}

void GroupAggregates::add_other(std::size_t g, const Spec& spec, State& s, const Value& v) {
  // For MIN/MAX a count of 1 marks the group's first value, which takes the slot whatever it
  // compares as.
  ++s.count;
  switch (spec.mode) {
    case Mode::Min:
    case Mode::Max: {
      Value& best = best_[g * best_width_ + spec.side];
      if (s.count == 1 || replaces(spec.mode == Mode::Min, best, v)) best = v;
      return;
    }
    case Mode::Collect:
      collected_[g * collect_width_ + spec.side].push_back(v);
      if (held_.ok()) held_ = memory_.add(sizeof(Value) + value_heap_bytes(v));
      return;
    default:
      return;  // Count: the tally above is all
  }
}

Result<Value> GroupAggregates::finish(std::size_t g, std::size_t k) const {
  const Spec& spec = specs_[k];
  const State& s = states_[g * specs_.size() + k];
  switch (spec.mode) {
    case Mode::CountRows:
    case Mode::Count:
      return Value::Int(s.count);
    case Mode::NoArgument:
      return err(spec.name + " requires an argument");
    case Mode::Sum:
      // With no non-NULL value the result is NULL, not 0.
      if (s.count == 0) return Value();
      // A Float wins over an overflow: once a Float is seen, the double sum stands even if the Int
      // sum overflowed.
      if (s.saw_float) return Value::Float(s.float_sum);
      if (s.overflowed) return err("integer overflow");
      return Value::Int(s.int_sum);
    case Mode::Avg:
      if (s.count == 0) return Value();
      // AVG always divides the double sum, so the AVG of the Ints 1 and 2 is 1.5.
      return Value::Float(s.float_sum / static_cast<double>(s.count));
    case Mode::Min:
    case Mode::Max:
      return best_[g * best_width_ + spec.side];
    case Mode::Collect:
      // The group's list is passed by value, since finish is const and of_values deduplicates by
      // moving.
      return of_values(spec.name, *spec.call, collected_[g * collect_width_ + spec.side]);
  }
  return Value();
}

}  // namespace marlix::executor
