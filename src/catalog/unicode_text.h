// Unicode text helpers shared by every module that needs full case mapping or
// white space (ICU, root locale): upper/lower-casing of values and names, and
// the White_Space property used for trimming and splitting.
#pragma once

#include <string>
#include <string_view>

namespace marlix::catalog {

// Full Unicode upper-case / lower-case mapping of UTF-8 text (root locale);
// one character may map to several ("ß" upper-cases to "SS").
std::string unicode_upper(std::string_view s);
std::string unicode_lower(std::string_view s);

// True when the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `s` without White_Space characters at its start and/or its end.
std::string_view trim_unicode_white_space(std::string_view s, bool start = true, bool end = true);

}  // namespace marlix::catalog
