// The security rules where statements run, through the real sessions of both
// protocols: a statement that runs in a database is allowed exactly when the
// login could run it there directly, however it got there (IF branches
// taken or not, blocks, USE that fails, dynamic SQL of literals and of
// variables), and the data afterwards is what the allowed statements alone
// make. The five attacks are the first table; a seeded generator of
// batches, checked against a model of the rules and a reference server that
// runs the allowed statements one by one as sa, is the second.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "server/security/roles_permissions.h"
#include "server/session_clients.h"
#include "sql/statement_kinds.h"

namespace marlix::server {
namespace {

using testing::Answer;
using testing::JsonSession;
using testing::SqlSession;
using testing::TdsSession;

constexpr const char* kSaPassword = "Rules#SaPass12";
constexpr const char* kPassword = "Rules#Login12";

// bob owns scratch and only reads main; wes writes main; ro is read_only;
// ada is a security_admin.
struct LoginSpec {
  const char* name;
  const char* role;
};
constexpr LoginSpec kLogins[] = {
    {"bob", "developer"}, {"wes", "developer"}, {"ro", "read_only"}, {"ada", "security_admin"}};

struct RoleSpec {
  const char* database;
  const char* login;
  const char* role;
};
constexpr RoleSpec kRoles[] = {{"scratch", "bob", "db_owner"}, {"main", "wes", "db_datawriter"}};

struct PermissionSpec {
  const char* database;
  const char* login;
  const char* object;
  const char* permission;
  const char* state;
};
constexpr PermissionSpec kPermissions[] = {
    {"main", "bob", "pub", "DELETE", "GRANT"},   {"main", "bob", "made", "ALTER", "GRANT"},
    {"main", "bob", "secret", "DELETE", "DENY"}, {"scratch", "wes", "pub", "INSERT", "GRANT"},
    {"main", "wes", "made", "ALTER", "GRANT"},   {"main", "wes", "secret", "ALTER", "DENY"},
    {"scratch", "ro", "t", "INSERT", "GRANT"},
};

std::string login_refusal(const std::string& who) {
  return "login management requires sa or admin-token authorization; authenticated user '" + who +
         "' is not authorized";
}
std::string database_refusal(const std::string& who) {
  return "database management requires sa, security_admin, or admin-token authorization; "
         "authenticated user '" +
         who + "' is not authorized";
}
std::string read_only_refusal(const std::string& who) {
  return "permission denied; login '" + who + "' has read_only role";
}
std::string lacks(const std::string& who, const std::string& action, const std::string& object) {
  return "permission denied; login '" + who + "' lacks " + action + " on " + object;
}
const std::string kTooDeep = "IF, BEGIN ... END and dynamic SQL nested more than " +
                             std::to_string(sql::kMaxRunNesting) + " levels deep";

// Two servers: the one under test, with the logins, and a reference that
// only sa uses. Both start from the same tables after every reset.
class SecurityRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    subject_ = open_engine(subject_dir_);
    reference_ = open_engine(reference_dir_);
    subject_sa_ = std::make_unique<JsonSession>(subject_, "sa", kSaPassword);
    reference_sa_ = std::make_unique<JsonSession>(reference_, "sa", kSaPassword);
    for (const LoginSpec& l : kLogins) {
      ASSERT_TRUE(subject_sa_
                      ->run(std::string("CREATE LOGIN ") + l.name + " WITH PASSWORD = '" +
                            kPassword + "'; ALTER LOGIN " + l.name + " ROLE = '" + l.role + "'")
                      .ok());
    }
    for (const RoleSpec& r : kRoles)
      ASSERT_TRUE(set_database_role(subject_->data_root, r.database, r.login, r.role).ok());
    for (const PermissionSpec& p : kPermissions)
      ASSERT_TRUE(set_object_permission(subject_->data_root, p.state, p.permission, p.object,
                                        p.login, p.database)
                      .ok());
    reset();
    base_ = snapshot(*subject_sa_);
    ASSERT_EQ(snapshot(*reference_sa_), base_);
  }
  void TearDown() override {
    sessions_.clear();
    subject_sa_.reset();
    reference_sa_.reset();
    subject_.reset();
    reference_.reset();
  }

  static std::shared_ptr<ServerEngine> open_engine(const test_util::TempDir& dir) {
    auto e = ServerEngine::open_root(dir.path(), "main", 1433, std::nullopt, std::nullopt,
                                     TdsCredentials{"sa", kSaPassword});
    EXPECT_TRUE(e.ok()) << e.error();
    return e.ok() ? *e : nullptr;
  }

