// What an authenticated request may do, judged on its text before anything
// runs: the privilege checks for login, database and security management
// and the read_only login rule, over every statement the text shows (those
// nested in IF and BEGIN ... END, and the batch of an EXEC of a literal).
// What the text shows is refused before anything runs; what it does not
// show (a branch's USE, text built at run time) is judged statement by
// statement as it runs, by StatementRights (statement_rights.h), which also
// holds the database-role and object-permission check. Never changes anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server/security/login_store.h"
#include "sql/ast.h"

namespace marlix::server {

// What one statement does to one object; `object` as the statement writes it.
struct ObjectAccess {
  std::string object;
  std::string action;  // SELECT, INSERT, UPDATE, DELETE or ALTER

  bool operator==(const ObjectAccess&) const = default;
};

std::vector<ObjectAccess> statement_accesses(const sql::Statement& statement);
std::vector<ObjectAccess> select_accesses(const sql::SelectStmt& select);

// SELECT, USE, the empty statement, and IF / BEGIN ... END made only of them.
bool is_read_only_statement(const sql::Statement& statement);
// CREATE or DROP DATABASE, also inside IF and BEGIN ... END at any depth.
bool is_database_management_statement(const sql::Statement& statement);

// "security_admin" for sa, else the stored role of the login, else "developer".
std::string request_login_role(const LoginRegistry& logins, std::string_view username);

// Who a request acts as. A request admitted only by the wire token acts as no
// login: its user name gives it no role and no privilege.
struct RequestIdentity {
  std::string username;  // as sent; quoted in refusals
  bool acts_as_login = true;
  std::string login_role = "developer";
  bool privileged = false;
  // The name a session signed in with when it acts as no login (a TDS name
  // on a server without credentials): refusals quote it, no check reads it.
  std::string signed_in_as;
};

// The identity of a request. `acts_as_login` is false when only the wire
// token admitted it; `admin_command_passed` when the session has already
// accepted its admin token for an ".admin" command.
RequestIdentity identify_request(const LoginRegistry& logins, std::string_view username,
                                 bool acts_as_login,
                                 const std::optional<std::string>& configured_admin_token,
                                 std::string_view request_admin_token,
                                 bool admin_command_passed = false);

// The read_only rule: every statement read-only (dot-commands pass).
Status check_read_only_role(std::string_view username, std::string_view login_role,
                            std::string_view text);

// The refusals. Management refusals name the user as signed in; for a
// request the wire token alone admitted they say instead that its password
// did not sign in and that the token acts as no login, since quoting the
// name would read as if that login lacked the right.
std::string login_management_refusal(const RequestIdentity& identity);
std::string database_management_refusal(const RequestIdentity& identity);
std::string security_management_refusal(const RequestIdentity& identity);
std::string read_only_refusal(std::string_view username);

// The checks of a request's text in their order (login, database and
// security management, then the read_only rule); the first refusal is
// returned.
Status check_wire_request(const RequestIdentity& identity, std::string_view text);
// The same with `statements` = sql::parse_batch(text), for a caller that
// parses the request once for both the checks and the run.
Status check_wire_request(const RequestIdentity& identity, std::string_view text,
                          const Result<std::vector<sql::Statement>>& statements);

}  // namespace marlix::server
