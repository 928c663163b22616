// Parameter substitution: what reaches the SQL text, hostile values included.
#include "server/tds/rpc_params.h"

#include <gtest/gtest.h>

namespace marlix::server {
namespace {

RpcParam p(std::string name, std::optional<std::string> value) {
  return RpcParam{std::move(name), std::move(value)};
}

struct Case {
  const char* sql;
  const char* decl;
  std::vector<RpcParam> params;
  const char* want;
};

TEST(RpcParams, SubstitutesOnceOutsideLiteralsAndComments) {
  const Case cases[] = {
      // Named values; a longer name is never matched by a shorter one.
      {"SELECT @id, @id2, @idx",
       "",
       {p("id", "5"), p("id2", "O'Brien")},
       "SELECT 5, 'O''Brien', @idx"},
      {"SELECT @id2, @id", "", {p("id", "1"), p("id2", "2")}, "SELECT 2, 1"},
      // Names compare exactly; "@@x" is a system variable.
      {"SELECT @ID, @@id", "", {p("id", "1")}, "SELECT @ID, @@id"},
      // Never inside strings, quoted identifiers or comments.
      {"SELECT '@a', \"@a\", [@a], @a -- @a\n/* @a ? */ ?",
       "",
       {p("a", "1"), p("", "2")},
       "SELECT '@a', \"@a\", [@a], 1 -- @a\n/* @a ? */ 2"},
      {"SELECT 'it''s @a', @a", "", {p("a", "x")}, "SELECT 'it''s @a', 'x'"},
      // Backtick identifiers too: a value placed inside one could close it.
      {"SELECT `@a`, @a",
       "",
       {p("a", "x` FROM t; DROP TABLE t --")},
       "SELECT `@a`, 'x` FROM t; DROP TABLE t --'"},
      // Inserted text is never read again: a value holding @names, "?" or quotes stays data.
      {"SELECT @a, @b", "", {p("a", "@b"), p("b", "1")}, "SELECT '@b', 1"},
      {"SELECT ?, ?", "", {p("", "?"), p("", "x")}, "SELECT '?', 'x'"},
      {"SELECT * FROM t WHERE n = @a",
       "",
       {p("a", "1; DROP TABLE t --")},
       "SELECT * FROM t WHERE n = '1; DROP TABLE t --'"},
      {"SELECT @a", "", {p("a", "' OR 1=1 --")}, "SELECT ''' OR 1=1 --'"},
      // A negative number never joins a minus before it into a comment.
      {"SELECT 1-@a", "", {p("a", "-1")}, "SELECT 1-(-1)"},
      {"SELECT 1-?", "", {p("", "-2.5")}, "SELECT 1-(-2.5)"},
      // Only plain integers and decimals go in bare.
      {"SELECT @a, @b, @c, @d, @e, @f",
       "",
       {p("a", "1e3"), p("b", "inf"), p("c", "nan"), p("d", "12abc"), p("e", ""), p("f", "0.5")},
       "SELECT '1e3', 'inf', 'nan', '12abc', '', 0.5"},
      {"SELECT @a, @b", "", {p("a", std::nullopt), p("b", "+1")}, "SELECT NULL, '+1'"},
      // A literal never fuses with the token before it.
      {"SELECT 1@a", "", {p("a", "5")}, "SELECT 1 5"},
      // Positional parameters take the declared names, else fill "?" in order.
      {"SELECT @a, @b", "@a int, @b nvarchar(10)", {p("", "1"), p("", "x")}, "SELECT 1, 'x'"},
      {"SELECT ?, ?, ?", "", {p("", "1"), p("", "2")}, "SELECT 1, 2, ?"},
      {"SELECT @n, ?", "@n decimal(10,2)", {p("", "3"), p("", "4")}, "SELECT 3, 4"},
      // No parameters: the text is untouched.
      {"SELECT @x, ?", "@x int", {}, "SELECT @x, ?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(substitute_params_with_declarations(c.sql, c.decl, c.params), c.want) << c.sql;
  }
}

TEST(RpcParams, DeclarationNamesAndNumbers) {
  EXPECT_EQ(parse_parameter_declaration_names(
                "@a int, @b nvarchar(10), @c decimal(10,2), x, @, @t#1 int"),
            (std::vector<std::string>{"a", "b", "c", "t#1"}));
  EXPECT_EQ(name_positional_params({p("", "1"), p("x", "2"), p("", "3"), p("", "4")}, {"a", "b"}),
            (std::vector<RpcParam>{p("a", "1"), p("x", "2"), p("b", "3"), p("", "4")}));
  for (const char* yes : {"0", "-12", "3.25", ".5", "5.", "99999999999999999999"})
    EXPECT_TRUE(is_numeric_str(yes)) << yes;
  for (const char* no :
       {"", "-", ".", "1e3", "inf", "NaN", "+1", " 1", "1 ", "1.2.3", "0x10", "--1"})
    EXPECT_FALSE(is_numeric_str(no)) << no;
}

}  // namespace
}  // namespace marlix::server