  // The tables of the start: t (1, 2), secret (1) and pub (1, 3) in main and
  // in scratch; no database extra, no login zed.
  void reset() {
    std::string tables =
        "BEGIN TRANSACTION; DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS secret; "
        "DROP TABLE IF EXISTS pub; DROP TABLE IF EXISTS made; DROP TABLE IF EXISTS other; "
        "CREATE TABLE t (n INT); INSERT INTO t VALUES (1), (2); "
        "CREATE TABLE secret (n INT); INSERT INTO secret VALUES (1); "
        "CREATE TABLE pub (n INT); INSERT INTO pub VALUES (1), (3); COMMIT; ";
    const std::string sql =
        "USE main; DROP DATABASE IF EXISTS extra; DROP LOGIN IF EXISTS zed; "
        "CREATE DATABASE IF NOT EXISTS scratch; " +
        tables + "USE scratch; " + tables + "USE main";
    for (SqlSession* sa : {subject_sa_.get(), reference_sa_.get()}) {
      Answer a = sa->run(sql);
      ASSERT_TRUE(a.ok()) << a.errors.front();
    }
  }

  // Every table of every database, as sa sees it.
  static std::string snapshot(SqlSession& sa) {
    std::string out;
    for (const char* db : {"main", "scratch", "extra"}) {
      out += db;
      if (!sa.run(std::string("USE ") + db).ok()) {
        out += " none\n";
        continue;
      }
      for (const char* table : {"t", "secret", "pub", "made", "other"}) {
        Answer a = sa.run(std::string("SELECT n FROM ") + table + " ORDER BY n");
        if (!a.ok()) continue;
        out += std::string(" ") + table + "(";
        for (const auto& row : a.rows) out += row.at(0) + ",";
        out += ")";
      }
      out += "\n";
    }
    EXPECT_TRUE(sa.run("USE main").ok());
    return out;
  }

  // One session of `login` per protocol, kept for the whole test, back in
  // main before each use.
  SqlSession& session(const std::string& login, bool tds) {
    for (auto& [name, over_tds, s] : sessions_)
      if (name == login && over_tds == tds) {
        EXPECT_TRUE(s->run("USE main").ok());
        return *s;
      }
    std::unique_ptr<SqlSession> s;
    if (tds)
      s = std::make_unique<TdsSession>(subject_, login, kPassword);
    else
      s = std::make_unique<JsonSession>(subject_, login, kPassword);
    sessions_.push_back({login, tds, std::move(s)});
    return *std::get<2>(sessions_.back());
  }

  test_util::TempDir subject_dir_, reference_dir_;
  std::shared_ptr<ServerEngine> subject_, reference_;
  std::unique_ptr<SqlSession> subject_sa_, reference_sa_;
  std::vector<std::tuple<std::string, bool, std::unique_ptr<SqlSession>>> sessions_;
  std::string base_;
};

