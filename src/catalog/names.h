// Name matching rules shared by every module: table names match through full
// Unicode lower-casing (the catalog's keys); column, index and foreign-key
// column names match by ASCII case folding (A-Z to a-z, every other byte equal).
#pragma once

#include <string>
#include <string_view>

namespace marlix::catalog {

// Full Unicode lower-case mapping of UTF-8 text (root locale). The key under
// which the catalog stores a table.
std::string table_key(std::string_view name);

// Folds only the bytes A-Z.
std::string ascii_lower(std::string_view s);

// True when a and b are equal after ASCII case folding.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace marlix::catalog
