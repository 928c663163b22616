// Strict UTF-8 validation: rejects overlong forms, encoded surrogates, code
// points above U+10FFFF and truncated sequences.
#pragma once

#include <string_view>

namespace marlix::catalog {

bool is_valid_utf8(std::string_view s);

}  // namespace marlix::catalog
