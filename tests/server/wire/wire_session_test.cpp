// The JSON wire session end to end over a socket pair: replies in their
// exact compact form, authentication and refusals as a table of requests per
// server set-up, the limits before and after the first authenticated
// request, frames that end the connection, audit lines and concurrent
// connections.
#include "server/wire/wire_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/security/authentication.h"
#include "server/wire_fixture.h"

namespace marlix::server {
namespace {

using json = nlohmann::json;
using testing::WireClient;
using namespace std::chrono_literals;

constexpr const char* kBootPass = "Boot#Pass1";
constexpr const char* kPass = "Correct#Horse1";

std::string error_reply(const std::string& message) { return json{{"error", message}}.dump(); }

// Requests as `who` sends them.
json as_login(const std::string& sql, const std::string& user, const std::string& password) {
  return {{"sql", sql}, {"username", user}, {"password", password}};
}

class WireSessionTest : public testing::WireEngineFixture {
 protected:
  // Bootstrap login "boot" (security_admin), wire token "wtok", admin token
  // "atok"; logins dev (developer) and ro (read_only); table t in main.
  void open_secured_engine(std::optional<std::string> admin_token = "atok") {
    open_engine("wtok", std::move(admin_token), TdsCredentials{"boot", kBootPass});
    LoginAuthority authority(engine_->data_root, engine_->logins, engine_->tds_credentials,
                             engine_->wire_token);
    ASSERT_TRUE(authority.create_login("dev", kPass, false).ok());
    ASSERT_TRUE(authority.create_login("ro", kPass, false).ok());
    ASSERT_TRUE(
        authority.alter_login("ro", sql::AlterLoginAction{sql::AlterLoginAction::Role{"read_only"}})
            .ok());
    WireClient c(engine_);
    ASSERT_EQ(c.exchange(boot("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))")),
              R"({"columns":[],"rows":[],"rows_affected":0})");
  }
  json boot(const std::string& sql) { return as_login(sql, "boot", kBootPass); }

  struct Case {
    std::string name;
    std::string body;
    std::string reply;
  };
  void run_cases(const std::vector<Case>& cases) {
    WireClient c(engine_);
    for (const Case& k : cases) EXPECT_EQ(c.exchange(k.body), k.reply) << k.name;
  }
};

TEST_F(WireSessionTest, RepliesAreCompactWithKeysInByteOrder) {
  open_secured_engine();
  WireClient c(engine_);
  EXPECT_EQ(c.exchange(boot("INSERT INTO t VALUES (1, 'a\"b'), (2, NULL)")),
            R"({"columns":[],"rows":[],"rows_affected":2})");
  EXPECT_EQ(c.exchange(boot("SELECT id, name FROM t ORDER BY id")),
            R"({"columns":["id","name"],"rows":[["1","a\"b"],["2",""]],"rows_affected":0})");
  EXPECT_EQ(c.exchange(boot("USE MAIN")),
            R"({"columns":["database"],"rows":[["main"]],"rows_affected":0})");
  EXPECT_EQ(c.exchange(boot("SELECT 'é\n' AS x")),
            "{\"columns\":[\"x\"],\"rows\":[[\"é\\n\"]],\"rows_affected\":0}");
}

