// Name matching rules shared by every module: table names match through full
// Unicode lower-casing (the catalog's keys); column, index and foreign-key
// column names match by ASCII case folding (A-Z to a-z, every other byte equal).
#pragma once

#include <string>
#include <string_view>

#include "common/ascii.h"

namespace marlix::catalog {

// Full Unicode lower-case mapping of UTF-8 text (root locale). The key under
// which the catalog stores a table.
std::string table_key(std::string_view name);

// Column, index and key names fold by the shared ASCII rules.
using marlix::ascii_iequals;
using marlix::ascii_lower;

}  // namespace marlix::catalog
