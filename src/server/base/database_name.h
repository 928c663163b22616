// The rule for database names given in requests. A name is used untrimmed
// for its directory and in messages, so it is refused when its trimmed text
// is empty, "." or "..", or when it holds "/", "\" or a control character.
#pragma once

#include <string_view>

#include "common/result.h"

namespace marlix::server {

// Nothing, or "invalid database name '{}'" with the name as given.
Status validate_database_name(std::string_view name);

}  // namespace marlix::server
