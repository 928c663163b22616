// Security commands: the two request forms that set a login's role in a
// database or grant, deny or revoke one object permission. They are not SQL
// statements; they are recognised word by word on the whole request text.
// Stateless; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace marlix::server {

struct SetDatabaseRoleCommand {
  std::string database;
  std::string login;
  std::string role;  // as written

  bool operator==(const SetDatabaseRoleCommand&) const = default;
};

struct SetObjectPermissionCommand {
  std::string state;       // upper-cased: GRANT, DENY or REVOKE
  std::string permission;  // as written
  std::string object;      // as written; "db:object" in the ALTER DATABASE form
  std::string login;

  bool operator==(const SetObjectPermissionCommand&) const = default;
};

using SecurityCommand = std::variant<SetDatabaseRoleCommand, SetObjectPermissionCommand>;

// Nothing when the text has none of the three forms. A text that has a form
// but carries words after the last word the form uses is a command in error
// ("unexpected text after security command: '<rest>'"), never a command that
// ignores them.
std::optional<Result<SecurityCommand>> parse_security_command(std::string_view text);

// Words split at runs of Unicode white space, each stripped of commas, single
// and double quotes at both ends, "[" at its start and "]" at its end. A word
// may become empty and still counts.
std::vector<std::string> split_security_words(std::string_view text);

}  // namespace marlix::server
