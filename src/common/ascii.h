// ASCII case folding: only the bytes A-Z change, every other byte (UTF-8
// sequences included) compares as it is. Keywords, column names and other
// names that ignore case match by these rules in every module.
#pragma once

#include <string>
#include <string_view>

namespace marlix {

// s with A-Z folded to a-z.
std::string ascii_lower(std::string_view s);

// True when a and b are equal after ASCII case folding.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace marlix
