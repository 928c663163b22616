// Recognition of the security commands: the three forms, their words, and
// texts that are no command or a command in error.
#include "server/security_command.h"

#include <gtest/gtest.h>

namespace marlix::server {
namespace {

TEST(SplitSecurityWords, StripsQuotesBracketsAndCommas) {
  // A non-breaking space separates words like a tab or a space, and nested brackets leave the bare
  // word. The trailing ",," leaves one empty last word.
  EXPECT_EQ(split_security_words("  GRANT\tSELECT \u00a0ON [dbo.t] TO 'bob', \"x\" [[a]] ,,"),
            (std::vector<std::string>{"GRANT", "SELECT", "ON", "dbo.t", "TO", "bob", "x", "a", ""}));
  // Here the leading and trailing commas leave no empty word, and the quote pair around "w" is
  // removed.
  EXPECT_EQ(split_security_words(",'\"w\"',"), (std::vector<std::string>{"w"}));
  EXPECT_TRUE(split_security_words(" \n\t ").empty());
}

// A permission form prefixed by ALTER DATABASE folds the database into the object as
// "database:object", so [sales] and [orders] give "sales:orders". Trailing semicolons are dropped,
// and the state is upper-cased while the permission, object and login keep the case they were
// written in.
TEST(ParseSecurityCommand, Forms) {
  struct Case {
    const char* text;
    // An empty optional means the text is not a security command and is run as SQL instead.
    std::optional<SecurityCommand> want;
  } cases[] = {
      {"ALTER DATABASE sales ROLE db_owner FOR LOGIN bob", SetDatabaseRoleCommand{"sales", "bob", "db_owner"}},
      {"alter database [sales] role 'DB-DataWriter' for login [Bob];", SetDatabaseRoleCommand{"sales", "Bob", "DB-DataWriter"}},
      {"grant select on Orders to bob;;", SetObjectPermissionCommand{"GRANT", "select", "Orders", "bob"}},
      {"  DENY Insert ON dbo.t TO \"Bob\" ; ", SetObjectPermissionCommand{"DENY", "Insert", "dbo.t", "Bob"}},
      {"revoke ALTER on sales:t to bob", SetObjectPermissionCommand{"REVOKE", "ALTER", "sales:t", "bob"}},
      {"ALTER DATABASE [sales] GRANT SELECT ON [orders] TO [bob]",
       SetObjectPermissionCommand{"GRANT", "SELECT", "sales:orders", "bob"}},
      // Not a command: run as SQL.
      {"GRANT SELECT ON t TO", std::nullopt},
      {"SELECT 1", std::nullopt},
      {"GRANT SELECT FROM t TO bob", std::nullopt},
      {"ALLOW SELECT ON t TO bob", std::nullopt},
      {"ALTER DATABASE sales SET ROLE x FOR LOGIN bob", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_security_command(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    // An unrecognised text has nothing more to check.
    if (!got) continue;
    ASSERT_TRUE(got->ok()) << c.text << ": " << got->error();
    EXPECT_EQ(got->value(), *c.want) << c.text;
  }
}

// Once a form has matched, leftover words make a failed command, not SQL. The error quotes
// everything after the form, including text after a semicolon.
TEST(ParseSecurityCommand, WordsAfterTheFormAreAnError) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"GRANT SELECT ON t TO bob; SELECT 1", "unexpected text after security command: 'SELECT 1'"},
      {"GRANT SELECT ON t TO bob alice", "unexpected text after security command: 'alice'"},
      {"ALTER DATABASE s ROLE db_owner FOR LOGIN bob; DROP TABLE t",
       "unexpected text after security command: 'DROP TABLE t'"},
      {"ALTER DATABASE s DENY DELETE ON t TO bob extra", "unexpected text after security command: 'extra'"},
  };
  for (const auto& c : cases) {
    auto got = parse_security_command(c.text);
    // The text is still recognised, so has_value is true even though parsing failed.
    ASSERT_TRUE(got.has_value()) << c.text;
    ASSERT_FALSE(got->ok()) << c.text;
    EXPECT_EQ(got->error(), c.error);
  }
}

TEST(ParseSecurityCommand, StateIsUpperCasedWithUnicodeRules) {
  auto got = parse_security_command("grant sélect on t to bob");
  ASSERT_TRUE(got && got->ok());
  const auto& cmd = std::get<SetObjectPermissionCommand>(got->value());
  EXPECT_EQ(cmd.state, "GRANT");
  // The permission keeps its non-ASCII letter and its case exactly as written.
  EXPECT_EQ(cmd.permission, "sélect");
}

}  // namespace
}  // namespace marlix::server
