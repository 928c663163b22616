// Dot-commands through execute_wire_metadata: how command words are matched,
// the listings and their columns, `.use`, the current database that cannot
// be opened, and `.admin.restart` ending the process with status 0.
#include "server/wire/wire_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/security/audit.h"
#include "server/security/authentication.h"
#include "server/security/roles_permissions.h"
#include "server/wire/wire_batch.h"
#include "server/wire_fixture.h"

namespace marlix::server {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Runs text through execute_wire_metadata against an engine opened in SetUp, passing current_ as
// the session's current database, so a `.use` the call accepts shows up in current_ afterwards.
class WireMetadataTest : public testing::WireEngineFixture {
 protected:
  void SetUp() override {
    WireEngineFixture::SetUp();
    open_engine();
    // Each test starts in main; cases that need another current database set current_ themselves
    // before calling run.
    current_ = "main";
  }
  // An empty optional means the text was neither a dot-command nor a catalog query and is left for
  // the SQL batch runner; an answer holds either a result set or an error.
  std::optional<WireAnswer> run(const std::string& text) {
    return execute_wire_metadata(text, *engine_, current_);
  }
  // Expects a successful answer and, on failure, reports the text with either "no answer" or the
  // error message, then returns an empty result set so the caller's comparison fails instead of
  // dereferencing nothing.
  WireResultSet ok(const std::string& text) {
    auto r = run(text);
    EXPECT_TRUE(r && r->ok()) << text << ": "
                              << (!r        ? "no answer"
                                  : r->ok() ? ""
                                            : r->error().message);
    // The first dereference unwraps the optional and the second unwraps the answer to its
    // WireResultSet.
    return r && r->ok() ? **r : WireResultSet{};
  }
  // Returns the error message, or an empty string when there was no answer or it succeeded, so an
  // EXPECT_EQ on the message also shows the mismatch.
  std::string fails(const std::string& text) {
    auto r = run(text);
    EXPECT_TRUE(r && !r->ok()) << text;
    return r && !r->ok() ? r->error().message : "";
  }

  std::string current_;
};

TEST_F(WireMetadataTest, CommandWordsMatchTheTrimmedTextInAnyCase) {
  const WireResultSet health{{"status"}, {{"ok"}}, 0};
  // Trimming removes tabs, newlines and the ideographic space U+3000 as well as ASCII spaces, and
  // the command word matches in any case.
  for (const char* text : {".health", ".HEALTH", "  .Health \n", "\u3000.health\t"})
    EXPECT_EQ(ok(text), health) << text;
  // Not the command: an argument after a tab, extra words on an exact form,
  // the word inside other text.
  for (const char* text :
       {".use\tmain", ".health now", ".healthy", "SELECT '.health'", ". health", ""})
    EXPECT_FALSE(run(text)) << text;
}

// `.USE` matches in any case, and so does the database name, but current_ takes the name as it was
// created ("Sales"); a failed `.use` leaves current_ unchanged.
TEST_F(WireMetadataTest, UseAnswersAndKeepsTheStoredName) {
  ASSERT_TRUE(engine_->create_database("Sales", false).ok());
  EXPECT_EQ(ok(".USE   sALES "), (WireResultSet{{"database"}, {{"Sales"}}, 0}));
  EXPECT_EQ(current_, "Sales");
  EXPECT_EQ(fails(".use nowhere"), "database 'nowhere' does not exist");
  EXPECT_EQ(current_, "Sales");
}

TEST_F(WireMetadataTest, SecurityListings) {
  LoginAuthority authority(engine_->data_root, engine_->logins, engine_->tds_credentials,
                           engine_->wire_token);
  ASSERT_TRUE(authority.create_login("Bob", "Correct#Horse1", false).ok());
  // The login was created as "Bob" but is named "bob" here, and the role and permission listings
  // show it in that lower-case form.
  ASSERT_TRUE(set_database_role(engine_->data_root, "main", "bob", "db_owner").ok());
  ASSERT_TRUE(set_object_permission(engine_->data_root, "DENY", "SELECT", "t", "bob", "main").ok());

  const std::vector<std::string> login_columns{"login_name",
                                               "role",
                                               "disabled",
                                               "created_at",
                                               "updated_at",
                                               "password_changed_at",
                                               "password_expires_at",
                                               "failed_login_count",
                                               "locked_until_epoch"};
  for (const char* text : {".users", ".logins"}) {
    WireResultSet r = ok(text);
    EXPECT_EQ(r.columns, login_columns);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0], "Bob");
    // "developer" is the role a login has when create_login is given false, with no role set
    // afterwards.
    EXPECT_EQ(r.rows[0][1], "developer");
  }
  for (const char* text : {".database_roles", ".admin.database_roles"})
    EXPECT_EQ(ok(text), (WireResultSet{
                            {"database", "login_name", "role"}, {{"main", "bob", "db_owner"}}, 0}));
  for (const char* text : {".object_permissions", ".admin.object_permissions"})
    EXPECT_EQ(ok(text),
              (WireResultSet{{"database", "login_name", "object_name", "permission", "state"},
                             {{"main", "bob", "t", "SELECT", "DENY"}},
                             0}));

  // Writes an audit line with a mixed-case detail so that the filtered listing below has exactly
  // one line to match.
  audit_security_event(engine_->data_root, "probe", "Mixed Case Detail");
  WireResultSet all = ok(".admin.security_audit");
  EXPECT_EQ(all.columns, (std::vector<std::string>{"log", "line"}));
  EXPECT_GE(all.rows.size(), 4u);
  // Extra spaces between the command and its filter are dropped: the result equals a direct call
  // filtering on "Mixed Case".
  EXPECT_EQ(ok(".admin.security_audit  Mixed Case"),
            admin_security_audit_result(engine_->data_root, "Mixed Case"));
  EXPECT_EQ(ok(".admin.security_audit Mixed Case").rows.size(), 1u);
}