TEST_F(WireSessionTest, AuthenticationAndChecksOfASecuredServer) {
  open_secured_engine();
  const std::string user_pw = "invalid MarlixSQL username or password";
  auto who = [](const std::string& user) {
    return "authenticated user '" + user + "' is not authorized";
  };
  const std::string login_mgmt = "login management requires sa or admin-token authorization; ";
  const std::string db_mgmt =
      "database management requires sa, security_admin, or admin-token authorization; ";
  const std::string sec_mgmt =
      "security management requires sa, security_admin, or admin-token authorization; ";
  const std::string token = "a request let in by the wire token alone acts as no login";
  const std::string one = R"({"columns":["x"],"rows":[["1"]],"rows_affected":0})";
  const std::string done = R"({"columns":[],"rows":[],"rows_affected":1})";
  json token_sa = {{"sql", "CREATE LOGIN x1 WITH PASSWORD = 'Correct#Horse1'"},
                   {"username", "sa"},
                   {"token", "wtok"}};
  json token_admin = token_sa;
  token_admin["admin_token"] = "atok";
  json admin_wrong_pw = as_login(".admin.security_audit", "boot", "nope");
  admin_wrong_pw["admin_token"] = "atok";
  json admin_ok = boot(".ADMIN.security_audit");
  admin_ok["admin_token"] = "atok";
  json admin_bad_token = boot(".admin.security_audit");
  admin_bad_token["admin_token"] = "guess";

  run_cases({
      {"login", boot("SELECT 1 AS x").dump(), one},
      {"wrong password", as_login("SELECT 1", "boot", "nope").dump(), error_reply(user_pw)},
      {"unknown login", as_login("SELECT 1", "nobody", kPass).dump(), error_reply(user_pw)},
      {"raw SQL", "SELECT 1",
       error_reply("MarlixSQL credentials required; send JSON with sql, username, and password")},
      {"empty body", "",
       error_reply("MarlixSQL credentials required; send JSON with sql, username, and password")},
      {"raw admin text", " \t.ADMIN.status",
       error_reply("MarlixSQL admin token required; send JSON with sql and admin_token")},
      {"blank sql", boot(" \n ").dump(), error_reply("missing SQL text")},
      {"number body", "42", error_reply("missing SQL text")},
      {"string body", "\"SELECT 1\"", error_reply("missing SQL text")},
      {"sql not a string", R"({"sql":5,"username":"boot"})", error_reply("missing SQL text")},
      {"deeply nested array", std::string(400000, '[') + std::string(400000, ']'),
       error_reply("missing SQL text")},
      {"admin word goes on", boot(".administrator").dump(),
       error_reply("invalid MarlixSQL admin token")},
      {"admin token wrong", admin_bad_token.dump(), error_reply("invalid MarlixSQL admin token")},
      {"admin token, wrong password", admin_wrong_pw.dump(), error_reply(user_pw)},
      {"token alone", json{{"sql", "SELECT 1 AS x"}, {"token", "wtok"}}.dump(), one},
      // The wire token lets a request in but gives its name no privilege.
      {"token as sa", token_sa.dump(),
       error_reply(login_mgmt + "'sa' did not sign in with the password given, and " + token)},
      {"token as sa with admin token", token_admin.dump(), done},
      {"token, no name, database", json{{"sql", "CREATE DATABASE d1"}, {"token", "wtok"}}.dump(),
       error_reply(db_mgmt + token)},
      {"token, no name, table write",
       json{{"sql", "INSERT INTO t VALUES (9, 'z')"}, {"token", "wtok"}}.dump(), done},
      {"developer creates login",
       as_login("CREATE LOGIN x2 WITH PASSWORD = 'Correct#Horse1'", "dev", kPass).dump(),
       error_reply(login_mgmt + who("dev"))},
      {"developer database in IF",
       as_login("IF 1 = 1 BEGIN DROP DATABASE main; END", "dev", kPass).dump(),
       error_reply(db_mgmt + who("dev"))},
      {"developer security command", as_login("GRANT SELECT ON t TO ro", "dev", kPass).dump(),
       error_reply(sec_mgmt + who("dev"))},
      {"developer reads", as_login("SELECT COUNT(*) AS x FROM t WHERE id = 9", "dev", kPass).dump(),
       one},
      {"developer writes", as_login("DELETE FROM t", "dev", kPass).dump(),
       error_reply("permission denied; login 'dev' lacks DELETE on t")},
      {"developer bad batch", as_login("SELEC 1", "dev", kPass).dump(),
       error_reply("parse error at 1:1: expected statement, got Ident(\"SELEC\")")},
      {"read-only dot-command", as_login(".health", "ro", kPass).dump(),
       R"({"columns":["status"],"rows":[["ok"]],"rows_affected":0})"},
      {"read-only write", as_login("INSERT INTO t VALUES (3, 'c')", "ro", kPass).dump(),
       error_reply("permission denied; login 'ro' has read_only role")},
      {"read-only bad batch", as_login("SELEC 1", "ro", kPass).dump(),
       error_reply("permission denied; login 'ro' has read_only role")},
      {"security admin manages logins",
       boot("CREATE LOGIN x3 WITH PASSWORD = 'Correct#Horse1'").dump(), done},
  });
  // The admin listing needs both; it is not checked for its rows here.
  WireClient c(engine_);
  auto reply = c.exchange(admin_ok);
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(*reply)["columns"], json({"log", "line"}));
}

