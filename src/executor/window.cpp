/*
 * Computes ROW_NUMBER, RANK, DENSE_RANK and NTILE values for each window slot, one slot at a time.
 * For each slot, every row's partition and order keys are evaluated once; a failed key evaluation
 * counts as NULL unless it ends the statement. Rows are then grouped into partitions in the order
 * of each partition's first row, and each partition's order keys are sorted with sorted_positions.
 * Walking that sorted order, the function writes one value per row into that row's cell for the
 * slot.
 */
#include "executor/window.h"

#include <compare>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "executor/eval.h"
#include "executor/group_key.h"
#include "executor/sort.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

using catalog::Row;
using catalog::Value;
using catalog::ValueKind;
using sql::Expr;

namespace {

enum class WindowKind { RowNumber, Rank, DenseRank, Ntile };

// Only a function call is accepted, and its name is upper-cased before matching, so the function
// name's case does not matter.
Result<WindowKind> window_kind(const Expr::Window& w) {
  const auto* f = w.function->get_if<Expr::Function>();
  if (f == nullptr) return err("window function: expected function call");
  std::string name = catalog::unicode_upper(f->name);
  if (name == "ROW_NUMBER") return WindowKind::RowNumber;
  if (name == "RANK") return WindowKind::Rank;
  if (name == "DENSE_RANK") return WindowKind::DenseRank;
  if (name == "NTILE") return WindowKind::Ntile;
  return err("window function " + single_quoted(name) + " is not supported");
}

// Order keys tie for RANK and DENSE_RANK only when Value::compare finds every
// pair equal, so a NULL order key never ties.
bool keys_equal(const Row& a, const Row& b) {
  // Rows of different lengths never tie; this comparison gives no error for them.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].compare(b[i]) != std::partial_ordering::equivalent) return false;
  return true;
}

// A key's value; an error gives NULL unless it ends the statement.
Result<Value> eval_or_null(const Expr& e, const RowContext& ctx) {
  auto v = eval_expr(e, ctx);
  if (v.ok()) return v;
  MARLIX_TRY(must_end(v.error()));
  return Value();
}

// RANK: for each position, the number of earlier positions whose key equals
// its own. Earlier keys are counted per identical key within a hash bucket,
// so equal keys are found without comparing every pair.
std::vector<std::size_t> earlier_equal_counts(const std::vector<const Row*>& keys) {
  struct Entry {
    const Row* key;
    std::size_t count;
  };
  std::unordered_map<std::uint64_t, std::vector<Entry>> buckets;
  std::vector<std::size_t> out(keys.size(), 0);
  for (std::size_t p = 0; p < keys.size(); ++p) {
    // Rows are bucketed by group_hash, and the count is summed over every entry that compares
    // equal. For sorted keys [1],[1],[2]: p=1 finds the [1] entry with count 1, so it gets 1 and
    // RANK gives 2-1=1; p=2 gets 0, so RANK gives 3.
    auto& bucket = buckets[group_hash(*keys[p])];
    bool placed = false;
    for (Entry& e : bucket) {
      if (keys_equal(*e.key, *keys[p])) out[p] += e.count;
      if (!placed && *e.key == *keys[p]) {
        ++e.count;
        placed = true;
      }
    }
    if (!placed) bucket.push_back(Entry{keys[p], 1});
  }
  return out;
}

// NTILE: n rows into m tiles whose sizes differ by at most one, the larger
// tiles first.
std::int64_t ntile_of(std::size_t p, std::size_t n, std::int64_t m) {
  // Example with n=10 and m=3: small=3, extra=1 and big_rows=4. So p 0..3 fall in tile 1, p 4..6
  // in tile 2 and p 7..9 in tile 3. When m>n, small is 0 but every p<big_rows=n, so the division
  // by small is never reached.
  std::size_t tiles = static_cast<std::size_t>(m);
  std::size_t small = n / tiles, extra = n % tiles;
  std::size_t big_rows = extra * (small + 1);
  if (p < big_rows) return static_cast<std::int64_t>(p / (small + 1) + 1);
  return static_cast<std::int64_t>(extra + (p - big_rows) / small + 1);
}

}  // namespace

