// What a client sees the same way over both protocols, through the real
// session code of each: the @@ system functions (never batch variables),
// the request and batch texts in the audit log (login passwords masked,
// nothing else touched), and what a server without credentials allows.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "common/version.h"
#include "server/security/secret_texts.h"
#include "server/session_clients.h"

namespace marlix::server {
namespace {

using testing::Answer;
using testing::JsonSession;
using testing::SqlSession;
using testing::TdsSession;

constexpr const char* kSaPassword = "Protocols#Pass1";

class ProtocolsTest : public ::testing::Test {
 protected:
  void TearDown() override { engine_.reset(); }

  void open(std::optional<TdsCredentials> credentials,
            std::optional<std::string> wire_token = std::nullopt) {
    auto e = ServerEngine::open_root(dir_.path(), "main", 1433, std::move(wire_token), std::nullopt,
                                     std::move(credentials));
    ASSERT_TRUE(e.ok()) << e.error();
    engine_ = *e;
  }
  void open_secured() { open(TdsCredentials{"sa", kSaPassword}); }

  std::unique_ptr<SqlSession> session(bool tds, const std::string& user,
                                      const std::string& password) {
    if (tds) return std::make_unique<TdsSession>(engine_, user, password);
    return std::make_unique<JsonSession>(engine_, user, password);
  }

