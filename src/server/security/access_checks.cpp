/*
 * Decides whether a request may run. identify_request works out the requester's role and whether
 * they are privileged. check_wire_request then searches the parsed batch, including IF branches,
 * blocks and literal EXEC batches, for login, database and security management. Unprivileged
 * management is refused first; after that a read_only login may run only read-only statements or
 * dot commands. statement_accesses and select_accesses list the tables a statement touches, each
 * with a permission word, and the refusal texts say what was required and who was refused.
 */
#include "server/security/access_checks.h"

#include <openssl/crypto.h>

#include "catalog/names.h"
#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "server/security/password.h"
#include "server/security/security_command.h"
#include "sql/parser.h"
#include "sql/statement_kinds.h"

namespace marlix::server {
namespace {

using sql::Statement;

// The sa login is matched ASCII case-insensitively, so "SA" also counts.
bool is_sa(std::string_view username) { return catalog::ascii_iequals(username, "sa"); }

bool starts_with_dot(std::string_view text) {
  // Text starting with a dot is a dot command and is exempt from the read_only check.
  std::string_view t = catalog::trim_unicode_white_space(text, true, false);
  return !t.empty() && t.front() == '.';
}

// The SQL text of EXEC ('...'), when its one argument is a text literal.
const std::string* dynamic_literal(const sql::ExecuteStmt& exec) {
  // Only the "@dynamic" procedure with exactly one argument qualifies; any other EXEC yields null.
  if (exec.procedure != "@dynamic" || exec.args.size() != 1) return nullptr;
  const auto* lit = std::get_if<sql::Expr::Literal>(&exec.args[0].node);
  const auto* text = lit ? std::get_if<sql::LiteralText>(&lit->value) : nullptr;
  // The pointer refers into the statement's own literal and is valid only while `exec` lives.
  return text ? &text->str() : nullptr;
}

struct Management {
  bool login = false;
  bool database = false;
  bool security = false;
};

// What kinds of management the statements hold, looking into IF, blocks and
// the batches of EXEC literals. Nesting deeper than a batch may run is not
// followed: it never runs.
void collect_management(const std::vector<Statement>& statements, Management& m, int depth) {
  // The depth bound also limits how deep this recursion can go on nested input.
  if (depth > sql::kMaxRunNesting) return;
  for (const auto& st : statements) {
    // The flags are only ever set, never cleared, so one managing statement anywhere marks the
    // whole batch.
    if (sql::kind_info(st).login) m.login = true;
    if (sql::kind_info(st).database) m.database = true;
    if (const auto* s = st.get_if<Statement::If>()) {
      collect_management(s->then_branch, m, depth + 1);
      collect_management(s->else_branch, m, depth + 1);
    } else if (const auto* b = st.get_if<Statement::Block>()) {
      collect_management(b->statements, m, depth + 1);
    } else if (const auto* e = st.get_if<Statement::Execute>()) {
      if (const std::string* text = dynamic_literal(*e)) {
        // The literal is checked both as a security command and as a SQL batch; either match can
        // set a flag.
        if (parse_security_command(*text)) m.security = true;
        auto inner = sql::parse_batch(*text);
        // An EXEC literal that does not parse adds nothing.
        if (inner.ok()) collect_management(*inner, m, depth + 1);
      }
    }
  }
}

void append(std::vector<ObjectAccess>& out, std::vector<ObjectAccess> more) {
  for (auto& a : more) out.push_back(std::move(a));
}

}  // namespace

std::vector<ObjectAccess> select_accesses(const sql::SelectStmt& select) {
  std::vector<ObjectAccess> out;
  // FROM and each JOIN count as SELECT; CTEs and set operations are searched in turn.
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
      // A matched update gives UPDATE, a matched delete gives DELETE, and any other clause gives
      // INSERT. Each clause adds one entry, so the same pair can appear more than once.
      const char* action =
          std::holds_alternative<sql::MergeClause::MatchedUpdate>(c.node)   ? "UPDATE"
          : std::holds_alternative<sql::MergeClause::MatchedDelete>(c.node) ? "DELETE"
                                                                            : "INSERT";
      out.push_back({s->target, action});
    }
    return out;
  }
  // Creating, dropping or altering a table or index, and TRUNCATE, all count as ALTER on the
  // table.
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
  // Any other kind of statement touches no table here.
  return out;
}

