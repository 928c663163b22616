// ResultSet: what one statement gives back. Invariant: every row is as wide
// as `columns`. An empty result (no columns, no rows, rows_affected 0) is the
// answer of every statement that neither reads nor changes rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/row_codec.h"
#include "common/memory_charge.h"

namespace marlix::executor {

struct ResultSet {
  std::vector<std::string> columns;  // output column headers, in order
  std::vector<catalog::Row> rows;
  // Rows inserted, changed or deleted; 1 for a created or dropped database.
  uint64_t rows_affected = 0;
  // The share of the server's memory limit that `rows` hold, given back
  // when the result goes (a copy is not charged).
  MemoryCharge memory{};

  bool operator==(const ResultSet&) const = default;
};

}  // namespace marlix::executor
