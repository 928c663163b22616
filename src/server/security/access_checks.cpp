#include "server/security/access_checks.h"

#include <openssl/crypto.h>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "server/security/password.h"
#include "server/security/roles_permissions.h"
#include "server/security/security_command.h"
#include "sql/parser.h"

namespace marlix::server {
namespace {

using sql::Statement;

// EXEC of a literal that holds another EXEC of a literal ...: deeper nesting
// than this is refused rather than followed.
constexpr int kMaxDynamicDepth = 32;

bool is_sa(std::string_view username) { return catalog::ascii_iequals(username, "sa"); }

bool starts_with_dot(std::string_view text) {
  std::string_view t = catalog::trim_unicode_white_space(text, true, false);
  return !t.empty() && t.front() == '.';
}

// The SQL text of EXEC ('...'), when its one argument is a text literal.
const std::string* dynamic_literal(const sql::ExecuteStmt& exec) {
  if (exec.procedure != "@dynamic" || exec.args.size() != 1) return nullptr;
  const auto* lit = std::get_if<sql::Expr::Literal>(&exec.args[0].node);
  return lit ? std::get_if<std::string>(&lit->value) : nullptr;
}

bool is_dynamic(const sql::ExecuteStmt& exec) { return exec.procedure == "@dynamic"; }

struct Management {
  bool login = false;
  bool database = false;
  bool security = false;
};

// What kinds of management the statements hold, looking into IF, blocks and
// the batches of EXEC literals.
Status collect_management(const std::vector<Statement>& statements, Management& m, int depth) {
  if (depth > kMaxDynamicDepth) return err("dynamic SQL nested too deeply");
  for (const auto& st : statements) {
    if (st.is<Statement::CreateLogin>() || st.is<Statement::DropLogin>() ||
        st.is<Statement::AlterLogin>())
      m.login = true;
    if (is_database_management_statement(st)) m.database = true;
    if (const auto* s = st.get_if<Statement::If>()) {
      MARLIX_TRY(collect_management(s->then_branch, m, depth));
      MARLIX_TRY(collect_management(s->else_branch, m, depth));
    } else if (const auto* b = st.get_if<Statement::Block>()) {
      MARLIX_TRY(collect_management(b->statements, m, depth));
    } else if (const auto* e = st.get_if<Statement::Execute>()) {
      if (const std::string* text = dynamic_literal(*e)) {
        if (parse_security_command(*text)) m.security = true;
        auto inner = sql::parse_batch(*text);
        if (inner.ok()) MARLIX_TRY(collect_management(*inner, m, depth + 1));
      }
    }
  }
  return {};
}

void append(std::vector<ObjectAccess>& out, std::vector<ObjectAccess> more) {
  for (auto& a : more) out.push_back(std::move(a));
}

// Walks the statements in run order with the database they run against.
class ObjectCheck {
 public:
  ObjectCheck(const std::filesystem::path& data_root, const RequestIdentity& identity)
      : data_root_(data_root), identity_(identity) {}

  Status walk(const std::vector<Statement>& statements, std::string& database, int depth) {
    if (depth > kMaxDynamicDepth) return err("dynamic SQL nested too deeply");
    for (const auto& st : statements) MARLIX_TRY(check(st, database, depth));
    return {};
  }

 private:
  Status check(const Statement& st, std::string& database, int depth) {
    if (const auto* u = st.get_if<Statement::Use>()) {
      database = u->database;
      return {};
    }
    if (const auto* s = st.get_if<Statement::If>()) {
      MARLIX_TRY(walk(s->then_branch, database, depth));
      return walk(s->else_branch, database, depth);
    }
    if (const auto* b = st.get_if<Statement::Block>()) return walk(b->statements, database, depth);
    if (const auto* e = st.get_if<Statement::Execute>()) {
      if (!is_dynamic(*e)) return {};
      if (const std::string* text = dynamic_literal(*e)) {
        auto inner = sql::parse_batch(*text);
        if (!inner.ok()) return err(inner.error());
        return walk(*inner, database, depth + 1);
      }
      MARLIX_ASSIGN_OR_RETURN(role, database_role(data_root_, database, identity_.username));
      if (role != "db_owner")
        return err("permission denied; login '" + identity_.username +
                   "' needs db_owner to run dynamic SQL");
      return {};
    }
    std::vector<ObjectAccess> accesses = statement_accesses(st);
    if (accesses.empty()) return {};
    MARLIX_ASSIGN_OR_RETURN(role, database_role(data_root_, database, identity_.username));
    for (const auto& a : accesses) MARLIX_TRY(check_access(a, role, database));
    return {};
  }