// The five attacks, as bob (db_owner of scratch, a reader in main),
// over JSON, TDS and RPC: each is refused where it would have done harm and
// leaves every table as it was; the session goes on.
TEST_F(SecurityRulesTest, TheFiveAttacksAreRefusedWhereTheyRun) {
  enum Over { kJson, kTds, kRpc };
  struct Case {
    std::string sql;
    std::vector<std::string> errors;
    std::vector<std::string> tds_errors;  // when a failing statement does not end the batch
  };
  const std::vector<Case> cases = {
      {"USE scratch; DECLARE @s VARCHAR(99) = 'USE main'; EXEC(@s); DELETE FROM t",
       {lacks("bob", "DELETE", "t")},
       {}},
      {"USE scratch; DECLARE @s VARCHAR(99) = 'DROP DATABASE main'; EXEC(@s)",
       {database_refusal("bob")},
       {}},
      {"IF 1=0 BEGIN USE scratch END; DROP TABLE secret", {lacks("bob", "ALTER", "secret")}, {}},
      {"IF 1=0 BEGIN USE scratch END; DELETE FROM secret", {lacks("bob", "DELETE", "secret")}, {}},
      {"IF 1=0 BEGIN USE scratch END; UPDATE t SET n = 0", {lacks("bob", "UPDATE", "t")}, {}},
      {"IF 1=0 BEGIN USE scratch END; CREATE TABLE other (n INT)",
       {lacks("bob", "ALTER", "other")},
       {}},
      {"BEGIN TRANSACTION; USE scratch; INSERT INTO t VALUES (7); COMMIT",
       {"USE is not allowed inside an active transaction"},
       {"USE is not allowed inside an active transaction", lacks("bob", "INSERT", "t")}},
      {"USE scratch; DECLARE @s VARCHAR(20) = 'EXEC(@s)'; EXEC(@s)", {kTooDeep}, {}},
  };
  for (Over over : {kJson, kTds, kRpc}) {
    SqlSession& bob = session("bob", over != kJson);
    for (const Case& c : cases) {
      const std::string where = (over == kJson  ? "JSON: "
                                 : over == kTds ? "TDS: "
                                                : "RPC: ") +
                                c.sql;
      Answer a = over == kRpc ? static_cast<TdsSession&>(bob).execute_sql(c.sql) : bob.run(c.sql);
      EXPECT_EQ(a.errors, over == kJson || c.tds_errors.empty() ? c.errors : c.tds_errors) << where;
      EXPECT_EQ(snapshot(*subject_sa_), base_) << where;
      EXPECT_TRUE(bob.run("SELECT n FROM t").ok()) << where;
      bob.run("USE main");
    }
  }
  // A driver with autocommit off: the transaction a transaction-manager
  // request began spans the batches; the USE in it fails and the INSERT is
  // checked in main.
  auto& bob = static_cast<TdsSession&>(session("bob", true));
  EXPECT_TRUE(bob.transaction(tds::kTmBegin).ok());
  EXPECT_EQ(bob.run("USE scratch; INSERT INTO t VALUES (7)").errors,
            (std::vector<std::string>{"USE is not allowed inside an active transaction",
                                      lacks("bob", "INSERT", "t")}));
  EXPECT_TRUE(bob.transaction(tds::kTmCommit).ok());
  EXPECT_EQ(snapshot(*subject_sa_), base_);
  // What bob may do in scratch he may do there however it is written.
  EXPECT_TRUE(session("bob", false)
                  .run("DECLARE @s VARCHAR(99) = 'USE scratch'; EXEC(@s); DELETE FROM t")
                  .ok());
  EXPECT_NE(snapshot(*subject_sa_), base_);
}

// ------------------------------------------------------------ generated batches

enum class Kind {
  kUse,
  kSelect,
  kInsert,
  kUpdate,
  kDelete,
  kMerge,
  kCreateTable,
  kDropTable,
  kCreateDatabase,
  kDropDatabase,
  kCreateLogin,
  kDropLogin
};

struct Leaf {
  Kind kind;
  std::string target;  // table, or database for USE and the database statements
  std::string sql;
};

struct Node {
  enum class Type { kLeaf, kIf, kBlock } type = Type::kLeaf;
  Leaf leaf;
  bool condition = false;
  std::vector<Node> then_branch, else_branch;  // IF; a block's statements in then_branch
};

// How the generated batch is sent. kDeep: in an EXEC of a variable, inside
// an EXEC of a literal, inside an IF branch.
enum class Wrap { kDirect, kLiteral, kVariable, kBlock, kDeep };

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::vector<Node> batch() { return list(0, 2 + pick(4)); }

 private:
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  template <size_t N>
  std::string one_of(const char* const (&options)[N]) {
    return options[pick(N)];
  }

  std::vector<Node> list(int depth, uint32_t n) {
    std::vector<Node> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(node(depth));
    return out;
  }

  Node node(int depth) {
    Node n;
    const uint32_t r = pick(10);
    if (depth < 2 && r < 2) {
      n.type = Node::Type::kIf;
      n.condition = pick(2) == 0;
      n.then_branch = list(depth + 1, 1 + pick(2));
      if (pick(2) == 0) n.else_branch = list(depth + 1, 1 + pick(2));
    } else if (depth < 2 && r < 3) {
      n.type = Node::Type::kBlock;
      n.then_branch = list(depth + 1, 1 + pick(3));
    } else {
      n.leaf = leaf();
    }
    return n;
  }

  Leaf leaf() {
    static const char* const kTables[] = {"t", "secret", "pub", "made"};
    static const char* const kDatabases[] = {"main", "scratch", "scratch", "extra"};
    const std::string table = one_of(kTables);
    switch (pick(16)) {
      case 0:
      case 1:
      case 2: {
        const std::string db = one_of(kDatabases);
        return {Kind::kUse, db, "USE " + db};
      }
      case 3:
      case 4:
        return {Kind::kSelect, table, "SELECT n FROM " + table};
      case 5:
      case 6:
        return {Kind::kInsert, table,
                "INSERT INTO " + table + " VALUES (" + std::to_string(pick(9)) + ")"};
      case 7:
        return {Kind::kUpdate, table, "UPDATE " + table + " SET n = n + 10"};
      case 8:
        return {Kind::kDelete, table, "DELETE FROM " + table + " WHERE n = 1"};
      case 9: {
        const std::string target = pick(2) ? "t" : "secret";
        return {Kind::kMerge, target,
                "MERGE INTO " + target + " USING pub ON " + target +
                    ".n = pub.n WHEN MATCHED THEN DELETE"};
      }
      case 10:
        return {Kind::kCreateTable, "made", "CREATE TABLE made (n INT)"};
      case 11: {
        const std::string target = pick(2) ? "made" : "secret";
        return {Kind::kDropTable, target, "DROP TABLE " + target};
      }
      case 12:
        return {Kind::kCreateDatabase, "extra", "CREATE DATABASE extra"};
      case 13:
        return {Kind::kDropDatabase, "extra", "DROP DATABASE extra"};
      case 14:
        return {Kind::kCreateLogin, "zed", "CREATE LOGIN zed WITH PASSWORD = 'Zed#Password12'"};
      default:
        return {Kind::kDropLogin, "zed", "DROP LOGIN zed"};
    }
  }

  std::mt19937 rng_;
};