TEST_F(WireMetadataTest, ListingsOfTheCurrentOrANamedDatabase) {
  ASSERT_TRUE(engine_->create_database("Shop", false).ok());
  std::string shop = "Shop";
  ASSERT_TRUE(execute_wire_query("CREATE TABLE items (id INT PRIMARY KEY, label VARCHAR(10))",
                                 *engine_, shop)
                  .ok());
  ASSERT_TRUE(execute_wire_query("CREATE TABLE local (n INT)", *engine_, current_).ok());

  const WireResultSet local{{"table_name"}, {{"local"}}, 0};
  const WireResultSet items{{"table_name"}, {{"items"}}, 0};
  // With no argument `.tables` lists the current database, here main, which holds only "local".
  for (const char* text : {".tables", " .TABLES "}) EXPECT_EQ(ok(text), local) << text;
  // The lower-case argument still finds the database "Shop", since database names match in any
  // case.
  EXPECT_EQ(ok(".tables shop"), items);
  EXPECT_EQ(fails(".tables nowhere"), "database 'nowhere' does not exist");
  // A tab is not the separator: no dot-command, so it is left for SQL.
  EXPECT_FALSE(run(".tables\tshop"));

  WireResultSet one = ok(".columns local");
  EXPECT_EQ(one.columns,
            (std::vector<std::string>{"column_name", "data_type", "nullable", "primary_key"}));
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.rows[0][0], "n");
  // The first word names the database and the second the table; anything after them is ignored,
  // and the rows follow column order, id then label.
  WireResultSet named = ok(".columns  shop   items ignored");
  ASSERT_EQ(named.rows.size(), 2u);
  EXPECT_EQ(named.rows[0][0], "id");
  EXPECT_EQ(named.rows[1][0], "label");
  EXPECT_EQ(fails(".columns nowhere items"), "database 'nowhere' does not exist");
  // A single argument is a table in the current database; "missing" does not exist there, so the
  // command fails, whatever the exact wording.
  EXPECT_FALSE(fails(".columns missing").empty());

  // Each `.admin.` form answers exactly as its short form does, including in upper case.
  EXPECT_EQ(ok(".status"), ok(".admin.status"));
  EXPECT_EQ(ok(".databases"), ok(".admin.databases"));
  EXPECT_EQ(ok(".databases").columns, std::vector<std::string>{"database_name"});
  EXPECT_EQ(ok(".integrity"), ok(".ADMIN.integrity"));
  EXPECT_EQ(ok(".admin.logs").columns, (std::vector<std::string>{"log", "line"}));
}

