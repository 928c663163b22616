// UTF-8 encoding, and strict validation: rejects overlong forms, encoded surrogates, code
// points above U+10FFFF and truncated sequences.
#pragma once

#include <string>
#include <string_view>

namespace marlix::catalog {

bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 form of `cp`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace marlix::catalog
