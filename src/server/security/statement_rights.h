// What one request's login may run, asked statement by statement right
// before each runs, in the database it runs in: login and database
// management need a privileged request, a read_only login runs only reads,
// and every table a statement touches needs the login's database role or an
// object permission there. Statements are judged by their own kind only:
// what an IF branch, a block or a dynamic SQL text holds is asked for as it
// runs, so a branch not taken, a USE that fails or text built at run time
// decide nothing.
//
// The role and permission files are read at most once per request (at the
// first statement that needs each) and serve all its statements; a file that
// cannot be read refuses every statement that needs it. One request, one
// thread: not safe for concurrent use.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server/security/access_checks.h"
#include "server/security/roles_permissions.h"
#include "sql/ast.h"

namespace marlix::server {

class StatementRights {
 public:
  // `data_root` is the engine's and must outlive this object (one request).
  StatementRights(const std::filesystem::path& data_root, RequestIdentity identity);

  // Whether `statement` may run now with `database` as its current database.
  Status check(const sql::Statement& statement, std::string_view database) const;

  // Notes that the request reached SQL built as it ran (dynamic SQL) that
  // holds a login statement or cannot be read: its text may hold that
  // statement's password in pieces that no reading of the text finds, so
  // its log line masks every quoted text (LogMasking::kQuotedTexts).
  void note_hidden_login_text() const { hidden_login_text_ = true; }
  bool hidden_login_text() const { return hidden_login_text_; }

 private:
  Status check_access(const ObjectAccess& access, const std::string& role,
                      std::string_view database) const;

  const std::filesystem::path& data_root_;
  RequestIdentity identity_;
  bool read_only_;
  // Privileged or acting as no login: database roles and permissions are
  // not asked.
  bool skips_objects_;
  mutable std::optional<Result<std::vector<DatabaseSecurityRecord>>> roles_;
  mutable std::optional<Result<std::vector<ObjectPermissionRecord>>> permissions_;
  mutable bool hidden_login_text_ = false;
};

}  // namespace marlix::server