  Status check_access(const ObjectAccess& a, const std::string& role, const std::string& database) {
    if (role == "db_owner") return {};
    if (role == "db_datawriter" && (a.action == "SELECT" || a.action == "INSERT" ||
                                    a.action == "UPDATE" || a.action == "DELETE"))
      return {};
    if (role == "db_datareader" && a.action == "SELECT") return {};
    MARLIX_ASSIGN_OR_RETURN(records, load_object_permissions(data_root_));
    bool granted = false;
    for (const auto& r : records) {
      if (!catalog::ascii_iequals(r.database, database) ||
          !same_login(r.username, identity_.username) ||
          !catalog::ascii_iequals(r.object_name, a.object))
        continue;
      if (!catalog::ascii_iequals(r.permission, a.action) &&
          !catalog::ascii_iequals(r.permission, "ALTER"))
        continue;
      if (catalog::ascii_iequals(r.state, "DENY")) {
        granted = false;
        break;
      }
      if (catalog::ascii_iequals(r.state, "GRANT")) granted = true;
    }
    if (!granted)
      return err("permission denied; login '" + identity_.username + "' lacks " + a.action +
                 " on " + a.object);
    return {};
  }

  const std::filesystem::path& data_root_;
  const RequestIdentity& identity_;
};

}  // namespace

std::vector<ObjectAccess> select_accesses(const sql::SelectStmt& select) {
  std::vector<ObjectAccess> out;
  if (select.from) out.push_back({select.from->name, "SELECT"});
  for (const auto& j : select.joins) out.push_back({j.table.name, "SELECT"});
  for (const auto& cte : select.ctes) append(out, select_accesses(*cte.query));
  for (const auto& op : select.set_ops) append(out, select_accesses(*op.query));
  return out;
}

std::vector<ObjectAccess> statement_accesses(const Statement& st) {
  std::vector<ObjectAccess> out;
  if (const auto* s = st.get_if<Statement::Select>()) return select_accesses(*s);
  if (const auto* s = st.get_if<Statement::Insert>()) return {{s->table, "INSERT"}};
  if (const auto* s = st.get_if<Statement::Update>()) return {{s->table, "UPDATE"}};
  if (const auto* s = st.get_if<Statement::Delete>()) return {{s->table, "DELETE"}};
  if (const auto* s = st.get_if<Statement::Merge>()) {
    // A MERGE does to its target what its WHEN clauses say.
    for (const auto& c : s->clauses) {
      const char* action =
          std::holds_alternative<sql::MergeClause::MatchedUpdate>(c.node)   ? "UPDATE"
          : std::holds_alternative<sql::MergeClause::MatchedDelete>(c.node) ? "DELETE"
                                                                            : "INSERT";
      out.push_back({s->target, action});
    }
    return out;
  }
  if (const auto* s = st.get_if<Statement::CreateTable>()) return {{s->name, "ALTER"}};
  if (const auto* s = st.get_if<Statement::DropTable>()) return {{s->name, "ALTER"}};
  if (const auto* s = st.get_if<Statement::CreateIndex>()) return {{s->table, "ALTER"}};
  if (const auto* s = st.get_if<Statement::DropIndex>()) return {{s->table, "ALTER"}};
  if (const auto* s = st.get_if<Statement::AlterTable>()) return {{s->table, "ALTER"}};
  if (const auto* s = st.get_if<Statement::Truncate>()) return {{s->table, "ALTER"}};
  if (const auto* s = st.get_if<Statement::If>()) {
    for (const auto& x : s->then_branch) append(out, statement_accesses(x));
    for (const auto& x : s->else_branch) append(out, statement_accesses(x));
    return out;
  }
  if (const auto* s = st.get_if<Statement::Block>()) {
    for (const auto& x : s->statements) append(out, statement_accesses(x));
    return out;
  }
  return out;
}

bool is_read_only_statement(const Statement& st) {
  if (st.is<Statement::Select>() || st.is<Statement::Use>() || st.is<Statement::Empty>())
    return true;
  if (const auto* s = st.get_if<Statement::If>()) {
    for (const auto& x : s->then_branch)
      if (!is_read_only_statement(x)) return false;
    for (const auto& x : s->else_branch)
      if (!is_read_only_statement(x)) return false;
    return true;
  }
  if (const auto* s = st.get_if<Statement::Block>()) {
    for (const auto& x : s->statements)
      if (!is_read_only_statement(x)) return false;
    return true;
  }
  return false;
}

bool is_database_management_statement(const Statement& st) {
  if (st.is<Statement::CreateDatabase>() || st.is<Statement::DropDatabase>()) return true;
  if (const auto* s = st.get_if<Statement::If>()) {
    for (const auto& x : s->then_branch)
      if (is_database_management_statement(x)) return true;
    for (const auto& x : s->else_branch)
      if (is_database_management_statement(x)) return true;
    return false;
  }
  if (const auto* s = st.get_if<Statement::Block>()) {
    for (const auto& x : s->statements)
      if (is_database_management_statement(x)) return true;
  }
  return false;
}

std::string request_login_role(const LoginRegistry& logins, std::string_view username) {
  if (is_sa(username)) return "security_admin";
  auto map = logins.read();
  if (!map.ok()) return "developer";
  auto it = (*map)->find(login_key(username));
  return it == (*map)->end() ? "developer" : it->second.role;
}

RequestIdentity identify_request(const LoginRegistry& logins, std::string_view username,
                                 bool acts_as_login,
                                 const std::optional<std::string>& configured_admin_token,
                                 std::string_view request_admin_token, bool admin_command_passed) {
  RequestIdentity id;
  id.username = std::string(username);
  id.acts_as_login = acts_as_login;
  id.login_role = acts_as_login ? request_login_role(logins, username) : "developer";
  bool admin =
      configured_admin_token && constant_time_equals(*configured_admin_token, request_admin_token);
  id.privileged = admin || admin_command_passed ||
                  (acts_as_login && (is_sa(username) || id.login_role == "security_admin"));
  return id;
}

namespace {

Status check_read_only_role(std::string_view username, std::string_view login_role,
                            std::string_view text,
                            const Result<std::vector<sql::Statement>>& statements) {
  if (login_role != "read_only" || starts_with_dot(text)) return {};
  bool ok = statements.ok();
  if (ok)
    for (const auto& st : *statements)
      if (!is_read_only_statement(st)) ok = false;
  if (!ok)
    return err("permission denied; login '" + std::string(username) + "' has read_only role");
  return {};
}

}  // namespace

Status check_read_only_role(std::string_view username, std::string_view login_role,
                            std::string_view text) {
  if (login_role != "read_only" || starts_with_dot(text)) return {};
  return check_read_only_role(username, login_role, text, sql::parse_batch(text));
}

Status check_wire_request(const std::filesystem::path& data_root, const RequestIdentity& id,
                          std::string_view current_database, std::string_view text) {
  return check_wire_request(data_root, id, current_database, text, sql::parse_batch(text));
}

Status check_wire_request(const std::filesystem::path& data_root, const RequestIdentity& id,
                          std::string_view current_database, std::string_view text,
                          const Result<std::vector<sql::Statement>>& statements) {
  const std::string who = "authenticated user '" + id.username + "' is not authorized";
  Management m;
  if (statements.ok()) MARLIX_TRY(collect_management(*statements, m, 0));
  bool security_command = parse_security_command(text).has_value();
  if (m.login && !id.privileged)
    return err("login management requires sa or admin-token authorization; " + who);
  if (m.database && !id.privileged)
    return err("database management requires sa, security_admin, or admin-token authorization; " +
               who);
  if ((security_command || m.security) && !id.privileged)
    return err("security management requires sa, security_admin, or admin-token authorization; " +
               who);
  MARLIX_TRY(check_read_only_role(id.username, id.login_role, text, statements));

  // The database-role and object-permission check.
  if (!id.acts_as_login || id.username.empty() || is_sa(id.username) ||
      id.login_role == "security_admin" || id.privileged || starts_with_dot(text) ||
      security_command)
    return {};
  if (!statements.ok()) return err(statements.error());
  std::string database(current_database);
  return ObjectCheck(data_root, id).walk(*statements, database, 0);
}

}  // namespace marlix::server
