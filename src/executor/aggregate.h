// Aggregate functions over the rows of one group: COUNT, COUNT_BIG, SUM,
// AVG, MIN, MAX and STRING_AGG. An argument is evaluated once per row;
// NULL results and evaluation errors are dropped from the collected values.
// DISTINCT (COUNT, SUM, AVG) keeps the first of each group of equal values
// (group_key.h). Integer SUM fails with "integer overflow" rather than wrap.
//
// An Aggregator takes the rows one at a time, so a grouped query can stream
// its input: COUNT, SUM, AVG, MIN and MAX without DISTINCT keep running
// totals (sums add in row order, so a Float sum is the same double), the
// others collect their argument values. Errors (an overflow, a missing
// argument, STRING_AGG's size) come from finish(), never from add().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/value.h"
#include "common/result.h"
#include "executor/eval_context.h"
#include "executor/row_frame.h"
#include "sql/ast.h"

namespace marlix::executor {

class Aggregator {
 public:
  // `call` must outlive the aggregator.
  explicit Aggregator(const sql::Expr::Function& call);

  // Whether add() looks at the row at all (COUNT(*) only counts it).
  bool reads_row() const { return mode_ != Mode::CountRows && mode_ != Mode::NoArgument; }
  // One more row of the group; `row` is the evaluation context of the input row.
  void add(const RowContext& row);
  // The same with the argument already evaluated over the row (by a compiled
  // form of it); only for an aggregator that reads_row().
  void add_evaluated(Result<catalog::Value> argument);
  // The same with the argument's value viewed (copied only when kept);
  // null for an argument whose evaluation failed.
  void add_viewed(const catalog::Value* argument);
  // The aggregate's value over the rows added.
  Result<catalog::Value> finish() const;

 private:
  enum class Mode : std::uint8_t { CountRows, Count, Sum, Avg, Min, Max, Collect, NoArgument };

  // One non-NULL argument value, moved from or copied as `V` allows.
  template <class V>
  void add_value(V&& v);

  const sql::Expr::Function* call_;
  std::string name_;  // upper-cased
  Mode mode_;
  std::int64_t rows_ = 0;    // rows added
  std::int64_t values_ = 0;  // non-NULL argument values
  // SUM and AVG: the double sum as a Float result adds it, the Int sum and
  // whether it overflowed, whether any value was a Float.
  double float_sum_ = -0.0;
  std::int64_t int_sum_ = 0;
  bool overflowed_ = false;
  bool saw_float_ = false;
  catalog::Value best_;                    // MIN, MAX: the running value
  std::vector<catalog::Value> collected_;  // Collect
};

}  // namespace marlix::executor
