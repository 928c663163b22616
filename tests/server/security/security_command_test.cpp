// Recognition of the security commands: the three forms, their words, and
// texts that are no command or a command in error.
#include "server/security/security_command.h"

#include <gtest/gtest.h>

#include "catalog/unicode_text.h"

namespace marlix::server {
namespace {

TEST(SplitSecurityWords, PlainWordsQuotedWordsAndUnterminatedOnes) {
  using Words = std::vector<SecurityWord>;
  auto plain = [](const char* t) { return SecurityWord{t, false}; };
  auto quoted = [](const char* t) { return SecurityWord{t, true}; };
  struct Case {
    const char* text;
    std::optional<Words> want;
  } cases[] = {
      {"  GRANT\tSELECT \u00a0ON [dbo.t] TO 'bob', \"x\" ,,",
       Words{plain("GRANT"), plain("SELECT"), plain("ON"), quoted("dbo.t"), plain("TO"),
             quoted("bob"), quoted("x"), plain("")}},
      // Plain words keep their rules: commas, quotes and brackets at the ends go.
      {"bob] ,bob, a[b o'brien\" x]]",
       Words{plain("bob"), plain("bob"), plain("a[b"), plain("o'brien"), plain("x")}},
      // Quoted words: white space inside, the closing character doubled.
      {"[a]]b c] 'it''s me' \"say \"\"hi\"\"\"",
       Words{quoted("a]b c"), quoted("it's me"), quoted("say \"hi\"")}},
      {"[]  ''", Words{quoted(""), quoted("")}},
      // What follows a closing character, commas aside, starts the next word.
      {"[bob]; ,[x],,y 'a'b",
       Words{quoted("bob"), plain(";"), quoted("x"), plain("y"), quoted("a"), plain("b")}},
      {" \n\t ", Words{}},
      // Never closed: no words at all.
      {"GRANT SELECT ON [t TO bob", std::nullopt},
      {"[a]]", std::nullopt},
      {"x 'it''s", std::nullopt},
      {"x \"y", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_security_words(c.text), c.want) << c.text;
}

// Words part at Unicode white space, ASCII bytes included: every byte below
// 0x80 separates two words exactly when it is white space by the Unicode
// tables.
TEST(SplitSecurityWords, EveryAsciiByteSeparatesAsTheUnicodeTablesSay) {
  for (int b = 0; b < 0x80; ++b) {
    const std::string text = std::string("a") + static_cast<char>(b) + "b";
    auto words = split_security_words(text);
    ASSERT_TRUE(words) << b;
    EXPECT_EQ(words->size() == 2, catalog::is_unicode_white_space(static_cast<char32_t>(b))) << b;
  }
  for (const char* space : {"\u0085", "\u00a0", "\u2000", "\u3000"})
    EXPECT_EQ(split_security_words(std::string("a") + space + "b")->size(), 2u) << space;
}

TEST(ParseSecurityCommand, Forms) {
  struct Case {
    const char* text;
    std::optional<SecurityCommand> want;
  } cases[] = {
      {"ALTER DATABASE sales ROLE db_owner FOR LOGIN bob",
       SetDatabaseRoleCommand{"sales", "bob", "db_owner"}},
      {"alter database [sales] role 'DB-DataWriter' for login [Bob];",
       SetDatabaseRoleCommand{"sales", "Bob", "DB-DataWriter"}},
      {"grant select on Orders to bob;;",
       SetObjectPermissionCommand{"GRANT", "select", "Orders", "bob"}},
      {"  DENY Insert ON dbo.t TO \"Bob\" ; ",
       SetObjectPermissionCommand{"DENY", "Insert", "dbo.t", "Bob"}},
      {"revoke ALTER on sales:t to bob",
       SetObjectPermissionCommand{"REVOKE", "ALTER", "sales:t", "bob"}},
      {"ALTER DATABASE [sales] GRANT SELECT ON [orders] TO [bob]",
       SetObjectPermissionCommand{"GRANT", "SELECT", "sales:orders", "bob"}},
      // Bracketed and quoted names are read as the SQL lexer reads them.
      {"GRANT SELECT ON [t]]] TO [bob]]]",
       SetObjectPermissionCommand{"GRANT", "SELECT", "t]", "bob]"}},
      {"GRANT SELECT ON [my table] TO [bob smith];",
       SetObjectPermissionCommand{"GRANT", "SELECT", "my table", "bob smith"}},
      {"deny delete on \"my \"\"t\"\"\" to 'o''brien'",
       SetObjectPermissionCommand{"DENY", "delete", "my \"t\"", "o'brien"}},
      {"ALTER DATABASE [my db] ROLE 'db_owner' FOR LOGIN [bob]]]",
       SetDatabaseRoleCommand{"my db", "bob]", "db_owner"}},
      {"ALTER DATABASE [s]]] REVOKE SELECT ON [t]]] TO [bob]]]",
       SetObjectPermissionCommand{"REVOKE", "SELECT", "s]:t]", "bob]"}},
      {"GRANT SELECT ON [t], TO [bob],", SetObjectPermissionCommand{"GRANT", "SELECT", "t", "bob"}},
      // Plain words keep their rules: a "]" at the end of one goes.
      {"GRANT SELECT ON t] TO bob]", SetObjectPermissionCommand{"GRANT", "SELECT", "t", "bob"}},
      // Not a command: run as SQL.
      {"GRANT SELECT ON t TO", std::nullopt},
      {"SELECT 1", std::nullopt},
      {"GRANT SELECT FROM t TO bob", std::nullopt},
      {"ALLOW SELECT ON t TO bob", std::nullopt},
      {"ALTER DATABASE sales SET ROLE x FOR LOGIN bob", std::nullopt},
      {"", std::nullopt},
      // A bracket or quote that never closes: no command.
      {"GRANT SELECT ON [t TO bob", std::nullopt},
      {"GRANT SELECT ON t TO [bob]]", std::nullopt},
      {"GRANT SELECT ON t TO 'bob", std::nullopt},
      {"ALTER DATABASE s ROLE db_owner FOR LOGIN \"bob", std::nullopt},
      // Keywords are plain words; in brackets or quotes they are names.
      {"[GRANT] SELECT ON t TO bob", std::nullopt},
      {"GRANT SELECT [ON] t TO bob", std::nullopt},
      {"ALTER DATABASE s 'ROLE' db_owner FOR LOGIN bob", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_security_command(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    ASSERT_TRUE(got->ok()) << c.text << ": " << got->error();
    EXPECT_EQ(got->value(), *c.want) << c.text;
  }
}

TEST(ParseSecurityCommand, WordsAfterTheFormAreAnError) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"GRANT SELECT ON t TO bob; SELECT 1", "unexpected text after security command: 'SELECT 1'"},
      {"GRANT SELECT ON t TO bob alice", "unexpected text after security command: 'alice'"},
      {"ALTER DATABASE s ROLE db_owner FOR LOGIN bob; DROP TABLE t",
       "unexpected text after security command: 'DROP TABLE t'"},
      {"ALTER DATABASE s DENY DELETE ON t TO bob extra",
       "unexpected text after security command: 'extra'"},
      {"GRANT SELECT ON t TO [bob]; DROP TABLE t",
       "unexpected text after security command: '; DROP TABLE t'"},
      {"GRANT SELECT ON t TO [bob]x", "unexpected text after security command: 'x'"},
  };
  for (const auto& c : cases) {
    auto got = parse_security_command(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    ASSERT_FALSE(got->ok()) << c.text;
    EXPECT_EQ(got->error(), c.error);
  }
}

// FROM in place of TO, as REVOKE is written elsewhere: an error that says
// which word the form takes, whatever follows the login.
TEST(ParseSecurityCommand, FromInPlaceOfToIsAnError) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"REVOKE INSERT ON t FROM clerk",
       "REVOKE takes TO, not FROM: REVOKE <permission> ON <object> TO <login>"},
      {"revoke insert on t from clerk; SELECT 1",
       "REVOKE takes TO, not FROM: REVOKE <permission> ON <object> TO <login>"},
      {"GRANT SELECT ON t FROM bob",
       "GRANT takes TO, not FROM: GRANT <permission> ON <object> TO <login>"},
      {"ALTER DATABASE s deny DELETE ON t FROM bob",
       "DENY takes TO, not FROM: DENY <permission> ON <object> TO <login>"},
  };
  for (const auto& c : cases) {
    auto got = parse_security_command(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    ASSERT_FALSE(got->ok()) << c.text;
    EXPECT_EQ(got->error(), c.error);
  }
  // Too short for the form, or FROM elsewhere: no command, as before.
  for (const char* text : {"REVOKE INSERT ON t FROM", "REVOKE INSERT FROM t TO bob"})
    EXPECT_FALSE(parse_security_command(text).has_value()) << text;
}

TEST(ParseSecurityCommand, StateIsUpperCasedWithUnicodeRules) {
  auto got = parse_security_command("grant sélect on t to bob");
  ASSERT_TRUE(got && got->ok());
  const auto& cmd = std::get<SetObjectPermissionCommand>(got->value());
  EXPECT_EQ(cmd.state, "GRANT");
  EXPECT_EQ(cmd.permission, "sélect");
}

}  // namespace
}  // namespace marlix::server