TEST_F(WireMetadataTest, BracketedArgumentsNameExactlyOneDatabaseOrTable) {
  ASSERT_TRUE(engine_->create_database("my shop", false).ok());
  std::string shop = "my shop";
  // In "[t]]]" the pair "]]" stands for one "]", so the table is named "t]".
  for (const char* sql : {"CREATE TABLE [my table] (a INT)", "CREATE TABLE [t]]] (b INT, c INT)",
                          "CREATE TABLE t (d INT)"})
    ASSERT_TRUE(execute_wire_query(sql, *engine_, shop).ok()) << sql;
  ASSERT_TRUE(execute_wire_query("CREATE TABLE [local table] (e INT)", *engine_, current_).ok());

  struct Case {
    const char* text;
    std::vector<std::string> first_cells;  // of the rows, when the command succeeds
    const char* error = nullptr;
  } cases[] = {
      {".columns [my shop] [my table]", {"a"}},
      {".columns [my shop] [t]]]", {"b", "c"}},
      {".columns [my shop] t", {"d"}},
      {".columns [local table]", {"e"}},
      {".columns  [my shop]\u3000[my table]  ignored words", {"a"}},
      {".columns [my shop] [t]]", {}, "unterminated bracketed name in '[my shop] [t]]'"},
      {".columns [my shop][t]",
       {},
       "unexpected text after a bracketed name in '[my shop][t]'; write ']]' for ']' inside a "
       "bracketed name"},
      {".columns [my shop] [t]x",
       {},
       "unexpected text after a bracketed name in '[my shop] [t]x'; write ']]' for ']' inside a "
       "bracketed name"},
      {".columns my shop", {}, "database 'my' does not exist"},  // plain words split at white space
      {".tables [my shop]", {"my table", "t", "t]"}},
      {".tables [my shop", {}, "unterminated bracketed name in '[my shop'"},
      {".tables [my shop] t", {}, "unexpected text after a bracketed name in '[my shop] t'"},
      {".use [MY SHOP]", {"my shop"}},
      {".use [my shop]]", {}, "unterminated bracketed name in '[my shop]]'"},
  };
  for (const auto& c : cases) {
    // Reset on every case because the `.use` cases change current_.
    current_ = "main";
    if (c.error) {
      EXPECT_EQ(fails(c.text), c.error) << c.text;
      continue;
    }
    std::vector<std::string> cells;
    for (const auto& row : ok(c.text).rows) cells.push_back(row.at(0));
    // Sorted because the order of listed rows is not asserted, only which names appear.
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(cells, c.first_cells) << c.text;
  }
  // After the loop, a successful bracketed `.use` leaves current_ holding the stored name with its
  // space.
  EXPECT_EQ(ok(".use [my shop]").rows, (Rows{{"my shop"}}));
  EXPECT_EQ(current_, "my shop");
}

TEST_F(WireMetadataTest, CatalogViewQueriesAreAnsweredHere) {
  ASSERT_TRUE(execute_wire_query("CREATE TABLE local (n INT)", *engine_, current_).ok());
  // A query on INFORMATION_SCHEMA.TABLES is answered here with rows and no count, not passed on to
  // the batch runner.
  auto view = run("SELECT * FROM INFORMATION_SCHEMA.TABLES");
  ASSERT_TRUE(view && view->ok());
  EXPECT_EQ((*view)->rows_affected, 0u);
  EXPECT_FALSE((*view)->rows.empty());
  // Other SQL is left for the batch runner.
  EXPECT_FALSE(run("SELECT 'INFORMATION_SCHEMA.TABLES' AS x"));
  EXPECT_FALSE(run("INSERT INTO local VALUES (1)"));
}

// When the current database cannot be opened, every text fails with the same message, including
// `.use main` and plain SQL, and current_ is not switched away.
TEST_F(WireMetadataTest, UnopenableCurrentDatabaseFailsEveryText) {
  current_ = "vanished";
  for (const char* text : {".health", ".use main", "SELECT 1", "anything"})
    EXPECT_EQ(fails(text), "database 'vanished' does not exist") << text;
  EXPECT_EQ(current_, "vanished");
}

TEST_F(WireMetadataTest, RestartAnswersThenEndsTheProcessWithStatusZero) {
  // gtest's threadsafe style runs the death-test statement in a freshly started copy of the test
  // program instead of a fork of this multithreaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The request is answered at once; the process ends shortly after.
  EXPECT_EXIT(
      {
        auto r = execute_wire_metadata(" .ADMIN.RESTART ", *engine_, current_);
        if (!r || !r->ok() || (*r)->columns != std::vector<std::string>{"status", "message"} ||
            (*r)->rows.size() != 1 || (*r)->rows[0][0] != "restarting")
          std::_Exit(3);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace marlix::server
