// ASCII case folding and trimming: only the bytes A-Z fold and only ASCII
// white space is trimmed; every other byte (UTF-8 sequences included) stays
// as it is. Keywords, column names and other names that ignore case match by
// these rules in every module.
#pragma once

#include <string>
#include <string_view>

namespace marlix {

// s with A-Z folded to a-z.
std::string ascii_lower(std::string_view s);

// True when a and b are equal after ASCII case folding.
bool ascii_iequals(std::string_view a, std::string_view b);

// s without the ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view ascii_trim(std::string_view s);

}  // namespace marlix
