// The LIKE matcher. '%' matches any run of characters (none included), '_'
// exactly one character; every other pattern character, '[' and '\' included,
// matches itself, case-sensitively. There is no escape character.
// Guarantee: iterative, time O(text x pattern) and constant extra stack, and
// its steps count as statement work (statement_stop.h), so no pattern can tie
// up a thread past a stop or overflow the stack.
#pragma once

#include <string_view>

#include "common/result.h"

namespace marlix::executor {

// Whether `text` matches `pattern`, both compared by Unicode character; the
// stop's error once the statement was told to stop meanwhile.
Result<bool> sql_like_match(std::string_view text, std::string_view pattern);

}  // namespace marlix::executor