// A connection that signed in once is checked in full on each request: a
// changed password refuses its next one. Disabling or locking the login it
// signed in as ends it at once; a refused request signs it in as no one.
TEST_F(WireSessionTest, ASignedInConnectionIsCheckedAgainOnEveryRequest) {
  open_secured_engine();
  const std::string one = R"({"columns":["x"],"rows":[["1"]],"rows_affected":0})";
  const std::string done = R"({"columns":[],"rows":[],"rows_affected":1})";
  const std::string refused = error_reply("invalid MarlixSQL username or password");
  const std::string kNewPass = "Other#Horse22";
  auto c = std::make_unique<WireClient>(engine_);
  WireClient admin(engine_);
  auto dev = [&](const std::string& password) {
    return c->exchange(as_login("SELECT 1 AS x", "dev", password));
  };
  EXPECT_EQ(dev(kPass), one);
  EXPECT_EQ(dev(kPass), one);
  EXPECT_EQ(admin.exchange(boot("ALTER LOGIN dev WITH PASSWORD = '" + kNewPass + "'")), done);
  EXPECT_EQ(dev(kPass), refused);  // the connection goes on, as no one
  EXPECT_EQ(dev(kNewPass), one);
  EXPECT_EQ(admin.exchange(boot("ALTER LOGIN dev DISABLE")), done);
  EXPECT_EQ(dev(kNewPass), std::nullopt);  // closed by the change
  c = std::make_unique<WireClient>(engine_);
  EXPECT_EQ(dev(kNewPass), refused);
  EXPECT_EQ(admin.exchange(boot("ALTER LOGIN dev ENABLE")), done);
  EXPECT_EQ(dev(kNewPass), one);
  // Wrong passwords on this very connection: it signs in as no one, so the
  // lockout they bring does not close it; another connection of dev's does.
  WireClient other(engine_);
  EXPECT_EQ(other.exchange(as_login("SELECT 1 AS x", "dev", kNewPass)), one);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dev("wrong#Horse1"), refused);
  EXPECT_EQ(dev(kNewPass), refused);  // locked
  EXPECT_EQ(other.exchange(as_login("SELECT 1 AS x", "dev", kNewPass)), std::nullopt);
  EXPECT_EQ(admin.exchange(boot("ALTER LOGIN dev UNLOCK")), done);
  EXPECT_EQ(dev(kNewPass), one);
  EXPECT_EQ(c->exchange(as_login("SELECT 1 AS x", "ro", kNewPass)), refused);
}

TEST_F(WireSessionTest, AdminPlaneDisabledWithoutToken) {
  open_secured_engine(std::nullopt);
  json request = boot(".admin.restart");
  request["admin_token"] = "anything";
  run_cases({{"no admin token configured", request.dump(),
              error_reply("MarlixSQL admin control plane is disabled")},
             {"still checks credentials first", as_login(".admin.restart", "boot", "x").dump(),
              error_reply("invalid MarlixSQL username or password")}});
}

TEST_F(WireSessionTest, OpenServerTakesRawSqlFromLoopbackOnly) {
  open_engine();
  run_cases({
      {"raw SQL", "SELECT 1 AS x", R"({"columns":["x"],"rows":[["1"]],"rows_affected":0})"},
      {"empty body", "", R"({"columns":[],"rows":[],"rows_affected":0})"},
      {"raw database management", "CREATE DATABASE rawdb",
       R"({"columns":[],"rows":[],"rows_affected":1})"},
      {"JSON string body", "\"SELECT 1\"", error_reply("missing SQL text")},
      {"JSON without name is no admin", json{{"sql", "DROP DATABASE rawdb"}}.dump(),
       error_reply("database management requires sa, security_admin, or admin-token authorization; "
                   "authenticated user '' is not authorized")},
  });
  for (const char* host : {"10.1.2.3", "0.0.0.0", ""}) {
    std::string current = "main";
    for (const std::string& body : {std::string("SELECT 1"), json{{"sql", "SELECT 1"}}.dump()}) {
      WireExchange x = serve_wire_request(body, *engine_, current, host);
      EXPECT_FALSE(x.authenticated) << host;
      EXPECT_NE(json::parse(x.reply)["error"].get<std::string>().find("loopback"),
                std::string::npos)
          << host;
    }
  }
}

