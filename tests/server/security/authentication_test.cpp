// Authentication and login management: lockout and expiry against an
// injected clock, the bootstrap fallback, wire admission by password or
// token, the login operations with their refusals, history and events.
#include "server/security/authentication.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/base/rfc3339.h"
#include "server/security/password.h"
#include "server/test_util.h"

namespace marlix::server {
namespace {

// The admission of a request's members as the wire reads them: a member that
// is missing or not a string is empty.
WireAdmission admit(LoginAuthority& auth, const nlohmann::json& request) {
  // The is_object guard turns a request that is not an object, such as the JSON array in the wire
  // cases, into three empty strings rather than reading members from it.
  auto member = [&](const char* key) {
    if (!request.is_object()) return std::string();
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return auth.wire_admission(member("username"), member("password"), member("token"));
}

using std::chrono::seconds;
using testing::TempDir;
using Action = sql::AlterLoginAction;

// A password that create_login accepts; it is the right password for every login the tests create.
constexpr const char* kPass = "Correct#Horse1";

// Every authority a test builds shares one temporary data directory, one registry and a clock that
// reads now_, so a test moves time by advancing now_ and inspects records straight from the
// registry.
class AuthFixture : public ::testing::Test {
 protected:
  // The clock starts at the fixed epoch second 1'800'000'000, so lock ends such as 1'800'000'900
  // and the timestamps compared later are fixed values.
  AuthFixture() : now_(std::chrono::system_clock::time_point(seconds(1'800'000'000))) {}

  // Each call builds a fresh LoginAuthority over the same directory and registry; with both
  // optionals empty, no users.json and an empty registry, the result is in the open state the
  // first test checks.
  LoginAuthority authority(std::optional<TdsCredentials> tds = std::nullopt,
                           std::optional<std::string> wire_token = std::nullopt) {
    return LoginAuthority(dir_.path(), logins_, std::move(tds), std::move(wire_token),
                          [this] { return now_; });
  }
  // Looks the record up by login_key, so a login created as "Bob" is found by record("bob"); at()
  // throws if the login is absent.
  LoginRecord record(const std::string& name) {
    auto map = logins_.read();
    return (*map)->at(login_key(name));
  }
  // Changes a record in place under the registry's write lock without going through the authority,
  // so no users.json save and no audit line follow.
  void edit(const std::string& name, const std::function<void(LoginRecord&)>& f) {
    auto map = logins_.write();
    f((*map)->at(login_key(name)));
  }
  // The authority writes its event lines to security-audit.log in the data directory.
  std::string security_log() { return testing::read_file(dir_.file("security-audit.log")); }

  TempDir dir_;
  // The string given here is the error the registry's operations return once a holder of its write
  // lock has left by an exception.
  LoginRegistry logins_{"login registry lock poisoned"};
  std::chrono::system_clock::time_point now_;
};

TEST_F(AuthFixture, OpenStateNeedsNoCredentialsAnywhere) {
  auto open = authority();
  EXPECT_TRUE(open.auth_is_disabled());
  EXPECT_TRUE(open.authenticate_user("anyone", "anything"));
  // With nothing configured, even a request with no members is admitted as kOpen.
  EXPECT_EQ(admit(open, nlohmann::json::object()), WireAdmission::kOpen);
  EXPECT_TRUE(open.check_open_bind("127.0.0.1").ok());
  EXPECT_TRUE(open.check_open_bind("::1").ok());
  // The loopback check accepts the host name in any letter case.
  EXPECT_TRUE(open.check_open_bind("LocalHost").ok());
  auto st = open.check_open_bind("0.0.0.0");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("loopback"), std::string::npos);

  // A connection: both ends must be loopback, whichever is not is named.
  struct Peer {
    const char* local;
    const char* peer;
    const char* refused;  // the address named, or null when let in
  };
  // Each row gives the local end, the peer end and the address the refusal must quote; a peer that
  // is not an address, such as "unknown", counts as not loopback and is quoted as given.
  for (const Peer& c :
       {Peer{"127.0.0.1", "127.0.0.1", nullptr}, Peer{"::1", "::1", nullptr},
        Peer{"localhost", "local", nullptr}, Peer{"192.0.2.2", "192.0.2.2", "192.0.2.2"},
        Peer{"192.0.2.2", "127.0.0.1", "192.0.2.2"},
        Peer{"127.0.0.1", "198.51.100.7", "198.51.100.7"},
        Peer{"127.0.0.1", "unknown", "unknown"}}) {
    auto got = open.check_open_connection(c.local, c.peer);
    EXPECT_EQ(got.ok(), c.refused == nullptr) << c.local << " " << c.peer;
    if (!got.ok()) {
      EXPECT_EQ(got.error(),
                "authentication is not configured; without credentials the server serves only a "
                "loopback address, not '" +
                    std::string(c.refused) + "'");
    }
  }
  // With a wire token configured, the open-connection check passes for any address.
  EXPECT_TRUE(authority(std::nullopt, "tok").check_open_connection("0.0.0.0", "192.0.2.9").ok());

  EXPECT_FALSE(authority(std::nullopt, "tok").auth_is_disabled());  // a wire token turns it on
  EXPECT_TRUE(authority(std::nullopt, "tok").check_open_bind("0.0.0.0").ok());
  EXPECT_FALSE(authority(TdsCredentials{"boot", "pw"}).auth_is_disabled());
  // Even an empty array ends the open state; the file's presence is enough.
  testing::write_file(dir_.file("users.json"), "[]");
  EXPECT_FALSE(authority().auth_is_disabled());
  // Removing the file makes the next plain authority open again.
  std::filesystem::remove(dir_.file("users.json"));
  // create_login goes through an authority with a token, since the open one has no credentials; it
  // writes users.json and also puts bob into the shared registry.
  ASSERT_TRUE(authority(std::nullopt, "tok").create_login("bob", kPass, false).ok());
  // With the file gone bob is still in the registry, and that alone keeps authentication on for a
  // plain authority.
  std::filesystem::remove(dir_.file("users.json"));
  EXPECT_FALSE(authority().auth_is_disabled());
  // Once authentication is on, a name that matches no login is refused.
  EXPECT_FALSE(authority().authenticate_user("anyone", "anything"));
}

// Counts 1 to 4 set no lock; the fifth failure sets locked_until_epoch to the clock plus 900, that
// is 1'800'000'900.
TEST_F(AuthFixture, FifthFailureLocksForNineHundredSeconds) {
  auto auth = authority(std::nullopt, "tok");
  // Created as "Bob" but checked as "bob" and "BOB": names match whatever their letter case.
  ASSERT_TRUE(auth.create_login("Bob", kPass, false).ok());
  for (uint32_t i = 1; i <= 4; ++i) {
    EXPECT_FALSE(auth.authenticate_user("bob", "wrong"));
    EXPECT_EQ(record("bob").failed_login_count, i);
    EXPECT_FALSE(record("bob").locked_until_epoch);
  }
  EXPECT_FALSE(auth.authenticate_user("BOB", "wrong"));
  EXPECT_EQ(record("bob").failed_login_count, 5u);
  EXPECT_EQ(record("bob").locked_until_epoch, 1'800'000'000u + 900);
  // At 1'800'000'899 the lock still holds, and a check refused by the lock leaves the count at 5.
  now_ += seconds(899);
  EXPECT_FALSE(
      auth.authenticate_user("bob", kPass));  // locked: right password fails, nothing counted
  EXPECT_EQ(record("bob").failed_login_count, 5u);
  // At exactly 1'800'000'900 the lock no longer holds, but the count was never reset, so a sixth
  // failure locks again at once: 1'800'000'900 + 900.
  now_ += seconds(1);
  EXPECT_FALSE(
      auth.authenticate_user("bob", "wrong"));  // past the lock a wrong one locks again at once
  EXPECT_EQ(record("bob").failed_login_count, 6u);
  EXPECT_EQ(record("bob").locked_until_epoch, 1'800'000'900u + 900);
  // At 1'800'001'800 the second lock has run out; the right password then resets both count and
  // lock.
  now_ += seconds(900);
  EXPECT_TRUE(auth.authenticate_user("bob", kPass));
  EXPECT_EQ(record("bob").failed_login_count, 0u);
  EXPECT_FALSE(record("bob").locked_until_epoch);
  // The file follows every counted check.
  EXPECT_NE(testing::read_file(dir_.file("users.json")).find("\"failed_login_count\": 0"),
            std::string::npos);

  // Five failures lock bob again; Unlock clears the lock, so the right password passes without
  // moving the clock.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(auth.authenticate_user("bob", "wrong"));
  ASSERT_TRUE(auth.alter_login("bob", Action{Action::Unlock{}}).ok());
  EXPECT_TRUE(auth.authenticate_user("bob", kPass));
}

// users.json follows every change of a record, and only a change: the right
// password on a record with no count and no lock writes nothing (the JSON
// session signs in on every request).
TEST_F(AuthFixture, SuccessfulCheckRewritesUsersJsonOnlyWhenItResetsSomething) {
  // Each case changes bob's record directly, overwrites users.json with a marker, then signs in;
  // if the marker is gone, the check saved the file.
  auto auth = authority(std::nullopt, "tok");
  ASSERT_TRUE(auth.create_login("bob", kPass, false).ok());
  const std::string users = dir_.file("users.json");
  struct Case {
    const char* what;
    std::function<void(LoginRecord&)> before;
    const char* password;
    bool admitted;
    bool rewritten;
  } cases[] = {
      {"nothing to reset", [](LoginRecord&) {}, kPass, true, false},
      {"a wrong password counts", [](LoginRecord&) {}, "wrong", false, true},
      {"the count is reset", [](LoginRecord& r) { r.failed_login_count = 3; }, kPass, true, true},
      {"a lock that ran out is cleared",
       [](LoginRecord& r) {
         // A lock whose end lies before the fixture clock has run out; clearing it on a successful
         // sign-in counts as a change and is saved.
         r.failed_login_count = 0;
         r.locked_until_epoch = 1'700'000'000u;
       },
       kPass, true, true},
      {"again nothing to reset", [](LoginRecord&) {}, kPass, true, false},
  };
  for (const auto& c : cases) {
    // The edit comes before the marker is written; edit never saves, so only authenticate_user can
    // replace the marker.
    edit("bob", c.before);
    testing::write_file(users, "sentinel");
    EXPECT_EQ(auth.authenticate_user("bob", c.password), c.admitted) << c.what;
    const std::string file = testing::read_file(users);
    EXPECT_EQ(file != "sentinel", c.rewritten) << c.what;
    if (c.rewritten) {
      // The second case fails once from a count of 0, so its saved file holds 1; every admitted
      // case that saves has reset the count to 0.
      EXPECT_NE(file.find(c.admitted ? "\"failed_login_count\": 0" : "\"failed_login_count\": 1"),
                std::string::npos)
          << c.what;
    }
  }
  // The run-out lock cleared in the fourth case stays cleared through the last case.
  EXPECT_FALSE(record("bob").locked_until_epoch);
}

TEST_F(AuthFixture, DisabledAndExpiredLoginsFailWithoutCounting) {
  auto auth = authority(std::nullopt, "tok");
  ASSERT_TRUE(auth.create_login("bob", kPass, false).ok());
  // The expiry stored at creation is password_expiry_from applied to created_at.
  EXPECT_EQ(record("bob").password_expires_at, password_expiry_from(record("bob").created_at));
  // One second short of 90 days the password still works; the next second reaches the expiry and
  // the right password is refused.
  now_ += seconds(90 * 86400 - 1);
  EXPECT_TRUE(auth.authenticate_user("bob", kPass));
  now_ += seconds(1);
  EXPECT_FALSE(auth.authenticate_user("bob", kPass));
  // An expired login refuses a wrong password too without counting it, so the count stays 0.
  EXPECT_FALSE(auth.authenticate_user("bob", "wrong"));
  EXPECT_EQ(record("bob").failed_login_count, 0u);
  // Changing the password sets a new expiry, so the new password works at this later clock.
  ASSERT_TRUE(auth.alter_login("bob", Action{Action::Password{"Brand#New#Pass1"}}).ok());
  EXPECT_TRUE(auth.authenticate_user("bob", "Brand#New#Pass1"));
  // An expiry that does not parse as a time does not block the sign-in.
  edit("bob", [](LoginRecord& r) { r.password_expires_at = "not a time"; });
  EXPECT_TRUE(auth.authenticate_user("bob", "Brand#New#Pass1"));

  // A disabled login refuses right and wrong passwords alike and counts neither; enabling it
  // restores the sign-in.
  ASSERT_TRUE(auth.alter_login("bob", Action{Action::Disable{}}).ok());
  EXPECT_FALSE(auth.authenticate_user("bob", "Brand#New#Pass1"));
  EXPECT_FALSE(auth.authenticate_user("bob", "wrong"));
  EXPECT_EQ(record("bob").failed_login_count, 0u);
  ASSERT_TRUE(auth.alter_login("bob", Action{Action::Enable{}}).ok());
  EXPECT_TRUE(auth.authenticate_user("bob", "Brand#New#Pass1"));
}

// The bootstrap name matches in any letter case, but a wrong password or a shortened name is
// refused.
TEST_F(AuthFixture, BootstrapCredentialsServeOnlyWhenTheRegistryLacksTheName) {
  auto auth = authority(TdsCredentials{"Boot", "plain-boot-pw"});
  EXPECT_TRUE(auth.authenticate_user("bOOT", "plain-boot-pw"));
  EXPECT_FALSE(auth.authenticate_user("boot", "other"));
  EXPECT_FALSE(auth.authenticate_user("boo", "plain-boot-pw"));
  // Once a registry login of that name exists, only its own password works and the bootstrap
  // password is refused.
  ASSERT_TRUE(auth.create_login("boot", kPass, false).ok());
  EXPECT_FALSE(auth.authenticate_user("boot", "plain-boot-pw"));
  EXPECT_TRUE(auth.authenticate_user("boot", kPass));
  // Dropping that login, named in another letter case, brings the bootstrap credentials back.
  ASSERT_TRUE(auth.drop_login("BOOT", false).ok());
  EXPECT_TRUE(auth.authenticate_user("BOOT", "plain-boot-pw"));
}

// Sign-in finds a login by its lower-cased name and gives its stored name;
// the session that signed in goes on only while a new sign-in of that login
// would be let in.
TEST_F(AuthFixture, SignInGivesTheStoredNameAndSessionsFollowTheLogin) {
  auto auth = authority(TdsCredentials{"Boot", "plain-boot-pw"});
  // Capital E with acute; the first case types it lower-cased with the rest in upper case.
  ASSERT_TRUE(auth.create_login("\u00C9mile", kPass, false).ok());
  ASSERT_TRUE(auth.create_login("kate", kPass, false).ok());
  struct Case {
    std::string typed;
    std::string password;
    std::optional<std::string> login;
  };
  // Each case gives the name as typed, the password, and the stored name sign_in must return, or
  // nullopt for a refusal.
  const std::vector<Case> cases = {
      {"\u00E9MILE", kPass, "\u00C9mile"},
      {"\u212Aate", kPass, "kate"},  // KELVIN SIGN
      {"KATE", kPass, "kate"},
      {"kate", "wrong", std::nullopt},
      {"bOOT", "plain-boot-pw", "Boot"},  // the bootstrap credentials' own name
  };
  for (const Case& c : cases) {
    auto who = auth.sign_in(c.typed, c.password);
    // The result carries the login's stored spelling, not the spelling typed.
    EXPECT_EQ(who ? std::optional<std::string>(who->login) : std::nullopt, c.login) << c.typed;
    if (who) {
      EXPECT_TRUE(auth.check_signed_in(*who).ok()) << c.typed;
    }
  }
  std::string as;
  // wire_admission's optional last argument receives the stored name of a login admitted by
  // password.
  EXPECT_EQ(auth.wire_admission("\u212AATE", kPass, "", &as), WireAdmission::kLogin);
  EXPECT_EQ(as, "kate");

  // These two sessions are kept and rechecked against later changes to their logins.
  auto kate = *auth.sign_in("kate", kPass);
  auto boot = *auth.sign_in("boot", "plain-boot-pw");
  // check_signed_in reads the current record: disabling the login ends the session, and enabling
  // it lets the session go on.
  ASSERT_TRUE(auth.alter_login("kate", Action{Action::Disable{}}).ok());
  EXPECT_EQ(auth.check_signed_in(kate).error(), "login 'kate' is disabled");
  ASSERT_TRUE(auth.alter_login("kate", Action{Action::Enable{}}).ok());
  // Five failures lock kate, and her earlier session is then refused as locked.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(auth.authenticate_user("kate", "wrong"));
  EXPECT_EQ(auth.check_signed_in(kate).error(), "login 'kate' is locked");
  // Once the clock reaches the lock's end the session passes again, even though the failure count
  // is still 5.
  now_ += seconds(kLockSeconds);  // the lock runs out
  EXPECT_TRUE(auth.check_signed_in(kate).ok());
  ASSERT_TRUE(auth.drop_login("kate", false).ok());
  EXPECT_EQ(auth.check_signed_in(kate).error(), "login 'kate' no longer exists");
  // The clock moves a second before kate is created again; the old session is still refused, so a
  // session does not carry over to a new login of the same name.
  now_ += seconds(1);
  ASSERT_TRUE(auth.create_login("kate", kPass, false).ok());
  EXPECT_EQ(auth.check_signed_in(kate).error(), "login 'kate' no longer exists");

  // The bootstrap credentials serve while no login of their name exists.
  EXPECT_TRUE(auth.check_signed_in(boot).ok());
  // A registry login of the bootstrap name ends the bootstrap session; the error quotes the
  // bootstrap's own spelling.
  ASSERT_TRUE(auth.create_login("boot", kPass, false).ok());
  EXPECT_EQ(auth.check_signed_in(boot).error(), "login 'Boot' no longer exists");

  // Without any credentials every name signs in as given, until the first
  // login appears.
  LoginRegistry empty{"login registry lock poisoned"};
  TempDir other;
  // Built without a clock function over an empty registry and a fresh directory, so this authority
  // is in the open state.
  LoginAuthority open(other.path(), empty, std::nullopt, std::nullopt);
  auto anyone = open.sign_in("Anyone", "");
  ASSERT_TRUE(anyone);
  EXPECT_EQ(anyone->login, "Anyone");
  EXPECT_TRUE(open.check_signed_in(*anyone).ok());
  // The first login ends the open state, and with it the session that signed in without
  // credentials.
  ASSERT_TRUE(open.create_login("first", kPass, false).ok());
  EXPECT_EQ(open.check_signed_in(*anyone).error(), "login 'Anyone' no longer exists");
}

TEST_F(AuthFixture, WireAdmissionByPasswordOrToken) {
  // The wire token is "wire-secret", and bob has a password as well.
  auto auth = authority(std::nullopt, "wire-secret");
  ASSERT_TRUE(auth.create_login("bob", kPass, false).ok());
  using J = nlohmann::json;
  struct Case {
    J request;
    WireAdmission want;
  } cases[] = {
      {J{{"username", "bob"}, {"password", kPass}}, WireAdmission::kLogin},
      {J{{"username", "bob"}, {"password", kPass}, {"token", "nope"}}, WireAdmission::kLogin},
      {J{{"username", "bob"}, {"password", kPass}, {"token", "wire-secret"}},
       WireAdmission::kLogin},
      {J{{"username", "bob"}, {"token", "wire-secret"}}, WireAdmission::kToken},
      {J{{"username", "sa"}, {"token", "wire-secret"}}, WireAdmission::kToken},
      {J{{"token", "wire-secret"}}, WireAdmission::kToken},
      {J{{"token", "wire-secreT"}}, WireAdmission::kRefused},
      {J{{"token", 5}}, WireAdmission::kRefused},
      {J{{"username", "bob"}, {"password", 12}}, WireAdmission::kRefused},
      {J::array(), WireAdmission::kRefused},
  };
  // The right password admits as kLogin whatever the token; the exact token admits as kToken
  // whatever the user name; a token differing in letter case, or a member that is not a string, is
  // refused.
  for (const auto& c : cases) EXPECT_EQ(admit(auth, c.request), c.want) << c.request.dump();
  // Two refusals above counted against bob; the token-admitted ones did not.
  EXPECT_EQ(record("bob").failed_login_count, 1u);
  // With the valid token present, a wrong password for bob is admitted by the token, and none of
  // these ten count against him.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(admit(auth, J{{"username", "bob"}, {"password", "x"}, {"token", "wire-secret"}}),
              WireAdmission::kToken);
  EXPECT_EQ(record("bob").failed_login_count, 1u);
  // Bob is not locked, so his right password is still admitted.
  EXPECT_NE(admit(auth, J{{"username", "bob"}, {"password", kPass}}), WireAdmission::kRefused);
  // This authority has only bootstrap credentials and no token; a request with a user name but
  // neither password nor token is refused.
  auto other = authority(TdsCredentials{"x", "y"});
  EXPECT_EQ(admit(other, J{{"username", "bob"}}), WireAdmission::kRefused);
}

TEST_F(AuthFixture, CreateAndDropLogin) {
  auto auth = authority(std::nullopt, "t");
  struct Case {
    std::string name, password;
    std::string error;
  } refusals[] = {
      {" ", kPass, "invalid login name ' '"},
      {"a\\b", kPass, "invalid login name 'a\\b'"},
      {std::string(129, 'n'), kPass, "invalid login name '" + std::string(100, 'n') + "...'"},
      {"bob", "short#A1", "password must be at least 12 characters"},
      {"bob", "NOLOWERCASE#1", "password must contain a lowercase letter"},
      // A listing could not tell these from "Bob".
      {" Bob", kPass,
       "invalid login name ' Bob': a login name cannot begin or end with white space"},
      {"Bob\u2003", kPass,
       "invalid login name 'Bob\u2003': a login name cannot begin or end with white space"},
  };
  // Each refusal is checked by its exact message; the 129-character name is quoted as its first
  // 100 characters followed by "...".
  for (const auto& c : refusals) {
    auto st = auth.create_login(c.name, c.password, false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
  }
  ASSERT_TRUE(auth.create_login("Bob", kPass, false).ok());
  LoginRecord r = record("bob");
  EXPECT_EQ(r.username, "Bob");
  // A new login gets the developer role; created_at is the fixture clock in RFC 3339 form and the
  // expiry lies 90 days after it.
  EXPECT_EQ(r.role, "developer");
  EXPECT_EQ(r.created_at, "2027-01-15T08:00:00+00:00");
  EXPECT_EQ(r.password_expires_at, "2027-04-15T08:00:00+00:00");
  // The stored hash carries a version prefix, and password_matches checks the plain password
  // against it.
  EXPECT_TRUE(r.password_hash.starts_with("marlixhash:v2:"));
  EXPECT_TRUE(password_matches(r.password_hash, kPass));

  // The duplicate check ignores letter case, and the message quotes the name as typed.
  auto dup = auth.create_login("BOB", kPass, false);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "login 'BOB' already exists");
  std::string file = testing::read_file(dir_.file("users.json"));
  std::string log = security_log();
  // With the last argument true the duplicate succeeds, yet neither users.json nor the audit log
  // changes.
  EXPECT_TRUE(auth.create_login("BOB", kPass, true).ok());
  EXPECT_EQ(testing::read_file(dir_.file("users.json")), file);  // nothing written
  EXPECT_EQ(security_log(), log);
  // The creation event holds the stored name, and the password appears nowhere in the log.
  EXPECT_NE(log.find("\tlogin_created\tBob\n"), std::string::npos);
  EXPECT_EQ(log.find(kPass), std::string::npos);

  // The sa login is refused in any letter case, even with the last argument true.
  for (const char* sa : {"sa", "SA", "sA"})
    EXPECT_EQ(auth.drop_login(sa, true).error(), "the sa login cannot be dropped");
  // Dropping a missing login fails unless the last argument is true.
  EXPECT_EQ(auth.drop_login("ghost", false).error(), "login 'ghost' does not exist");
  std::filesystem::remove(dir_.file("users.json"));
  // With the last argument true the drop of a missing login still writes users.json, recreating it
  // here, and logs the event.
  EXPECT_TRUE(auth.drop_login("ghost", true).ok());  // still saves and records
  EXPECT_TRUE(std::filesystem::exists(dir_.file("users.json")));
  EXPECT_NE(security_log().find("\tlogin_dropped\tghost\n"), std::string::npos);
  ASSERT_TRUE(auth.drop_login("bob", false).ok());
  // Only bob was created in this test, so dropping him leaves no rows.
  EXPECT_TRUE(auth.login_rows().empty());
}

TEST_F(AuthFixture, AlterLoginActions) {
  auto auth = authority(std::nullopt, "t");
  ASSERT_TRUE(auth.create_login("bob", kPass, false).ok());
  ASSERT_TRUE(auth.create_login("sa", kPass, false).ok());
  // An empty error means the action must succeed and append one audit line with the given event;
  // otherwise it must fail with exactly that error.
  struct Case {
    std::string name;
    Action action;
    std::string error;  // empty: applied
    std::string event;
  } cases[] = {
      {"bob", Action{Action::Role{"  Read-Only "}}, "", "login_role_changed"},
      {"bob", Action{Action::Role{"Admin"}},
       "unsupported login role 'Admin'; expected security_admin, developer, or read_only", ""},
      {"ghost", Action{Action::Enable{}}, "login 'ghost' does not exist", ""},
      {"SA", Action{Action::Disable{}}, "the sa login cannot be disabled", ""},
      {"bob", Action{Action::Disable{}}, "", "login_disabled"},
      {"bob", Action{Action::Enable{}}, "", "login_enabled"},
      {"bob", Action{Action::Unlock{}}, "", "login_unlocked"},
      {"bob", Action{Action::Password{"weak"}}, "password must be at least 12 characters", ""},
      {"bob", Action{Action::Password{kPass}}, "password was used recently", ""},
      {"BOB", Action{Action::Password{"Second#Pass12"}}, "", "login_password_changed"},
  };
  // For each case the log and bob's record are taken first, so that a failure can be shown to
  // change neither.
  for (const auto& c : cases) {
    std::string before = security_log();
    LoginRecord old = record("bob");
    auto st = auth.alter_login(c.name, c.action);
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error();
      std::string added = security_log().substr(before.size());
      // Whatever precedes the first tab is skipped; the rest must be the event and the name
      // exactly as passed, such as "BOB" in the last case.
      EXPECT_EQ(added.substr(added.find('\t')), "\t" + c.event + "\t" + c.name + "\n");
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.error);
      EXPECT_EQ(record("bob"), old);
      EXPECT_EQ(security_log(), before);
    }
  }
  LoginRecord r = record("bob");
  // The role passed as "  Read-Only " was trimmed, lower-cased and had its hyphen turned into an
  // underscore.
  EXPECT_EQ(r.role, "read_only");
  EXPECT_FALSE(r.disabled);
  // Only the successful password change added to the history: it holds the replaced first
  // password, since the refused attempts added nothing.
  ASSERT_EQ(r.password_history.size(), 1u);
  EXPECT_TRUE(password_matches(r.password_history[0], kPass));
  // The new password is not written to the log either.
  EXPECT_EQ(security_log().find("Second#Pass12"), std::string::npos);
}

TEST_F(AuthFixture, PasswordHistoryKeepsFiveAndChangeResetsLock) {
  auto auth = authority(std::nullopt, "t");
  ASSERT_TRUE(auth.create_login("bob", "Password#000", false).ok());
  // Each round sets password i, then tries every password from max(0, i - 5) to i, the current one
  // and up to five before it, and each must be refused as recently used; in round 6 these are 1 to
  // 6.
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(
        auth.alter_login("bob", Action{Action::Password{"Password#00" + std::to_string(i)}}).ok())
        << i;
    for (int j = std::max(0, i - 5); j <= i; ++j)
      EXPECT_EQ(auth.alter_login("bob", Action{Action::Password{"Password#00" + std::to_string(j)}})
                    .error(),
                "password was used recently")
          << i << " " << j;
  }
  // After six changes the history holds passwords 1 to 5 and the current one is 6, so password 0
  // has dropped out.
  EXPECT_EQ(record("bob").password_history.size(), 5u);
  // Password#000 is now six changes old: usable again.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(auth.authenticate_user("bob", "wrong"));
  ASSERT_TRUE(record("bob").locked_until_epoch);
  // A password change clears a lock and the failure count at once.
  ASSERT_TRUE(auth.alter_login("bob", Action{Action::Password{"Password#000"}}).ok());
  EXPECT_EQ(record("bob").failed_login_count, 0u);
  EXPECT_TRUE(auth.authenticate_user("bob", "Password#000"));
  // Older stored forms in the history still block their reuse.
  edit("bob", [](LoginRecord& r) { r.password_history = {"Plain#Text#123"}; });
  EXPECT_EQ(auth.alter_login("bob", Action{Action::Password{"Plain#Text#123"}}).error(),
            "password was used recently");
}

TEST_F(AuthFixture, LoginRowsNeverShowPasswords) {
  auto auth = authority(std::nullopt, "t");
  ASSERT_TRUE(auth.create_login("zed", kPass, false).ok());
  ASSERT_TRUE(auth.create_login("Amy", kPass, false).ok());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(auth.authenticate_user("zed", "wrong"));
  ASSERT_TRUE(auth.alter_login("amy", Action{Action::Disable{}}).ok());
  // Each row holds the name, role, disabled flag as YES or NO, three timestamps that all equal the
  // fixture clock, the expiry, the failure count, and the lock end as decimal epoch seconds or
  // empty.
  auto rows = auth.login_rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string t = "2027-01-15T08:00:00+00:00", e = "2027-04-15T08:00:00+00:00";
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Amy", "developer", "YES", t, t, t, e, "0", ""}));
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{"zed", "developer", "NO", t, t, t, e, "5", "1800000900"}));
}

TEST_F(AuthFixture, PoisonedRegistry) {
  auto auth = authority(TdsCredentials{"boot", "pw"}, "t");
  // Leaving by an exception while holding the write guard poisons the registry.
  try {
    auto guard = logins_.write();
    throw std::runtime_error("die while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // On a poisoned registry the rows come back empty, the bootstrap credentials still sign in, any
  // other name is refused, and each change returns the registry's poison message.
  EXPECT_TRUE(auth.login_rows().empty());
  EXPECT_TRUE(auth.authenticate_user("boot", "pw"));
  EXPECT_FALSE(auth.authenticate_user("bob", "pw"));
  EXPECT_EQ(auth.create_login("bob", kPass, false).error(), "login registry lock poisoned");
  EXPECT_EQ(auth.drop_login("bob", true).error(), "login registry lock poisoned");
  EXPECT_EQ(auth.alter_login("bob", Action{Action::Unlock{}}).error(),
            "login registry lock poisoned");
}

}  // namespace
}  // namespace marlix::server
