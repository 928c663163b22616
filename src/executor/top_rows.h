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
  // With `kept_columns`, of an offered row only its values there (NULL past
  // its end) are kept, in that order, and its keys are the kept values at
  // `key_columns` (one per key, each below kept_columns.size()); without,
  // each row comes with its keys and is kept whole. Kept rows are charged to
  // `memory`, which must outlive this. limit <= kMaxLimit.
  TopRows(std::uint64_t limit, std::vector<bool> ascending, std::vector<std::size_t> kept_columns,
          std::vector<std::size_t> key_columns, MemoryCharge& memory);

  // A row whose keys are in it (kept_columns given): its kept values copied.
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
  // The pending block sorted as the merge sort sorts it, cut to limit_.
  Run sort_pending();
  // The merge sort's merge of a left and a right run, cut to limit_; the
  // slots cut off are freed.
  Run merge(Run left, Run right);
  // Whether slot b's row sorts before slot a's.
  bool before(std::uint32_t b, std::uint32_t a) const;
  const catalog::Value& key(std::uint32_t slot, std::size_t k) const;
  // After a slot is filled: its integer keys, its charge, then a full block
  // sorted and pushed and equal runs merged.
  Status settle(std::uint32_t slot, std::uint64_t bytes);
  bool int_before(std::uint32_t b, std::uint32_t a) const;

  const std::uint64_t limit_;
  const std::vector<bool> ascending_;
  const std::vector<std::size_t> kept_columns_;  // empty: rows kept whole, keys beside them
  const std::vector<std::size_t> key_columns_;   // into a kept row
  const std::size_t width_;                      // keys per row
  const std::uint64_t block_;                    // rows sorted at a time (a power of two)
  MemoryCharge& memory_;
  std::vector<catalog::Row> rows_;    // by slot
  std::vector<catalog::Value> keys_;  // without key_columns: width_ per slot
  std::vector<std::uint64_t> bytes_;  // by slot: what it is charged
  std::vector<std::uint32_t> free_;   // slots to reuse (their capacity with them)
  Run pending_;                       // the block being filled, in arrival order
  std::vector<Level> levels_;         // runs, oldest first, each standing for more rows
  // By slot: its keys as unsigned integers that order as the keys do, each
  // direction applied, when every key is an Int (int_keyed_); Value::compare
  // orders two Ints as integers, so these compare exactly as the keys.
  std::vector<std::uint64_t> int_keys_;
  std::vector<unsigned char> int_keyed_;
  std::vector<std::uint64_t> flip_;        // by key: all ones where descending
  std::vector<std::uint64_t> block_keys_;  // a block's integer keys side by side
};

}  // namespace marlix::executor
