// The LIKE matcher. '%' matches any run of characters (none included), '_'
// exactly one character; every other pattern character, '[' and '\' included,
// matches itself, case-sensitively. There is no escape character.
// Guarantee: iterative, time O(text x pattern) and constant extra stack, so no
// pattern can tie up a thread or overflow the stack.
#pragma once

#include <string_view>

namespace marlix::executor {

// True when `text` matches `pattern`; both are compared by Unicode character.
bool sql_like_match(std::string_view text, std::string_view pattern);

}  // namespace marlix::executor
