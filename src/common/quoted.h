// A name or value in single quotes for a message: 'name'. Built by
// appending, not as "'" + text + "'", whose inlined insert at the front GCC
// 12 at -O3 takes for an overlapping copy (-Wrestrict).
#pragma once

#include <string>
#include <string_view>

namespace marlix {

inline std::string single_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('\'');
  out.append(s);
  out.push_back('\'');
  return out;
}

}  // namespace marlix