bool is_read_only_statement(const Statement& st) {
  // A statement is read-only only when every statement inside it is.
  return sql::every_inside(st, &sql::StatementKindInfo::read_only);
}

bool is_database_management_statement(const Statement& st) {
  // One database management statement anywhere inside is enough.
  return sql::any_inside(st, &sql::StatementKindInfo::database);
}

namespace {

// Who was refused, after the "requires ..." part of a management refusal.
std::string refused_requester(const RequestIdentity& id) {
  // For a wire-token-only request, the text also says the named user's password was not accepted
  // when a name was given.
  if (!id.acts_as_login) {
    const std::string token = "a request let in by the wire token alone acts as no login";
    if (id.username.empty()) return token;
    return single_quoted(id.username) + " did not sign in with the password given, and " + token;
  }
  // When no username was given, the name signed in with is reported instead.
  const std::string& name = id.username.empty() ? id.signed_in_as : id.username;
  return "authenticated user " + single_quoted(name) + " is not authorized";
}

}  // namespace

std::string login_management_refusal(const RequestIdentity& identity) {
  return "login management requires sa or admin-token authorization; " +
         refused_requester(identity);
}

std::string database_management_refusal(const RequestIdentity& identity) {
  return "database management requires sa, security_admin, or admin-token authorization; " +
         refused_requester(identity);
}

std::string security_management_refusal(const RequestIdentity& identity) {
  return "security management requires sa, security_admin, or admin-token authorization; " +
         refused_requester(identity);
}

std::string read_only_refusal(std::string_view username) {
  return "permission denied; login " + single_quoted(username) + " has read_only role";
}

std::string request_login_role(const LoginRegistry& logins, std::string_view username) {
  if (is_sa(username)) return "security_admin";
  // A failed registry read or an unknown login both give "developer"; login_key forms the lookup
  // key from the name.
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
  // The role is looked up only for a request that acts as a login.
  id.login_role = acts_as_login ? request_login_role(logins, username) : "developer";
  // With no admin token configured, no request token can grant admin.
  bool admin =
      configured_admin_token && constant_time_equals(*configured_admin_token, request_admin_token);
  // Privileged means the admin token matched, an admin command passed, or an acting login is sa or
  // has the security_admin role.
  id.privileged = admin || admin_command_passed ||
                  (acts_as_login && (is_sa(username) || id.login_role == "security_admin"));
  return id;
}

namespace {

Status check_read_only_role(std::string_view username, std::string_view login_role,
                            std::string_view text,
                            const Result<std::vector<sql::Statement>>& statements) {
  // Only the read_only role is checked here, and dot commands are exempt.
  if (login_role != "read_only" || starts_with_dot(text)) return {};
  // A batch that fails to parse is refused too: for a read_only login, unparsable text does not
  // count as read-only.
  bool ok = statements.ok();
  if (ok)
    for (const auto& st : *statements)
      if (!is_read_only_statement(st)) ok = false;
  if (!ok) return err(read_only_refusal(username));
  return {};
}

}  // namespace

Status check_read_only_role(std::string_view username, std::string_view login_role,
                            std::string_view text) {
  if (login_role != "read_only" || starts_with_dot(text)) return {};
  // The text is parsed only after the cheap role test, so other roles never pay for a parse here.
  return check_read_only_role(username, login_role, text, sql::parse_batch(text));
}

Status check_wire_request(const RequestIdentity& id, std::string_view text) {
  return check_wire_request(id, text, sql::parse_batch(text));
}

Status check_wire_request(const RequestIdentity& id, std::string_view text,
                          const Result<std::vector<sql::Statement>>& statements) {
  Management m;
  // An unparsable batch shows no management, but the security command check and the read_only
  // check below still run.
  if (statements.ok()) collect_management(*statements, m, 0);
  bool security_command = parse_security_command(text).has_value();
  // Checks go in order (login, then database, then security), and only the first refusal is
  // returned.
  if (m.login && !id.privileged) return err(login_management_refusal(id));
  if (m.database && !id.privileged) return err(database_management_refusal(id));
  if ((security_command || m.security) && !id.privileged)
    return err(security_management_refusal(id));
  // The read_only check runs only when no management refusal applies.
  return check_read_only_role(id.username, id.login_role, text, statements);
}

}  // namespace marlix::server
