// Expressions as users write them: SQL text parsed by the front end, then
// evaluated. Checks that the evaluator and the grammar agree on operators,
// literals, CAST/CONVERT targets, niladic names and @@ system variables.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/version.h"
#include "executor/eval.h"
#include "sql/parser.h"

namespace marlix::executor {
namespace {

using catalog::Value;

// One SQL case. run checks error first, so shown is read only when error is null and can stay null
// in error cases.
struct Case {
  const char* sql;
  const char* shown;  // expected text form of the value, or null
  const char* error;  // expected error, or null
};

// Parses each case and evaluates it against row. row defaults to an empty row, so these cases use
// no columns unless a caller passes headers and values. The ASSERTs return from run, so the first
// parse failure, or a wrong success or failure, skips the remaining cases of that list.
void run(const std::vector<Case>& cases, const RowContext& row = RowContext::empty()) {
  for (const Case& c : cases) {
    auto e = sql::parse_expr(c.sql);
    ASSERT_TRUE(e.ok()) << c.sql << ": " << e.error();
    auto v = eval_expr(e.value(), row);
    if (c.error) {
      ASSERT_FALSE(v.ok()) << c.sql << " gave " << v.value().to_string();
      EXPECT_EQ(v.error(), c.error) << c.sql;
    } else {
      ASSERT_TRUE(v.ok()) << c.sql << ": " << v.error();
      // Values are compared by their text form. A float result of 5.0 from CAST('2.5' AS FLOAT) *
      // 2 is therefore expected as "5", and a bit as "true".
      EXPECT_EQ(v.value().to_string(), c.shown) << c.sql;
    }
  }
}

// The int64 minimum is written as -9223372036854775807 - 1. Negating it, dividing it by -1 and
// taking it modulo -1 must each report overflow. 'x' / 0 reports division by zero, so the zero
// divisor is checked before the operand types.
TEST(EvalSql, OperatorsAndPredicates) {
  run({
      {"1 + 2 * 3", "7", nullptr},
      {"(1 + 2) * 3", "9", nullptr},
      {"9223372036854775807 + 1", nullptr, "integer overflow"},
      {"-9223372036854775807 - 1", "-9223372036854775808", nullptr},
      {"-(-9223372036854775807 - 1)", nullptr, "integer overflow"},
      {"(-9223372036854775807 - 1) / -1", nullptr, "integer overflow"},
      {"(-9223372036854775807 - 1) % -1", nullptr, "integer overflow"},
      {"7 / 2", "3", nullptr},
      {"-7 % 2", "-1", nullptr},
      {"7 / 2.0", "3.5", nullptr},
      {"'x' / 0", nullptr, "division by zero"},
      {"'a' + 'b'", nullptr, "arithmetic requires numeric operands"},
      {"'a' || 1", "a1", nullptr},
      {"NULL = NULL", "false", nullptr},
      {"NULL <> 1", "false", nullptr},
      {"1 <> 'a'", "true", nullptr},
      {"2 = 2.0", "true", nullptr},
      {"1 IN (NULL, 1)", "true", nullptr},
      {"NULL NOT IN (1)", "true", nullptr},
      {"NULL NOT BETWEEN 1 AND 2", "true", nullptr},
      {"'abc' LIKE 'a_c'", "true", nullptr},
      {"'abc' NOT LIKE 'A%'", "true", nullptr},
      {"NULL LIKE 'a%'", nullptr, "LIKE requires text operands"},
      {"NOT NULL IS NULL", "false", nullptr},
      {"(6 & 3) | 8", "10", nullptr},
      {"~0", "-1", nullptr},
      {"CASE WHEN '0' THEN 'yes' ELSE 'no' END", "yes", nullptr},
      {"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", "b", nullptr},
      {"CASE NULL WHEN NULL THEN 1 ELSE 2 END", "2", nullptr},
  });
}

TEST(EvalSql, CastsAndFunctions) {
  // Kept in a named string so the pointer from c_str() in the @@VERSION case stays valid while run
  // reads it.
  const std::string version = program_version_text();
  // Text is counted in characters, not bytes: héllo is six bytes but LEN gives 5, and the 'x'
  // after é is at position 3. SUBSTRING from 0 for 2 yields 'ab'. REPLACE with an empty search
  // string inserts the replacement around every character.
  run({
      {"CAST(' 42 ' AS INT)", "42", nullptr},
      {"CAST('4.5' AS INT)", nullptr, "cannot cast '4.5' to integer"},
      {"CAST(2.7 AS INT)", "2", nullptr},
      {"CAST(-2.7 AS BIGINT)", "-2", nullptr},
      {"CAST(99999999999999999999.5 AS INT)", "9223372036854775807", nullptr},
      {"CAST(1.23456 AS MONEY)", "1.2346", nullptr},
      {"CAST('abc' AS VARCHAR(1))", "abc", nullptr},
      {"CAST('2.5' AS FLOAT) * 2", "5", nullptr},
      {"CONVERT(VARCHAR(10), 12, 120) || 'x'", "12x", nullptr},
      {"CAST(1 AS BIT)", "true", nullptr},
      // Names in any case; lengths, not values, so a clock tick between the
      // two calls cannot change the outcome.
      {"LEN(getdate()) = LEN(GetDate())", "true", nullptr},
      {"frobnicate(1/0)", nullptr, "unknown function 'FROBNICATE'"},
      {"UPPER(1/0)", nullptr, "division by zero"},
      {"LEN('h\xC3\xA9llo')", "5", nullptr},
      {"CHARINDEX('x', 'a\xC3\xA9x')", "3", nullptr},
      {"SUBSTRING('abcdef', 0, 2)", "ab", nullptr},
      {"REPLACE('abc', '', 'x')", "xaxbxcx", nullptr},
      {"COALESCE(NULL, NULL)", "NULL", nullptr},
      {"IIF(0, 1)", "NULL", nullptr},
      {"SUM(1, 2.5)", "1", nullptr},
      {"SUM(9223372036854775807, 1)", nullptr, "integer overflow"},
      {"MAX(1, 'a')", "a", nullptr},
      {"ROUND(-2.5)", "-3", nullptr},
      {"POWER(2, 62)", "4611686018427387904", nullptr},
      {"POWER(2, 64)", nullptr, "integer overflow"},
      {"ABS(-9223372036854775807 - 1)", nullptr, "integer overflow"},
      {"SIGN(0.0)", "0", nullptr},
      {"YEAR('2024-05-07 10:00:00')", "2024", nullptr},
      {"DATEPART('mm', '2024-05-07')", "5", nullptr},
      {"DATEDIFF(day, '2024-01-01', '2024-01-03 12:00:00')", "2", nullptr},
      {"DATEDIFF(ms, '2024-01-01', '2024-01-01 00:00:02')", "2000", nullptr},
      {"DATEDIFF(day, '2024-01-01T00:00:00', '2024-01-02')", nullptr,
       "invalid date/time '2024-01-01T00:00:00'"},
      {"SCHEMA_NAME()", "dbo", nullptr},
      {"system_user", "MarlixSQL", nullptr},
      {"@@VERSION", version.c_str(), nullptr},
      {"@@rowcount + @@TRANCOUNT", "1", nullptr},
      {"@plain", "NULL", nullptr},
      {"EXISTS (SELECT 1)", nullptr, "unknown function 'EXISTS'"},
  });
  // CURRENT_TIMESTAMP changes with the clock, so only the YYYY-MM-DD HH:MM:SS shape of its text is
  // checked.
  auto e = sql::parse_expr("CURRENT_TIMESTAMP");
  ASSERT_TRUE(e.ok());
  auto v = eval_expr(e.value(), RowContext::empty());
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(
      std::regex_match(v.value().to_string(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

// The column day holds 99, yet the first argument must still name the unit. From 2024-01-01 to
// 2024-01-11 is 10 days, and 240 hours / 24 is also 10.
TEST(EvalSql, DateDiffIsTheSameOverARow) {
  // A table with columns named like units must not change the unit.
  const std::vector<std::string> headers = {"day", "start", "stop"};
  const std::vector<Value> values = {Value::Int(99), Value::Text("2024-01-01"),
                                     Value::Text("2024-01-11")};
  run({{"DATEDIFF(day, start, stop)", "10", nullptr},
       {"DATEDIFF(dd, '2024-01-01', stop)", "10", nullptr},
       {"DATEDIFF(hour, start, stop) / 24", "10", nullptr}},
      RowContext(headers, values));
}

}  // namespace
}  // namespace marlix::executor
