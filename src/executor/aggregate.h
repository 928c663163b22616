// Aggregate functions over the rows of each group of a grouping: COUNT,
// COUNT_BIG, SUM, AVG, MIN, MAX and STRING_AGG. An argument is evaluated
// once per row by the caller; NULL results and evaluation errors are dropped
// from the collected values. DISTINCT (COUNT, SUM, AVG) keeps the first of
// each group of equal values (group_key.h). Integer SUM fails with "integer
// overflow" rather than wrap.
//
// The rows arrive one at a time, so a grouped query can stream its input:
// COUNT, SUM, AVG, MIN and MAX without DISTINCT keep running totals (sums add
// in row order, so a Float sum is the same double), the others collect their
// argument values. Errors (an overflow, a missing argument, STRING_AGG's
// size) come from finish(), never from add().
//
// The states of every group sit side by side: one small fixed-size state per
// group and aggregate in one array, the running MIN/MAX values and the
// collected values in arrays of their own. Adding a row to a group touches
// one run of memory, and a new group allocates nothing of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/value.h"
#include "common/memory_charge.h"
#include "common/result.h"
#include "sql/ast.h"

namespace marlix::executor {

class GroupAggregates {
 public:
  // One aggregate per call, in order; the calls must outlive this.
  explicit GroupAggregates(const std::vector<const sql::Expr::Function*>& calls);

  std::size_t width() const { return specs_.size(); }
  std::size_t groups() const { return groups_; }
  // Whether aggregate k looks at the row at all (COUNT(*) only counts it).
  bool reads_row(std::size_t k) const {
    return specs_[k].mode != Mode::CountRows && specs_[k].mode != Mode::NoArgument;
  }

  // A new group (numbered groups() before the call), over no rows.
  void add_group();
  // Success until the memory the groups' states and collected values hold
  // passes the server's limit; then that error, for good.
  const Status& held() const { return held_; }
  // One more row of group g for aggregate k: the argument's value viewed
  // (copied only when kept), null for an argument whose evaluation failed;
  // ignored unless reads_row(k).
  void add(std::size_t g, std::size_t k, const catalog::Value* argument) {
    State& s = states_[g * specs_.size() + k];
    const Spec& spec = specs_[k];
    if (spec.mode == Mode::CountRows) {
      ++s.count;
      return;
    }
    if (argument == nullptr || argument->is_null()) return;
    if (spec.mode == Mode::Sum || spec.mode == Mode::Avg) {
      add_to_sum(s, *argument);
      return;
    }
    add_other(g, spec, s, *argument);
  }
  // Aggregate k's value over the rows of group g.
  Result<catalog::Value> finish(std::size_t g, std::size_t k) const;

 private:
  enum class Mode : std::uint8_t { CountRows, Count, Sum, Avg, Min, Max, Collect, NoArgument };
  struct Spec {
    const sql::Expr::Function* call;
    std::string name;  // upper-cased
    Mode mode;
    std::size_t side = 0;  // MIN, MAX, Collect: its place among the group's kept values
  };
  // COUNT(*): rows added; the others: non-NULL argument values. SUM and
  // AVG: the double sum as a Float result adds it, the Int sum and whether
  // it overflowed, whether any value was a Float.
  struct State {
    std::int64_t count = 0;
    std::int64_t int_sum = 0;
    double float_sum = -0.0;
    bool overflowed = false;
    bool saw_float = false;
  };

  static void add_to_sum(State& s, const catalog::Value& v) {
    ++s.count;
    if (v.kind() == catalog::ValueKind::Int) {
      s.float_sum += static_cast<double>(v.as_int());
      if (!s.overflowed && __builtin_add_overflow(s.int_sum, v.as_int(), &s.int_sum))
        s.overflowed = true;
    } else if (v.kind() == catalog::ValueKind::Float) {
      s.saw_float = true;
      s.float_sum += v.as_float();
    } else {
      s.float_sum += 0.0;
    }
  }
  void add_other(std::size_t g, const Spec& spec, State& s, const catalog::Value& v);

  std::vector<Spec> specs_;
  std::size_t best_width_ = 0;     // MIN and MAX aggregates
  std::size_t collect_width_ = 0;  // collecting aggregates
  std::size_t groups_ = 0;
  std::vector<State> states_;                           // groups_ x width()
  std::vector<catalog::Value> best_;                    // groups_ x best_width_
  std::vector<std::vector<catalog::Value>> collected_;  // groups_ x collect_width_
  MemoryCharge memory_;                                 // what the lists above hold
  Status held_;                                         // the limit's refusal, once given
};

}  // namespace marlix::executor
