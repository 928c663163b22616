// A name or value in single quotes for a message: 'name'. Every message that
// quotes a name or a literal goes through here, so that one naming a text of
// megabytes (a literal, a variable's value, a name written out at length)
// neither builds nor carries it: a text longer than kQuotedBytes is cut to
// its first kQuotedBytes bytes, back to a whole UTF-8 character, and marked
// "...". Built by appending, not as "'" + text + "'", whose inlined insert
// at the front GCC 12 at -O3 takes for an overlapping copy (-Wrestrict).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marlix {

inline constexpr std::size_t kQuotedBytes = 100;

// The part of `s` a message shows: all of it when short, else its first
// kQuotedBytes bytes back to a whole UTF-8 character. The caller marks a cut.
inline std::string_view quoted_part(std::string_view s) {
  if (s.size() <= kQuotedBytes) return s;
  std::size_t end = kQuotedBytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

inline std::string single_quoted(std::string_view s) {
  const std::string_view shown = quoted_part(s);
  std::string out;
  out.reserve(shown.size() + 5);
  out.push_back('\'');
  out.append(shown);
  if (shown.size() < s.size()) out.append("...");
  out.push_back('\'');
  return out;
}

}  // namespace marlix
