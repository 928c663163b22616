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

// Nothing when the text has none of the three forms, or when a bracketed
// name or quoted text in it is never closed (the text then goes on as SQL
// and fails there). A text that has a form but carries words after the last
// word the form uses is a command in error ("unexpected text after security
// command: '<rest>'"), never a command that ignores them. A permission form
// with FROM where TO belongs is a command in error too ("REVOKE takes TO,
// not FROM: ...").
std::optional<Result<SecurityCommand>> parse_security_command(std::string_view text);

// One word of a security command. Keywords (GRANT, ON, TO, ...) match only
// plain words: a bracketed or quoted word is always a name or a text.
struct SecurityWord {
  std::string text;
  bool quoted = false;

  bool operator==(const SecurityWord&) const = default;
};

// The words of `text`, separated by runs of Unicode white space:
// - a word that opens with "[", a single or a double quote (after any
//   commas) is read as the SQL lexer reads a name or a text: it runs to its
//   closing character, may hold white space, and the closing character
//   written twice stands for one; commas right after it are dropped, and
//   anything else right after it starts the next word;
// - any other word is plain: it runs to the next white space and loses the
//   commas at both ends, then single and double quotes at both ends, then
//   "[" at its start and "]" at its end; it may become empty and still counts.
// Nothing when a bracketed name or a quoted text is never closed.
std::optional<std::vector<SecurityWord>> split_security_words(std::string_view text);

}  // namespace marlix::server