TEST_F(WireSessionTest, FramesThatEndTheConnection) {
  open_secured_engine();
  WireSessionLimits limits;
  limits.max_frame = 4 << 20;
  struct Case {
    const char* name;
    bool authenticate_first;
    std::string frame;
  };
  std::string padded = boot("SELECT 1 AS x").dump();
  padded.insert(1, std::string((2 << 20), ' '));  // white space inside the object: still JSON
  const Case cases[] = {
      {"over the full limit before authentication", false, encode_frame_length((4 << 20) + 1)},
      {"over the limit after authentication", true, encode_frame_length((4 << 20) + 1)},
      {"ends inside a body", false, encode_frame_length(10) + "{\"sql\""},
  };
  for (const Case& k : cases) {
    WireClient c(engine_, limits);
    if (k.authenticate_first) {
      ASSERT_TRUE(c.exchange(boot("SELECT 1"))) << k.name;
    }
    ASSERT_EQ(::send(c.fd(), k.frame.data(), k.frame.size(), MSG_NOSIGNAL),
              ssize_t(k.frame.size()));
    if (std::string(k.name) == "ends inside a body") ::shutdown(c.fd(), SHUT_WR);
    EXPECT_FALSE(c.reply()) << k.name;
  }
  // After one authenticated request the larger limit holds.
  WireClient c(engine_, limits);
  ASSERT_TRUE(c.exchange(boot("SELECT 1")));
  EXPECT_EQ(c.exchange(padded), R"({"columns":["x"],"rows":[["1"]],"rows_affected":0})");
  // A refused request does not lift the small limit.
  WireClient refused(engine_, limits);
  ASSERT_EQ(
      refused.exchange(std::string("SELECT 1")),
      error_reply("MarlixSQL credentials required; send JSON with sql, username, and password"));
  const std::string header = encode_frame_length(static_cast<uint32_t>(padded.size()));
  ASSERT_EQ(::send(refused.fd(), header.data(), header.size(), MSG_NOSIGNAL),
            ssize_t(header.size()));
  EXPECT_EQ(refused.reply(), error_reply("request of " + std::to_string(padded.size()) +
                                         " bytes is larger than 1048576 before authentication; "
                                         "authenticate with a small request first"));
}

