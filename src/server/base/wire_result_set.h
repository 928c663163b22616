// WireResultSet: a result as text, the form that the JSON replies, the
// dot-commands and the catalog listings use: column names, rows with one text
// cell per column (NULL shows as empty text; there is no separate marker) and
// a count of affected rows (0 for listings), and the share of the server's
// memory limit that the rows hold when they were charged (wire_result_from).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/memory_charge.h"

namespace marlix::server {

struct WireResultSet {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  uint64_t rows_affected = 0;
  MemoryCharge memory{};  // given back when the result goes; a copy is not charged

  bool operator==(const WireResultSet&) const = default;
};

}  // namespace marlix::server
