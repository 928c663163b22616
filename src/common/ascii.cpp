/*
 * Case folding and trimming for ASCII only: fold maps A-Z to a-z and leaves every other byte as it
 * is, so lowering a string and comparing two strings agree byte for byte.
 */
#include "common/ascii.h"

namespace marlix {

namespace {
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = fold(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string_view ascii_trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kWhiteSpace);
  // All white space, or an empty input, gives an empty view.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace marlix
