// TopRows: the first `limit` rows in ORDER BY order of rows offered one at a
// time, without holding every row. It gives exactly what the full sort
// (sort.h) followed by a cut gives, ties and incomparable keys (NULL, NaN,
// unrelated kinds) included: that sort is a bottom-up merge, whose first
// `limit` rows depend only on the first `limit` rows of each of the two runs
// it merges at every step. So the rows are sorted a block at a time, each
// run is cut to `limit` rows, and runs of the same size are merged as the
// merge sort would merge them (a binary counter of runs); what remains is
// merged right to left at the end, as the merge sort's last steps do.
// A heap of the best rows would hold fewer, but the comparison is not an
// order and no heap gives the merge sort's answer for it.
// Invariant: at most one block of rows plus `limit` rows per run held (one
// run per bit of the count of rows offered), each charged to the charge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/value.h"
#include "common/memory_charge.h"
#include "common/result.h"

namespace marlix::executor {

class TopRows {
 public:
  // The largest `limit` kept this way; above it the caller sorts all rows.
  static constexpr std::uint64_t kMaxLimit = 1 << 16;

  // Keys compared in order, each descending where `ascending` says false.
  // With `key_columns` (one per key) a row's keys are its values there (NULL
  // past its end) and rows are offered alone; without, each row comes with
  // its keys. Kept rows are charged to `memory`, which must outlive this.
  // limit <= kMaxLimit.
  TopRows(std::uint64_t limit, std::vector<bool> ascending, std::vector<std::size_t> key_columns,
          MemoryCharge& memory);

  // A row whose keys are in it (key_columns given): copied.
  Status offer(const catalog::Row& row);
  // A row with its keys (no key_columns): swapped in, so that `row` and
  // `keys` then hold unspecified values.
  Status offer(catalog::Row& row, std::vector<catalog::Value>& keys);

  // The first rows in order, the first `skip` of them left out. Once only.
  std::vector<catalog::Row> take(std::uint64_t skip);

 private:
  using Run = std::vector<std::uint32_t>;  // slots in order
  struct Level {
    Run run;
    std::uint64_t rows = 0;  // offered rows the run stands for
  };

  std::uint32_t new_slot();
  void free_slot(std::uint32_t slot);
  Status charge(std::uint32_t slot);
  // The pending block sorted as the merge sort sorts it, cut to limit_.
  Run sort_pending();
  // The merge sort's merge of a left and a right run, cut to limit_; the
  // slots cut off are freed.
  Run merge(Run left, Run right);
  // Whether slot b's row sorts before slot a's.
  bool before(std::uint32_t b, std::uint32_t a) const;
  const catalog::Value& key(std::uint32_t slot, std::size_t k) const;
  // After a row: a full block sorted and pushed, equal runs merged.
  Status settle();

  const std::uint64_t limit_;
  const std::vector<bool> ascending_;
  const std::vector<std::size_t> key_columns_;  // empty: keys kept beside the rows
  const std::size_t width_;                     // keys per row
  const std::uint64_t block_;                   // rows sorted at a time (a power of two)
  MemoryCharge& memory_;
  std::vector<catalog::Row> rows_;    // by slot
  std::vector<catalog::Value> keys_;  // without key_columns: width_ per slot
  std::vector<std::uint64_t> bytes_;  // by slot: what it is charged
  std::vector<std::uint32_t> free_;   // slots to reuse (their capacity with them)
  Run pending_;                       // the block being filled, in arrival order
  std::vector<Level> levels_;         // runs, oldest first, each standing for more rows
  std::vector<catalog::Value> flat_;  // a block's keys side by side, for sorting
};

}  // namespace marlix::executor
