// The users.json document: a JSON array of login records sorted by their
// lower-cased name, in one fixed pretty layout (two-space indentation, one
// member per line, "[]" when empty, no final line break), and its strict
// reader (any white space, unknown keys ignored, duplicate keys refused,
// missing optional keys defaulted, wrong types refused).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server/security/login_record.h"

namespace marlix::server {

// Sorts stably by login_key(username), comparing bytewise, and lays out.
std::string encode_users_json(std::vector<LoginRecord> records);

// The records in file order, or a message naming what is wrong.
Result<std::vector<LoginRecord>> decode_users_json(std::string_view text);

}  // namespace marlix::server
