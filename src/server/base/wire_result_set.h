// WireResultSet: a result as text, the form that the JSON replies, the
// dot-commands and the catalog listings use: column names, rows with one text
// cell per column (NULL shows as empty text; there is no separate marker) and
// a count of affected rows (0 for listings).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlix::server {

struct WireResultSet {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  uint64_t rows_affected = 0;

  bool operator==(const WireResultSet&) const = default;
};

}  // namespace marlix::server