  std::string audit_log() const {
    std::ifstream in(dir_.path() / "main" / "audit.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test_util::TempDir dir_;
  std::shared_ptr<ServerEngine> engine_;
};

std::string describe(const Answer& a) {
  std::string out = a.ok() ? "ok" : "error: " + a.errors.front();
  for (const auto& row : a.rows) {
    out += " [";
    for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + row[i];
    out += "]";
  }
  return out;
}

TEST_F(ProtocolsTest, SystemFunctionsWithAndWithoutFrom) {
  open_secured();
  // Over TDS a plain SELECT of @@VERSION is a client tool's probe, answered
  // before any SQL runs.
  const std::string version = "ok [" + program_version_text() + "]";
  const std::string probe = "ok [" + program_version_text() +
                            " TDS compatibility preview (SQL Server 2014 protocol surface)]";
  struct Case {
    const char* sql;
    std::string answer;
    std::string tds_answer;  // when it differs
  };
  const std::vector<Case> cases = {
      {"SELECT @@VERSION AS r", version, probe},
      {"SELECT @@version AS r FROM one", version, ""},
      {"SELECT @@ROWCOUNT AS a, @@ERROR AS b, @@TRANCOUNT AS c", "ok [0|0|1]", ""},
      {"SELECT @@ROWCOUNT AS a, @@ERROR AS b, @@TRANCOUNT AS c FROM one", "ok [0|0|1]", ""},
      {"SELECT @@TRANCOUNT + n AS r FROM one WHERE @@ERROR = 0", "ok [8]", ""},
      {"SELECT @@TRANCOUNT AS r WHERE @@ROWCOUNT = 0", "ok [1]", ""},
      // A batch variable of the same name does not hide the function.
      {"DECLARE @trancount INT = 5; SELECT @trancount AS a, @@TRANCOUNT AS b", "ok [5|1]", ""},
      {"DECLARE @v VARCHAR(20); SET @v = @@VERSION; SELECT @v AS r", version, ""},
      {"DECLARE @v INT; SET @v = @@ERROR + @@ROWCOUNT; SELECT @v AS r", "ok [0]", ""},
      {"IF @@TRANCOUNT = 1 SELECT 'one' AS r", "ok [one]", ""},
      {"SELECT @@nosuch AS r", "error: unknown function '@@NOSUCH'", ""},
      {"SELECT @@nosuch AS r FROM one", "error: unknown function '@@NOSUCH'", ""},
  };
  ASSERT_TRUE(session(false, "sa", kSaPassword)
                  ->run("CREATE TABLE one (n INT); INSERT INTO one VALUES (7)")
                  .ok());
  for (bool tds : {false, true}) {
    auto s = session(tds, "sa", kSaPassword);
    for (const Case& c : cases)
      EXPECT_EQ(describe(s->run(c.sql)), tds && !c.tds_answer.empty() ? c.tds_answer : c.answer)
          << (tds ? "TDS: " : "JSON: ") << c.sql;
  }
}

TEST_F(ProtocolsTest, AuditLogsTheTextAsSentWithLoginPasswordsMasked) {
  open_secured();
  const std::string password_rule = "password must be at least 12 characters";
  {
    auto json = session(false, "sa", kSaPassword);
    EXPECT_EQ(describe(json->run("CREATE LOGIN ann WITH PASSWORD = 'Short#1'")),
              "error: " + password_rule);
    EXPECT_TRUE(json->run("SELECT 1 AS password, 'x' AS b").ok());
    // The client is told the token it wrote that stopped the parse; the
    // log keeps no quoted text of a text that does not parse.
    EXPECT_EQ(describe(json->run("CREATE LOGIN ann WITH PASSWORD 'No#Equals12345'")),
              "error: parse error at 1:32: expected Eq, got StrLit(\"No#Equals12345\")");
  }
  {
    auto tds = session(true, "sa", kSaPassword);
    tds->run("SELECT 2 AS password; CREATE LOGIN bea WITH PASSWORD = N'It''s#Secret123'");
  }
  const std::string log = audit_log();
  for (const std::string& line : {
           "\twire_query_error\tCREATE LOGIN ann WITH PASSWORD = '***' | " + password_rule + "\n",
           std::string("\twire_query_ok\tSELECT 1 AS password, 'x' AS b\n"),
           std::string(
               "\twire_query_error\tCREATE LOGIN ann WITH PASSWORD '***' | parse error at 1:32: "
               "expected Eq, got '***'\n"),
           std::string(
               "\ttds_batch\tSELECT 2 AS password; CREATE LOGIN bea WITH PASSWORD = '***'\n"),
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  for (const char* secret : {"Short#1", "No#Equals", "Secret123"})
    EXPECT_EQ(log.find(secret), std::string::npos);
}

// Texts from the generator, each with its own password, sent over JSON, as
// TDS batches, as the statement of sp_executesql, and as sp_prepexec with the
// password as a parameter: no half of any password is in audit.log or
// security-audit.log, and the RPC calls left their lines as they ran.
TEST_F(ProtocolsTest, NoPasswordReachesALogWhateverSurroundsIt) {
  using tds::testing::all_headers;
  using tds::testing::cat;
  using tds::testing::named_proc;
  using tds::testing::nvarchar;
  using tds::testing::param;
  open_secured();
  constexpr uint32_t kSeed = 63;
  testing::SecretTexts texts(kSeed);
  auto json = session(false, "sa", kSaPassword);
  TdsSession tds(engine_, "sa", kSaPassword);
  std::vector<std::pair<testing::Secret, std::string>> sent;  // each password, and how
  for (int i = 0; i < 80; ++i) {
    const testing::Secret secret = texts.secret();
    const std::string login = "gen" + std::to_string(i);
    const testing::SecretText text = texts.text(secret, login);
    switch (i % 4) {
      case 0:
        json->run(text.sql);
        break;
      case 1:
        tds.run(text.sql);
        break;
      case 2:
        tds.execute_sql(text.sql);
        break;
      default:
        tds.rpc(cat({all_headers(), named_proc("sp_prepexec"), param("@handle", {0x26, 4, 0}, 1),
                     param("@params", nvarchar("@pw NVARCHAR(100)")),
                     param("@stmt", nvarchar("ALTER LOGIN " + login + " WITH PASSWORD = @pw")),
                     param("@pw", nvarchar(secret.text()))}));
        break;
    }
    sent.emplace_back(secret, "seed " + std::to_string(kSeed) + ", text " + std::to_string(i) +
                                  " (" + text.recipe + "): " + text.sql);
  }
  tds.drop();
  std::ifstream in(dir_.path() / "security-audit.log");
  const std::string logs = audit_log() + std::string(std::istreambuf_iterator<char>(in), {});
  for (const auto& [secret, how] : sent) EXPECT_FALSE(secret.leaks_into(logs)) << how;
  EXPECT_NE(logs.find("\ttds_batch\tALTER LOGIN gen3 WITH PASSWORD = '***'\n"), std::string::npos)
      << logs;
  EXPECT_NE(logs.find("\tlogin_created\t"), std::string::npos) << "some statements ran";
}

// A login statement built at run time from pieces no reading of the text
// joins: whatever form the batch takes, once it may run text it builds,
// fails, or quotes a value in its error, neither log of either protocol
// holds a piece of the password, and the client still hears its own text.
TEST_F(ProtocolsTest, BatchesThatBuildTextFailOrQuoteValuesLogNoQuotedText) {
  open_secured();
  testing::SecretTexts texts(86);
  const std::string declare = "DECLARE @s NVARCHAR(400) = ";
  struct Form {
    const char* name;
    std::string (*sql)(const std::string& built);
  };
  const std::vector<Form> forms = {
      {"a failing statement before the EXEC",
       [](const std::string& b) { return b + "; SELECT * FROM nosuch; EXEC(@s)"; }},
      {"sp_executesql, not defined",
       [](const std::string& b) { return b + "; EXEC sp_executesql @s"; }},
      {"a cast whose error quotes the value",
       [](const std::string& b) { return b + "; SELECT CAST(@s AS INT) AS x; EXEC(@s)"; }},
      {"the cast alone", [](const std::string& b) { return b + "; SELECT CAST(@s AS INT) AS x"; }},
      {"an EXEC in a branch not taken",
       [](const std::string& b) { return b + "; IF 1 = 0 EXEC(@s)"; }},
      {"GO between the text and its EXEC",
       [](const std::string& b) { return b + "\nGO\nEXEC(@s)"; }},
      {"EXECUTE of an expression", [](const std::string& b) { return b + "; EXECUTE(@s + N' ')"; }},
      {"the EXEC that runs it", [](const std::string& b) { return b + "; EXEC(@s)"; }},
  };
  auto json = session(false, "sa", kSaPassword);
  auto tds = session(true, "sa", kSaPassword);
  std::vector<std::pair<testing::Secret, std::string>> sent;
  int n = 0;
  for (const Form& form : forms) {
    for (bool over_tds : {false, true}) {
      const testing::Secret secret = texts.secret();
      const std::string login = "m" + std::to_string(n++);
      // The word PASSWORD and the password each in pieces.
      const std::string built =
          declare + "CONCAT(N'CREATE LOGIN " + login + " WITH PASS', N'WORD = N''', N'" +
          testing::doubled_quotes(testing::doubled_quotes(secret.first)) + "', N'" +
          testing::doubled_quotes(testing::doubled_quotes(secret.second)) + "', N'''')";
      const std::string sql = form.sql(built);
      const Answer answer = (over_tds ? tds : json)->run(sql);
      if (std::string(form.name) == "a cast whose error quotes the value" && !over_tds) {
        // The client hears the value it built.
        ASSERT_FALSE(answer.ok());
        EXPECT_NE(answer.errors.front().find(secret.first), std::string::npos)
            << answer.errors.front();
      }
      sent.emplace_back(secret,
                        std::string(over_tds ? "TDS: " : "JSON: ") + form.name + ": " + sql);
    }
  }
  tds.reset();
  std::ifstream in(dir_.path() / "security-audit.log");
  const std::string logs = audit_log() + std::string(std::istreambuf_iterator<char>(in), {});
  for (const auto& [secret, how] : sent)
    EXPECT_FALSE(secret.leaks_into(logs)) << how << "\n" << logs;
  // The lines are there, masked.
  EXPECT_NE(logs.find("\twire_query_error\tDECLARE @s NVARCHAR(400) = CONCAT('***', '***'"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("\ttds_batch\tDECLARE @s NVARCHAR(400) = CONCAT('***', '***'"),
            std::string::npos)
      << logs;
}

// Without credentials any TDS name signs in, and a name proves nothing: the
// session gets what a JSON request naming no login gets; sa stays sa.
TEST_F(ProtocolsTest, OpenServerGivesTdsWhatItGivesARequestWithoutLogin) {
  open(std::nullopt);
  const std::string management =
      "database management requires sa, security_admin, or admin-token authorization; "
      "authenticated user '' is not authorized";
  const std::string management_x =
      "database management requires sa, security_admin, or admin-token authorization; "
      "authenticated user 'x' is not authorized";
  auto json = session(false, "", "");
  auto x = session(true, "x", "y");
  auto sa = session(true, "sa", "");
  struct Case {
    SqlSession* s;
    const char* sql;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {x.get(), "CREATE TABLE tt (n INT)", "ok"},
      {x.get(), "INSERT INTO tt VALUES (1); ALTER TABLE tt ADD m INT", "ok"},
      {json.get(), "INSERT INTO tt VALUES (2, 3)", "ok"},
      {x.get(), "UPDATE tt SET m = 4 WHERE n = 1; DELETE FROM tt WHERE n = 2", "ok"},
      {x.get(), "SELECT n, m FROM tt", "ok [1|4]"},
      {json.get(), "CREATE DATABASE sales", "error: " + management},
      {x.get(), "CREATE DATABASE sales", "error: " + management_x},
      {sa.get(), "CREATE DATABASE sales", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.s->run(c.sql)), c.answer) << c.sql;
}

// A management refusal says who was refused as the server saw it: a TDS name
// signed in on an open server is named though it acts as no login; a request
// the wire token let in after its password failed hears that, not that its
// login lacks the right.
TEST_F(ProtocolsTest, ManagementRefusalsSayWhoWasRefused) {
  const std::string database =
      "error: database management requires sa, security_admin, or admin-token authorization; ";
  const std::string login = "error: login management requires sa or admin-token authorization; ";
  const std::string token = "a request let in by the wire token alone acts as no login";
  const std::string create_login = "CREATE LOGIN kim WITH PASSWORD = 'Refused#Kim123'";
  struct Case {
    bool secured;  // with sa's password and the wire token "wtok"
    bool tds;
    const char* user;
    const char* password;
    const char* token;
    std::string sql;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {false, true, "randomguy", "any", "", "CREATE DATABASE sales",
       database + "authenticated user 'randomguy' is not authorized"},
      {false, true, "randomguy", "any", "", create_login,
       login + "authenticated user 'randomguy' is not authorized"},
      {false, false, "randomguy", "", "", "CREATE DATABASE sales",
       database + "authenticated user 'randomguy' is not authorized"},
      {true, false, "sa", "Wrong#Password1", "wtok", "CREATE DATABASE sales",
       database + "'sa' did not sign in with the password given, and " + token},
      {true, false, "sa", "Wrong#Password1", "wtok", create_login,
       login + "'sa' did not sign in with the password given, and " + token},
      {true, false, "", "", "wtok", "CREATE DATABASE sales", database + token},
      {true, false, "sa", kSaPassword, "wtok", "CREATE DATABASE sales", "ok"},
      {true, true, "kim", "Login#Kim-Pass1", "", "DROP DATABASE sales",
       database + "authenticated user 'kim' is not authorized"},
  };
  for (bool secured : {false, true}) {
    engine_.reset();
    if (secured) {
      open(TdsCredentials{"sa", kSaPassword}, "wtok");
      ASSERT_TRUE(session(false, "sa", kSaPassword)
                      ->run("CREATE LOGIN kim WITH PASSWORD = 'Login#Kim-Pass1'")
                      .ok());
    } else {
      open(std::nullopt);
    }
    for (const Case& c : cases) {
      if (c.secured != secured) continue;
      std::unique_ptr<SqlSession> s;
      if (c.tds)
        s = std::make_unique<TdsSession>(engine_, c.user, c.password);
      else
        s = std::make_unique<JsonSession>(engine_, c.user, c.password, c.token);
      EXPECT_EQ(describe(s->run(c.sql)), c.answer)
          << (c.tds ? "TDS " : "JSON ") << c.user << ": " << c.sql;
    }
  }
}

// With credentials the checks of the login named hold over TDS as over JSON.
TEST_F(ProtocolsTest, SecuredServerChecksTheTdsLogin) {
  open_secured();
  {
    auto sa = session(false, "sa", kSaPassword);
    ASSERT_TRUE(sa->run("CREATE LOGIN x WITH PASSWORD = 'Login#X-Pass1'").ok());
    ASSERT_TRUE(sa->run("CREATE TABLE tt (n INT)").ok());
  }
  for (bool tds : {false, true}) {
    auto x = session(tds, "x", "Login#X-Pass1");
    const Answer a = x->run("INSERT INTO tt VALUES (1)");
    ASSERT_FALSE(a.ok()) << (tds ? "TDS" : "JSON");
    EXPECT_EQ(a.errors.front().rfind("permission denied; login 'x' lacks ", 0), 0u)
        << a.errors.front();
  }
}

// A login found by its lower-cased name acts as its stored name: the same
// roles and permissions however its name's case was typed, and the stored
// name in refusals and the audit log.
TEST_F(ProtocolsTest, LoginsActAsTheirStoredNameHoweverTyped) {
  open_secured();
  const std::string kelvin_kate = "\u212Aate";  // KELVIN SIGN, lower-cased to k
  {
    auto sa = session(false, "sa", kSaPassword);
    for (const char* sql : {
             "CREATE LOGIN [\u00C9mile] WITH PASSWORD = 'Emile#Pass1234'",
             "CREATE LOGIN kate WITH PASSWORD = 'Kate#Pass12345'",
             "CREATE TABLE t (n INT)",
             // Typed otherwise than created: stored under the login's name.
             "ALTER DATABASE main ROLE db_datawriter FOR LOGIN \u00E9MILE",
             "GRANT INSERT ON t TO KATE",
         })
      ASSERT_TRUE(sa->run(sql).ok()) << sql;
    EXPECT_EQ(describe(sa->run(".database_roles")), "ok [main|\u00C9mile|db_datawriter]");
    EXPECT_EQ(describe(sa->run(".object_permissions")), "ok [main|kate|t|INSERT|GRANT]");
  }
  const std::string refused = "error: permission denied; login '";
  for (bool tds : {false, true}) {
    const std::string what = tds ? "TDS" : "JSON";
    auto emile = session(tds, "\u00E9MILE", "Emile#Pass1234");
    EXPECT_EQ(describe(emile->run("INSERT INTO t VALUES (1)")), "ok") << what;
    EXPECT_EQ(describe(emile->run("DELETE FROM t WHERE n = 1")), "ok") << what;
    EXPECT_EQ(describe(emile->run("ALTER TABLE t ADD m INT")),
              refused + "\u00C9mile' lacks ALTER on t")
        << what;
    auto kate = session(tds, kelvin_kate, "Kate#Pass12345");
    EXPECT_EQ(describe(kate->run("INSERT INTO t VALUES (2)")), "ok") << what;
    EXPECT_EQ(describe(kate->run("DELETE FROM t")), refused + "kate' lacks DELETE on t") << what;
  }
  const std::string log = audit_log();
  EXPECT_NE(log.find("\ttds_login_ok\t\u00C9mile\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\ttds_login_ok\tkate\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kelvin_kate), std::string::npos) << log;
}

// A name with white space at either end could not be told from the name
// without it in a listing: CREATE LOGIN refuses it.
TEST_F(ProtocolsTest, LoginNamesWithSurroundingWhiteSpaceAreRefused) {
  open_secured();
  auto sa = session(false, "sa", kSaPassword);
  for (const std::string name : {"sa ", " sa", "\tann", "ann\u00A0"}) {
    EXPECT_EQ(describe(sa->run("CREATE LOGIN [" + name + "] WITH PASSWORD = 'Spaced#Pass123'")),
              "error: invalid login name '" + name +
                  "': a login name cannot begin or end with white space")
        << name;
  }
  EXPECT_TRUE(sa->run("CREATE LOGIN [ann lee] WITH PASSWORD = 'Spaced#Pass123'").ok());
  EXPECT_EQ(describe(sa->run(".logins")).find("[sa "), std::string::npos);
}

}  // namespace
}  // namespace marlix::server
