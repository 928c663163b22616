/*
 * Decides whether one login may run a statement in a database. Management statements need a
 * privileged identity, a read-only login runs only read-only kinds, and object accesses are
 * checked against the login's database role and then its object permissions. The roles and the
 * permissions are each loaded on the first check that needs them and kept, error included, for the
 * rest of this object's life. Branches and blocks pass here: their statements are checked as they
 * run.
 */
#include "server/security/statement_rights.h"

#include <utility>

#include "catalog/names.h"
#include "common/quoted.h"
#include "server/security/login_record.h"
#include "sql/statement_kinds.h"

namespace marlix::server {

using sql::Statement;

namespace {

std::string lacks(std::string_view username, const ObjectAccess& a) {
  return "permission denied; login " + single_quoted(username) + " lacks " + a.action + " on " +
         a.object;
}

}  // namespace

// Object checks are skipped for a request not acting as a login, an empty username, sa in any
// ASCII case, a security_admin and a privileged identity; the read-only rule is decided apart from
// these.
StatementRights::StatementRights(const std::filesystem::path& data_root, RequestIdentity identity)
    : data_root_(data_root),
      identity_(std::move(identity)),
      read_only_(identity_.login_role == "read_only"),
      skips_objects_(!identity_.acts_as_login || identity_.username.empty() ||
                     catalog::ascii_iequals(identity_.username, "sa") ||
                     identity_.login_role == "security_admin" || identity_.privileged) {}

Status StatementRights::check(const Statement& st, std::string_view database) const {
  const sql::StatementKindInfo& kind = sql::kind_info(st);
  if (kind.login && !identity_.privileged) return err(login_management_refusal(identity_));
  if (kind.database && !identity_.privileged) return err(database_management_refusal(identity_));
  // The statements of a branch or block are asked for as they run.
  const bool nests = st.is<Statement::If>() || st.is<Statement::Block>();
  if (read_only_ && !kind.read_only && !nests) return err(read_only_refusal(identity_.username));
  if (skips_objects_ || nests) return {};
  std::vector<ObjectAccess> accesses = statement_accesses(st);
  if (accesses.empty()) return {};
  if (!roles_) roles_ = load_database_roles(data_root_);
  if (!roles_->ok()) return err(roles_->error());
  const std::string role = database_role(**roles_, database, identity_.username);
  for (const auto& a : accesses) MARLIX_TRY(check_access(a, role, database));
  return {};
}

// The role passes fixed actions: db_owner every one, db_datawriter SELECT, INSERT, UPDATE and
// DELETE, db_datareader only SELECT. Any other access needs a matching record, one that agrees in
// database, login and object and whose permission is the action or ALTER. For example, GRANT ALTER
// on t lets a db_datareader INSERT into t. A REVOKE record neither grants nor denies.
Status StatementRights::check_access(const ObjectAccess& a, const std::string& role,
                                     std::string_view database) const {
  if (role == "db_owner") return {};
  if (role == "db_datawriter" && (a.action == "SELECT" || a.action == "INSERT" ||
                                  a.action == "UPDATE" || a.action == "DELETE"))
    return {};
  if (role == "db_datareader" && a.action == "SELECT") return {};
  if (!permissions_) permissions_ = load_object_permissions(data_root_);
  if (!permissions_->ok()) return err(permissions_->error());
  // A DENY wins over any GRANT of the same access, wherever it stands.
  bool granted = false;
  for (const auto& r : **permissions_) {
    if (!catalog::ascii_iequals(r.database, database) ||
        !same_login(r.username, identity_.username) ||
        !catalog::ascii_iequals(r.object_name, a.object))
      continue;
    if (!catalog::ascii_iequals(r.permission, a.action) &&
        !catalog::ascii_iequals(r.permission, "ALTER"))
      continue;
    if (catalog::ascii_iequals(r.state, "DENY")) return err(lacks(identity_.username, a));
    if (catalog::ascii_iequals(r.state, "GRANT")) granted = true;
  }
  // No matching GRANT, as when there is no record at all, refuses the access.
  if (!granted) return err(lacks(identity_.username, a));
  return {};
}

}  // namespace marlix::server