TEST_F(WireSessionTest, OversizedFirstRequestIsAnsweredThenClosed) {
  open_secured_engine();
  WireSessionLimits limits;
  limits.max_frame_before_auth = 100;
  const std::string request = boot("SELECT 1 AS x").dump() + std::string(100, ' ');
  const std::string answer = error_reply("request of " + std::to_string(request.size()) +
                                         " bytes is larger than 100 before authentication; "
                                         "authenticate with a small request first");
  {
    // The whole request sent: answered, its body read no further, closed.
    WireClient c(engine_, limits);
    const std::string frame = encode_frame_length(static_cast<uint32_t>(request.size())) + request;
    ASSERT_EQ(::send(c.fd(), frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    EXPECT_EQ(c.reply(), answer);
    EXPECT_FALSE(c.reply());
  }
  {
    // Only the length sent: answered at once; closed when the peer stops sending.
    WireClient c(engine_, limits);
    const std::string header = encode_frame_length(static_cast<uint32_t>(request.size()));
    ASSERT_EQ(::send(c.fd(), header.data(), header.size(), MSG_NOSIGNAL), ssize_t(header.size()));
    EXPECT_EQ(c.reply(), answer);
    ::shutdown(c.fd(), SHUT_WR);
    EXPECT_FALSE(c.reply());
  }
  // Authenticated first, the same request is served.
  WireClient c(engine_, limits);
  ASSERT_TRUE(c.exchange(boot("SELECT 1")));
  EXPECT_EQ(c.exchange(request), R"({"columns":["x"],"rows":[["1"]],"rows_affected":0})");
}

TEST_F(WireSessionTest, SilenceEndsOnlyUnauthenticatedConnections) {
  open_secured_engine();
  WireSessionLimits limits;
  limits.frame_wait_before_auth = 50ms;
  WireClient idle(engine_, limits);
  EXPECT_FALSE(idle.reply());  // closed without a request

  WireClient half(engine_, limits);
  const std::string partial = encode_frame_length(100) + "{";
  ASSERT_EQ(::send(half.fd(), partial.data(), partial.size(), MSG_NOSIGNAL),
            ssize_t(partial.size()));
  EXPECT_FALSE(half.reply());

  // A first request that must come in time gets a limit of seconds, far
  // above what a busy machine takes.
  WireSessionLimits patient;
  patient.frame_wait_before_auth = 2s;
  WireClient known(engine_, patient);
  ASSERT_TRUE(known.exchange(boot("SELECT 1")));
  std::this_thread::sleep_for(2500ms);  // past the limit
  EXPECT_EQ(known.exchange(boot("SELECT 2 AS x")),
            R"({"columns":["x"],"rows":[["2"]],"rows_affected":0})");
}

// A connection leaves the sign-in gate once a request of it authenticates,
// before it runs: neither the gate's time limit nor newcomers filling every
// place cut a long first request.
TEST_F(WireSessionTest, AnAuthenticatedFirstRequestOutlivesTheSignInGate) {
  open_secured_engine();
  {
    WireClient setup(engine_);
    std::string values;
    for (int i = 0; i < 150; ++i) values += (i ? ",(" : "(") + std::to_string(i) + ")";
    ASSERT_TRUE(setup.exchange(boot("CREATE TABLE n (v INT); INSERT INTO n VALUES " + values)));
  }
  // The wire token signs in at once; the run takes far longer than the
  // gate's limit below.
  const json slow = {{"sql", "SELECT COUNT(*) AS c FROM n a CROSS JOIN n b CROSS JOIN n c"},
                     {"token", "wtok"}};
  const std::string counted = R"({"columns":["c"],"rows":[["3375000"]],"rows_affected":0})";
  WireSessionLimits limits;
  limits.refusal_pause = 50ms;
  {
    SignInGate gate(4, 20ms);
    WireClient c(engine_, limits, &gate);
    EXPECT_EQ(c.exchange(slow), counted);
  }
  {
    // Two places, taken again and again by silent peers and by refused ones
    // waiting for their answer, the oldest of which would give way.
    SignInGate gate(2, std::chrono::hours(1));
    WireClient c(engine_, limits, &gate);
    ASSERT_TRUE(write_frame(c.fd(), slow.dump()));
    std::atomic<bool> answered{false};
    std::thread flood([&] {
      const std::string refused = as_login("SELECT 1", "nobody", "wrong").dump();
      while (!answered) {
        WireClient idle(engine_, limits, &gate);
        WireClient a(engine_, limits, &gate);
        WireClient b(engine_, limits, &gate);
        (void)write_frame(a.fd(), refused);
        (void)write_frame(b.fd(), refused);
        (void)a.reply();
        (void)b.reply();
      }
    });
    EXPECT_EQ(c.reply(), counted);
    answered = true;
    flood.join();
  }
}

TEST_F(WireSessionTest, AuditLinesFollowTheCurrentDatabase) {
  open_secured_engine();
  WireClient c(engine_);
  ASSERT_TRUE(c.exchange(boot("CREATE DATABASE Other")));
  ASSERT_TRUE(c.exchange(boot("  SELECT 1  ")));
  ASSERT_TRUE(c.exchange(as_login("SELECT 1", "boot", "nope")));
  ASSERT_TRUE(c.exchange(boot("SELECT * FROM missing")));
  ASSERT_TRUE(c.exchange(boot("USE other")));
  ASSERT_TRUE(c.exchange(boot("CREATE LOGIN pw1 WITH PASSWORD = 'Secret#Word99'")));

  std::string main_log = audit_log("main");
  EXPECT_NE(main_log.find("\twire_query_ok\tCREATE DATABASE Other\n"), std::string::npos);
  EXPECT_NE(main_log.find("\twire_query_ok\tSELECT 1\n"), std::string::npos);
  EXPECT_NE(main_log.find("\twire_auth_failed\tinvalid MarlixSQL username or password\n"),
            std::string::npos);
  EXPECT_NE(main_log.find("\twire_query_error\tSELECT * FROM missing | "), std::string::npos);
  EXPECT_EQ(main_log.find("USE other"), std::string::npos);
  std::string other_log = audit_log("Other");
  EXPECT_NE(other_log.find("\twire_query_ok\tUSE other\n"), std::string::npos);
  EXPECT_NE(other_log.find("wire_query_ok\tCREATE LOGIN pw1"), std::string::npos);
  EXPECT_EQ(other_log.find("Secret#Word99"), std::string::npos);
}

// A login statement whose password is more than one literal is refused:
// nothing is stored (neither the first literal nor the whole), the old
// password still signs in, and no piece of the text reaches the audit log.
TEST_F(WireSessionTest, PasswordExpressionsAreRefusedAndNeverLogged) {
  open_secured_engine();
  WireClient c(engine_);
  const std::string one = R"({"columns":["x"],"rows":[["1"]],"rows_affected":0})";
  const std::string refused = error_reply("invalid MarlixSQL username or password");
  struct Case {
    std::string sql;
    std::string error;
  } cases[] = {
      {"CREATE LOGIN k2 WITH PASSWORD = 'Secret#12345' + 'zzzzzzzzzzzz'",
       "parse error at 1:48: the password must be one string literal, not an expression; got Plus "
       "after it"},
      {"ALTER LOGIN dev WITH PASSWORD = 'Secret#12345' + 'zzzzzzzzzzzz'",
       "parse error at 1:48: the password must be one string literal, not an expression; got Plus "
       "after it"},
      {"ALTER LOGIN dev WITH PASSWORD = 'Secret#12345' 'zzzzzzzzzzzz'",
       "parse error at 1:48: the password must be one string literal, not an expression; got "
       "StrLit after it"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.exchange(boot(k.sql)), error_reply(k.error)) << k.sql;
  for (const char* password : {"Secret#12345", "Secret#12345zzzzzzzzzzzz"}) {
    EXPECT_EQ(c.exchange(as_login("SELECT 1 AS x", "k2", password)), refused) << password;
    EXPECT_EQ(c.exchange(as_login("SELECT 1 AS x", "dev", password)), refused) << password;
  }
  EXPECT_EQ(c.exchange(as_login("SELECT 1 AS x", "dev", kPass)), one);
  const std::string log = audit_log("main");
  EXPECT_NE(log.find("wire_query_error\tCREATE LOGIN k2 WITH PASSWORD = '***'"), std::string::npos)
      << log;
  for (const char* piece : {"Secret", "12345", "zzz"})
    EXPECT_EQ(log.find(piece), std::string::npos) << piece << "\n" << log;
}

// A body that is not UTF-8 is no JSON, whatever it looks like: a raw SQL
// request, answered on the same connection. An open server answers a lex
// error at its first broken byte and audits the text (quoted texts masked,
// bytes escaped); a secured one refuses it as any raw request.
TEST_F(WireSessionTest, BodiesThatAreNotUtf8AreAnsweredAsRawSql) {
  struct Case {
    const char* name;
    std::string body;
    std::string open_error;
    std::string audit_detail;  // on the open server
  };
  const Case cases[] = {
      {"raw SQL", "SELECT 'a\xff' AS x",
       "lex error at 1:10: the text is not valid UTF-8 (byte 0xFF)",
       "SELECT '***' AS x | lex error at 1:10: the text is not valid UTF-8 (byte 0xFF)"},
      {"the same bytes in JSON", "{\"sql\":\"SELECT 'a\xff' AS x\"}",
       "lex error at 1:18: the text is not valid UTF-8 (byte 0xFF)",
       // Not SQL the lexer can read: everything from the first quote on goes.
       "{*** | lex error at 1:18: the text is not valid UTF-8 (byte 0xFF)"},
      {"a broken sequence on a later line", "SELECT 1;\nSELECT \xc3(",
       "lex error at 2:8: the text is not valid UTF-8 (byte 0xC3)",
       "SELECT 1;\\nSELECT \\xC3( | lex error at 2:8: the text is not valid UTF-8 (byte 0xC3)"},
      {"an encoded surrogate", "SELECT \xed\xa0\x80",
       "lex error at 1:8: the text is not valid "
       "UTF-8 (byte 0xED)",
       "SELECT \\xED\\xA0\\x80 | lex error at 1:8: the text is not valid "
       "UTF-8 (byte 0xED)"},
  };
  open_engine();
  {
    WireClient c(engine_);
    for (const Case& k : cases) {
      EXPECT_EQ(c.exchange(k.body), error_reply(k.open_error)) << k.name;
      EXPECT_NE(audit_log("main").find("\twire_query_error\t" + k.audit_detail + "\n"),
                std::string::npos)
          << k.name << "\n"
          << audit_log("main");
    }
    // The connection goes on.
    EXPECT_EQ(c.exchange(std::string("SELECT 1 AS x")),
              R"({"columns":["x"],"rows":[["1"]],"rows_affected":0})");
  }
  engine_.reset();
  open_secured_engine();
  WireClient c(engine_);
  for (const Case& k : cases)
    EXPECT_EQ(
        c.exchange(k.body),
        error_reply("MarlixSQL credentials required; send JSON with sql, username, and password"))
        << k.name;
}

TEST_F(WireSessionTest, DroppedCurrentDatabaseFailsLaterRequests) {
  open_secured_engine();
  WireClient a(engine_);
  ASSERT_TRUE(a.exchange(boot("CREATE DATABASE gone")));
  ASSERT_EQ(a.exchange(boot("USE gone")),
            R"({"columns":["database"],"rows":[["gone"]],"rows_affected":0})");
  // A batch that fails part-way promises nothing about what ran before.
  EXPECT_EQ(a.exchange(boot("SELECT 1; USE nowhere")),
            error_reply("database 'nowhere' does not exist"));
  {
    WireClient b(engine_);
    ASSERT_EQ(b.exchange(boot("DROP DATABASE gone")),
              R"({"columns":[],"rows":[],"rows_affected":1})");
  }
  // Refused on arrival: nothing of the request ran, and the reply says so.
  for (const char* sql : {"SELECT 1", "USE main", ".use main", ".health"})
    EXPECT_EQ(a.exchange(boot(sql)),
              R"({"error":"database 'gone' does not exist","nothing_ran":true})")
        << sql;
  EXPECT_EQ(a.exchange(boot("ALTER DATABASE main ROLE db_owner FOR LOGIN dev")),
            R"({"columns":[],"rows":[],"rows_affected":1})");
  EXPECT_FALSE(std::filesystem::exists(root_ / "gone"));  // nothing audited there
  WireClient fresh(engine_);
  EXPECT_EQ(fresh.exchange(boot("SELECT COUNT(*) AS n FROM t")),
            R"({"columns":["n"],"rows":[["0"]],"rows_affected":0})");
}

TEST_F(WireSessionTest, ConcurrentConnectionsKeepTheirOwnDatabase) {
  open_secured_engine();
  {
    WireClient c(engine_);
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(c.exchange(boot("CREATE DATABASE db" + std::to_string(i))));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, i] {
      WireClient c(engine_);
      const std::string db = "db" + std::to_string(i);
      if (c.exchange(boot("USE " + db)) !=
          json{{"columns", {"database"}}, {"rows", {{db}}}, {"rows_affected", 0}}.dump())
        ++wrong;
      for (int k = 0; k < 15; ++k) {
        auto r = c.exchange(boot("SELECT DB_NAME() AS d"));
        if (!r || json::parse(*r)["rows"][0][0] != db) ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace marlix::server
