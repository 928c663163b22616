// ResultSet: what one statement gives back. Invariant: every row is as wide
// as `columns`. An empty result (no columns, no rows, rows_affected 0) is the
// answer of every statement that neither reads nor changes rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/row_codec.h"

namespace marlix::executor {

struct ResultSet {
  std::vector<std::string> columns;  // output column headers, in order
  std::vector<catalog::Row> rows;
  // Rows inserted, changed or deleted; 1 for a created or dropped database.
  uint64_t rows_affected = 0;

  bool operator==(const ResultSet&) const = default;
};

}  // namespace marlix::executor