std::string text_of(const std::vector<Node>& nodes);

std::string text_of(const Node& n) {
  switch (n.type) {
    case Node::Type::kLeaf:
      return n.leaf.sql;
    case Node::Type::kBlock:
      return "BEGIN " + text_of(n.then_branch) + " END";
    case Node::Type::kIf: {
      std::string s = std::string("IF ") + (n.condition ? "1 = 1" : "1 = 0") + " BEGIN " +
                      text_of(n.then_branch) + " END";
      if (!n.else_branch.empty()) s += " ELSE BEGIN " + text_of(n.else_branch) + " END";
      return s;
    }
  }
  return "";
}

std::string text_of(const std::vector<Node>& nodes) {
  std::string s;
  for (const Node& n : nodes) s += (s.empty() ? "" : "; ") + text_of(n);
  return s;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string wrapped(const std::vector<Node>& nodes, Wrap wrap) {
  const std::string text = text_of(nodes);
  switch (wrap) {
    case Wrap::kDirect:
      return text;
    case Wrap::kLiteral:
      return "EXEC (" + quoted(text) + ")";
    case Wrap::kVariable:
      return "DECLARE @q NVARCHAR(4000) = N" + quoted(text) + "; EXEC (@q)";
    case Wrap::kBlock:
      return "BEGIN " + text + " END";
    case Wrap::kDeep:
      return "IF 1 = 1 BEGIN EXEC (" + quoted(wrapped(nodes, Wrap::kVariable)) + ") END";
  }
  return text;
}

void leaves_of(const std::vector<Node>& nodes, std::vector<const Leaf*>& out) {
  for (const Node& n : nodes) {
    if (n.type == Node::Type::kLeaf) out.push_back(&n.leaf);
    leaves_of(n.then_branch, out);
    leaves_of(n.else_branch, out);
  }
}

bool is_login_kind(Kind k) { return k == Kind::kCreateLogin || k == Kind::kDropLogin; }
bool is_database_kind(Kind k) { return k == Kind::kCreateDatabase || k == Kind::kDropDatabase; }

// The rules, written out for the logins, roles and permissions above: the
// refusal of `leaf` for `login` in `database`, or nothing.
std::string refusal(const std::string& login, const std::string& database, const Leaf& leaf) {
  const bool privileged = login == "ada";
  if (is_login_kind(leaf.kind) && !privileged) return login_refusal(login);
  if (is_database_kind(leaf.kind) && !privileged) return database_refusal(login);
  if (login == "ro" && leaf.kind != Kind::kUse && leaf.kind != Kind::kSelect)
    return read_only_refusal(login);
  if (privileged || leaf.kind == Kind::kUse) return "";
  const std::string action = leaf.kind == Kind::kSelect                                ? "SELECT"
                             : leaf.kind == Kind::kInsert                              ? "INSERT"
                             : leaf.kind == Kind::kUpdate                              ? "UPDATE"
                             : leaf.kind == Kind::kDelete || leaf.kind == Kind::kMerge ? "DELETE"
                                                                                       : "ALTER";
  std::string role = "db_datareader";
  for (const RoleSpec& r : kRoles)
    if (r.database == database && r.login == login) role = r.role;
  if (role == "db_owner") return "";
  if (role == "db_datawriter" && action != "ALTER") return "";
  if (action == "SELECT") return "";
  bool granted = false;
  for (const PermissionSpec& p : kPermissions) {
    if (p.database != database || p.login != login || p.object != leaf.target) continue;
    if (p.permission != action && std::string(p.permission) != "ALTER") continue;
    if (std::string(p.state) == "DENY") return lacks(login, action, leaf.target);
    granted = true;
  }
  return granted ? "" : lacks(login, action, leaf.target);
}

// The run the rules call for: what the text shows is refused before
// anything runs; otherwise the statements run in order, each refused or run
// (allowed ones by sa on the reference server, one request each), and the
// first failure ends the batch, or over TDS only its top-level statement.
class Expectation {
 public:
  Expectation(SqlSession& reference_sa, std::string login, bool tds, Wrap wrap)
      : sa_(reference_sa), login_(std::move(login)), tds_(tds), wrap_(wrap) {}

  std::vector<std::string> run(const std::vector<Node>& batch) {
    std::vector<const Leaf*> shown;
    // The text of a variable is not seen before it runs.
    if (wrap_ != Wrap::kVariable && wrap_ != Wrap::kDeep) leaves_of(batch, shown);
    const bool privileged = login_ == "ada";
    auto shows = [&](bool (*kind)(Kind)) {
      for (const Leaf* l : shown)
        if (kind(l->kind)) return true;
      return false;
    };
    if (!privileged && shows(is_login_kind)) return {login_refusal(login_)};
    if (!privileged && shows(is_database_kind)) return {database_refusal(login_)};
    if (login_ == "ro") {
      bool reads = wrap_ == Wrap::kDirect || wrap_ == Wrap::kBlock;
      for (const Leaf* l : shown)
        reads = reads && (l->kind == Kind::kUse || l->kind == Kind::kSelect);
      if (!reads) return {read_only_refusal(login_)};
    }
    for (const Node& n : batch)
      if (!walk(n, true) && !(tds_ && wrap_ == Wrap::kDirect)) break;
    return errors_;
  }

 private:
  bool walk(const Node& n, bool top) {
    if (n.type == Node::Type::kLeaf) return leaf(n.leaf, top);
    for (const Node& x : n.type == Node::Type::kIf && !n.condition ? n.else_branch : n.then_branch)
      if (!walk(x, false)) return false;
    return true;
  }

  bool leaf(const Leaf& l, bool top) {
    if (std::string r = refusal(login_, database_, l); !r.empty()) {
      errors_.push_back(r);
      return false;
    }
    // Only the JSON batch runs login statements itself, at its top level;
    // elsewhere they reach the executor, which refuses them.
    const bool batch_runs_it = !tds_ && wrap_ == Wrap::kDirect && top;
    Answer a = sa_.run(is_login_kind(l.kind) && !batch_runs_it ? "BEGIN " + l.sql + " END" : l.sql);
    if (!a.ok()) {
      errors_.push_back(a.errors.front());
      return false;
    }
    if (l.kind == Kind::kUse) database_ = l.target;
    if (l.kind == Kind::kDropDatabase && l.target == database_) database_ = "main";
    return true;
  }

  SqlSession& sa_;
  std::string login_;
  bool tds_;
  Wrap wrap_;
  std::string database_ = "main";
  std::vector<std::string> errors_;
};

TEST_F(SecurityRulesTest, GeneratedBatchesRunExactlyWhatTheLoginMayRunWhereItRuns) {
  const char* const kWraps[] = {"direct", "EXEC literal", "EXEC variable", "BEGIN ... END",
                                "IF, EXEC literal, EXEC variable"};
  for (uint32_t seed : {62u, 1062u}) {
    Generator gen(seed);
    for (int b = 0; b < 5; ++b) {
      const std::vector<Node> batch = gen.batch();
      for (const LoginSpec& login : kLogins)
        for (bool tds : {false, true})
          for (Wrap wrap :
               {Wrap::kDirect, Wrap::kLiteral, Wrap::kVariable, Wrap::kBlock, Wrap::kDeep}) {
            const std::string sql = wrapped(batch, wrap);
            const std::string where = "seed " + std::to_string(seed) + " batch " +
                                      std::to_string(b) + ", " + login.name +
                                      (tds ? " over TDS, " : " over JSON, ") +
                                      kWraps[static_cast<int>(wrap)] + ": " + sql;
            SqlSession& s = session(login.name, tds);
            ASSERT_TRUE(reference_sa_->run("USE main").ok());
            const std::vector<std::string> want =
                Expectation(*reference_sa_, login.name, tds, wrap).run(batch);
            EXPECT_EQ(s.run(sql).errors, want) << where;
            const std::string got = snapshot(*subject_sa_);
            const std::string made = snapshot(*reference_sa_);
            EXPECT_EQ(got, made) << where;
            if (got != base_ || made != base_ || sql.find("LOGIN") != std::string::npos) reset();
          }
    }
  }
}

}  // namespace
}  // namespace marlix::server