Result<std::vector<Row>> compute_window_values(const std::vector<ExprSlot>& windows,
                                               const std::vector<Row>& rows, RowFrame& frame) {
  // Each cell is filled by its own window's pass; the rows are the input rows, in input order.
  std::vector<Row> out(rows.size(), Row(windows.size()));
  for (std::size_t w = 0; w < windows.size(); ++w) {
    const auto& win = windows[w].expr.as<Expr::Window>();
    MARLIX_ASSIGN_OR_RETURN(kind, window_kind(win));
    std::vector<bool> ascending;
    for (const auto& o : win.order_by) ascending.push_back(o.ascending);

    // Keys, computed once per row.
    std::vector<Row> part_keys(rows.size()), order_keys(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Called once per row; a failure it returns ends the whole computation.
      MARLIX_TRY(note_work());
      RowContext ctx = frame.fill({rows[r]});
      for (const Expr& e : win.partition_by) {
        MARLIX_ASSIGN_OR_RETURN(v, eval_or_null(e, ctx));
        part_keys[r].push_back(std::move(v));
      }
      for (const auto& o : win.order_by) {
        MARLIX_ASSIGN_OR_RETURN(v, eval_or_null(o.expr, ctx));
        order_keys[r].push_back(std::move(v));
      }
    }

    GroupIndex index;
    std::vector<std::vector<std::size_t>> partitions;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // partitions[g] is indexed by the group number, so a newly added group's number must equal
      // partitions.size().
      auto [g, added] = index.find_or_add(part_keys[r]);
      if (added) partitions.emplace_back();
      partitions[g].push_back(r);
    }

    for (const auto& members : partitions) {
      std::vector<Row> keys;
      keys.reserve(members.size());
      for (std::size_t r : members) keys.push_back(order_keys[r]);
      // order[p] is the index within members of the p-th row in sorted order, and out is written
      // through members[order[p]].
      std::vector<std::size_t> order = sorted_positions(keys, ascending);
      const std::size_t n = order.size();
      std::vector<const Row*> sorted_keys;
      for (std::size_t i : order) sorted_keys.push_back(&order_keys[members[i]]);

      std::vector<std::size_t> ties;
      if (kind == WindowKind::Rank) ties = earlier_equal_counts(sorted_keys);
      // The first row always increments dense, because last_distinct starts null, so DENSE_RANK
      // starts at 1.
      std::int64_t dense = 0;
      const Row* last_distinct = nullptr;
      for (std::size_t p = 0; p < n; ++p) {
        std::size_t r = members[order[p]];
        Value v;
        switch (kind) {
          case WindowKind::RowNumber:
            v = Value::Int(static_cast<std::int64_t>(p + 1));
            break;
          case WindowKind::Rank:
            v = Value::Int(static_cast<std::int64_t>(p + 1 - ties[p]));
            break;
          case WindowKind::DenseRank:
            if (last_distinct == nullptr || !keys_equal(*sorted_keys[p], *last_distinct)) {
              ++dense;
              last_distinct = sorted_keys[p];
            }
            v = Value::Int(dense);
            break;
          case WindowKind::Ntile: {
            // NTILE's argument is evaluated for each row. A missing argument, a failed evaluation
            // or a non-Int value all leave m at 1. A value below 1 fails the whole call.
            std::int64_t m = 1;
            const auto& f = win.function->as<Expr::Function>();
            if (!f.args.empty()) {
              RowContext ctx = frame.fill({rows[r]});
              auto a = eval_expr(f.args.front(), ctx);
              if (a.ok() && a->kind() == ValueKind::Int) m = a->as_int();
            }
            if (m < 1) return err("NTILE argument must be a positive integer");
            v = Value::Int(ntile_of(p, n, m));
            break;
          }
        }
        out[r][w] = std::move(v);
      }
    }
  }
  return out;
}

}  // namespace marlix::executor
