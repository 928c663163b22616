// Server-side expressions: variables, session functions, DATEDIFF, EXISTS
// and forwarding to the executor's functions.
#include "server/engine/server_expr.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/memory_charge.h"
#include "executor/eval.h"
#include "executor/statement_stop.h"
#include "server/batch_fixture.h"
#include "sql/parser.h"

namespace marlix::server {
namespace {

using catalog::Value;

class ServerExprTest : public BatchFixture {};

struct ValueCase {
  const char* sql;
  Value want;
};

TEST_F(ServerExprTest, ValuesOfExpressions) {
  // Table t holds one row with id 1, so the NOT EXISTS case that filters on id = @a finds it and
  // gives false; empty_t has no rows, so its EXISTS case gives false.
  ok("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20)); CREATE TABLE empty_t (id INT)");
  ok("INSERT INTO t VALUES (1, 'a')");
  // @n is declared without a value, so it reads as NULL. The @A case below resolves to @a, which
  // shows that variable names are matched regardless of case.
  ok("SET @a = 1; SET @s = 'hello'; DECLARE @n INT");
  // Each DATEDIFF counts whole units and drops any fraction toward zero. The day case spans 2.5
  // days and gives 2; the hour case spans minus 59 minutes 59 seconds and gives 0. From 2024-02-28
  // to 2024-03-01 crosses the leap day, so it is 2 days, or 172800 seconds. The week unit and a
  // missing argument both give NULL. DB_ID('MAIN') finds the database, yet it hashes the text as
  // written.
  const ValueCase cases[] = {
      {"SELECT @missing", Value::Null()},
      {"SELECT NOT @missing", Value::Bool(true)},
      {"SELECT @A + 1", Value::Int(2)},
      {"SELECT -@a", Value::Int(-1)},
      {"SELECT ~@a", Value::Int(-2)},
      {"SELECT @n IS NULL", Value::Bool(true)},
      {"SELECT LEN(@s)", Value::Int(5)},
      // CASE, IN, LIKE, BETWEEN and CAST read the variables too.
      {"SELECT CASE WHEN @a = 1 THEN 'x' ELSE 'y' END", Value::Text("x")},
      {"SELECT @a IN (1, 2)", Value::Bool(true)},
      {"SELECT @s LIKE 'he%'", Value::Bool(true)},
      {"SELECT @a BETWEEN 0 AND 3", Value::Bool(true)},
      {"SELECT CAST(@a AS VARCHAR(5))", Value::Text("1")},
      {"SELECT CONCAT('a', NULL, 1, 2.5)", Value::Text("a12.5")},
      {"SELECT CONCAT()", Value::Text("")},
      {"SELECT DB_NAME(42)", Value::Text("main")},
      {"SELECT DB_ID()", Value::Int(name_hash("main"))},
      {"SELECT DB_ID(NULL)", Value::Int(name_hash("main"))},
      {"SELECT DB_ID('MAIN')", Value::Int(name_hash("MAIN"))},
      {"SELECT DB_ID('nope')", Value::Null()},
      {"SELECT OBJECT_ID('t')", Value::Int(name_hash("t"))},
      {"SELECT OBJECT_ID('dbo.t')", Value::Int(name_hash("dbo.t"))},
      {"SELECT OBJECT_ID('missing')", Value::Null()},
      {"SELECT OBJECT_ID()", Value::Null()},
      {"SELECT COL_LENGTH('t', 'ID')", Value::Int(1)},
      {"SELECT COL_LENGTH('t', 'nope')", Value::Null()},
      {"SELECT COL_LENGTH('t')", Value::Null()},
      {"SELECT SUSER_SNAME()", Value::Text("sa")},
      {"SELECT SCHEMA_NAME()", Value::Text("dbo")},
      {"SELECT IS_MEMBER('db_owner')", Value::Int(1)},
      {"SELECT EXISTS (SELECT 1 FROM t)", Value::Bool(true)},
      {"SELECT EXISTS (SELECT 1 FROM empty_t)", Value::Bool(false)},
      {"SELECT NOT EXISTS (SELECT 1 FROM t WHERE id = @a)", Value::Bool(false)},
      {"SELECT DATEDIFF(day, '2024-01-01', '2024-01-03 12:00:00')", Value::Int(2)},
      {"SELECT DATEDIFF(hour, '2024-01-01 10:00:00', '2024-01-01 09:00:01')", Value::Int(0)},
      {"SELECT DATEDIFF(ms, '2024-01-01', '2024-01-01 00:00:02')", Value::Int(2000)},
      {"SELECT DATEDIFF('MINUTE', '2024-01-01', '2023-12-31 23:58:00')", Value::Int(-2)},
      {"SELECT DATEDIFF(s, '2024-02-28', '2024-03-01')", Value::Int(2 * 86400)},
      {"SELECT DATEDIFF(week, '2024-01-01', '2024-02-01')", Value::Null()},
      {"SELECT DATEDIFF(day, '2024-01-01')", Value::Null()},
  };
  // Streaming c.sql into the expectation names the failing case in the output.
  for (const ValueCase& c : cases) EXPECT_EQ(scalar(c.sql), c.want) << c.sql;
  // Variables are copies: the evaluation never changes them.
  EXPECT_EQ(ctx_.variables.at("a"), Value::Int(1));
}

TEST_F(ServerExprTest, Errors) {
  // Each pair holds a statement and its exact error text. A nullptr means the statement only has
  // to fail, and its message is not checked.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT -@missing", "unary minus on non-numeric"},
      {"SELECT -'x'", "unary minus on non-numeric"},
      {"SELECT ~1.5", "~ requires integer operand"},
      {"SELECT DATEDIFF(day, '2024-01-01T00:00:00', '2024-01-02')",
       "invalid date/time '2024-01-01T00:00:00'"},
      {"SELECT DATEDIFF(day, NULL, '2024-01-02')", "invalid date/time 'NULL'"},
      {"SELECT DATEDIFF(day, '2024-02-30', '2024-03-01')", "invalid date/time '2024-02-30'"},
      {"SELECT DATEDIFF(day, '2024-01-01 24:00:00', '2024-03-01')",
       "invalid date/time '2024-01-01 24:00:00'"},
      {"SELECT NO_SUCH_FN(1)", "unknown function 'NO_SUCH_FN'"},
      {"SELECT missing_col", "column 'missing_col' not found"},
      {"SELECT EXISTS (SELECT 1 FROM no_table)", nullptr},
  };
  for (const auto& [sql, want] : cases) {
    std::string e = fails(sql);
    if (want) {
      EXPECT_EQ(e, want) << sql;
    }
  }
}

// An error quotes at most the first 100 bytes of a literal or a name it
// names, back to a whole character, and marks the cut; a text of 100 bytes
// is quoted whole.
TEST_F(ServerExprTest, ErrorsQuoteTheFirstHundredBytes) {
  ok("CREATE TABLE t (id INT)");
  // q and n are longer than 100 bytes, so they are cut. hundred is exactly 100 bytes and must be
  // quoted whole.
  const std::string q(5000, 'q'), n(3000, 'n'), hundred(100, 'h');
  const std::string cut_q = q.substr(0, 100) + "...", cut_n = n.substr(0, 100) + "...";
  std::string accents = "a";  // "é" is two bytes: the 100th byte is the first of one
  for (int i = 0; i < 60; ++i) accents += "\u00e9";
  // accents is 1 + 60×2 = 121 bytes. Each two-byte character starts at an odd index, so index 99
  // (the 100th byte) is the first byte of a pair. The cut therefore backs up to 99 bytes rather
  // than splitting the character.
  const std::string cut_accents = accents.substr(0, 99) + "...";
  // The unknown-function message quotes the name upper-cased, so its cut is 100 'N' bytes. The
  // parse-error case shows that a string literal in a token is cut the same way.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT DATEDIFF(day, '" + q + "', '2020-01-01')", "invalid date/time '" + cut_q + "'"},
      {"SELECT DATEDIFF(day, REPLICATE('q', 5000), '2020-01-01')",
       "invalid date/time '" + cut_q + "'"},
      {"SELECT DATEDIFF(day, '" + hundred + "', '2020-01-01')",
       "invalid date/time '" + hundred + "'"},
      {"SELECT CAST('" + q + "' AS INT)", "cannot cast '" + cut_q + "' to integer"},
      {"SELECT CAST('" + accents + "' AS INT)", "cannot cast '" + cut_accents + "' to integer"},
      {"SELECT 1 FROM " + n, "table '" + cut_n + "' does not exist"},
      {"SELECT " + n + " FROM t", "column '" + cut_n + "' not found"},
      {"SELECT t." + n + " FROM t", "column '" + cut_n + "' not found"},
      {"SELECT " + n + "(1)", "unknown function '" + std::string(100, 'N') + "...'"},
      {"INSERT INTO " + n + " VALUES (1)", "table '" + cut_n + "' does not exist"},
      {"USE " + n, "database '" + cut_n + "' does not exist"},
      {"SELECT CAST(1 AS '" + q + "')",
       "parse error at 1:18: expected data type, got StrLit(\"" + cut_q + "\")"},
  };
  for (const auto& [sql, want] : cases) {
    // Only the first 40 bytes of the statement go into the trace, which keeps failure output short
    // for the multi-kilobyte texts.
    SCOPED_TRACE(sql.substr(0, 40));
    EXPECT_EQ(fails(sql), want);
  }
}

// A long variable bound into every item of a list is copied once for the
// statement and shared by every item, its bytes counted once; once the
// statement's check says stop, the bind fails with its reason instead.
TEST(ServerExprPure, LongVariablesAreBoundOnceAndShared) {
  // StopNow returns a reason every time it is asked, so the first check made inside the bind fails
  // it.
  class StopNow : public executor::StopCheck {
   public:
    std::optional<std::string> stop_reason() override { return "the client went away"; }
  };
  constexpr int kItems = 50;
  // Each variable is 1 MiB. If every one of the 50 list items copied its own value, about 50 MiB
  // would be charged.
  constexpr std::size_t kBytes = 1 << 20;
  // Builds "@x IN (@y, @y, ...)" with kItems references to @y.
  std::string list = "@x IN (@y";
  for (int i = 1; i < kItems; ++i) list += ", @y";
  list += ")";
  Variables vars;
  vars["x"] = Value::Text(std::string(kBytes, 'a'));
  vars["y"] = Value::Bytes(std::vector<uint8_t>(kBytes, 'b'));
  {
    auto e = sql::parse_expr(list);
    ASSERT_TRUE(e.ok()) << e.error();
    MemoryCharge charge;
    ASSERT_TRUE(bind_variables(*e, vars, &charge).ok());
    const auto& in = e->as<sql::Expr::InList>();
    // Returns the literal's shared text buffer when its variant holds alternative 3, read as
    // LiteralText, and nullptr otherwise.
    const auto text = [](const sql::Expr& x) {
      return x.as<sql::Expr::Literal>().value.index() == 3
                 ? std::get<sql::LiteralText>(x.as<sql::Expr::Literal>().value).shared()
                 : nullptr;
    };
    ASSERT_NE(text(*in.expr), nullptr);
    EXPECT_EQ(*text(*in.expr), vars["x"].as_text());
    ASSERT_NE(text(in.list.front()), nullptr);
    // @y holds bytes, yet the bound literal is text equal to a string of 'b's.
    EXPECT_EQ(*text(in.list.front()), std::string(kBytes, 'b'));
    // Pointer equality, not just equal contents, proves that every item shares one buffer.
    for (const sql::Expr& item : in.list) EXPECT_EQ(text(item), text(in.list.front()));
    // The charge covers @x and @y once each, which is at least 2 MiB. Staying below 3 MiB shows
    // the 49 further @y items added no copies.
    EXPECT_GE(charge.used(), 2 * kBytes);
    EXPECT_LT(charge.used(), 3 * kBytes);
    // Evaluated, the shared bytes compare as the variables' values do.
    auto v = executor::eval_expr(*e, executor::RowContext{});
    ASSERT_TRUE(v.ok()) << v.error();
    // A million 'a's never equal a million 'b's, so the IN is false.
    EXPECT_EQ(*v, Value::Bool(false));
  }
  {
    auto e = sql::parse_expr(list);
    ASSERT_TRUE(e.ok()) << e.error();
    StopNow check;
    // The scope makes check the current stop check until the block ends, so this bind_variables
    // call, made without a charge, sees it.
    executor::StopScope scope(&check);
    const Status bound = bind_variables(*e, vars);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error(), "the client went away");
  }
}

TEST(ServerExprPure, DateParsingAndHash) {
  // Results are seconds from 1970-01-01 00:00:00, negative before it. For 2000-02-29, 946684800
  // for 2000-01-01 plus 59 days × 86400 gives 951782400.
  EXPECT_EQ(*parse_datetime_for_diff("1970-01-02"), 86400);
  EXPECT_EQ(*parse_datetime_for_diff("1970-01-01 00:01:05"), 65);
  EXPECT_EQ(*parse_datetime_for_diff("1969-12-31 23:59:59"), -1);
  EXPECT_EQ(*parse_datetime_for_diff("2000-02-29"), 951782400);
  // Rejects, in order, empty text, a trailing space, missing seconds, a non-leap Feb 29, month 13,
  // digits without zero padding with trailing junk, fractional seconds and a zone suffix.
  for (const char* bad : {"", "2024-01-01 ", "2024-01-01 10:00", "2023-02-29", "2024-13-01",
                          "2024-1-1x", "2024-01-01 10:00:00.5", "2024-01-01Z"})
    EXPECT_FALSE(parse_datetime_for_diff(bad).ok()) << bad;
  // The hash starts at 17 and folds each byte as h × 31 + byte, so "a" gives 17 × 31 + 97 = 624.
  // Case is kept, so "Master" and "master" differ.
  EXPECT_EQ(name_hash(""), 17);
  EXPECT_EQ(name_hash("a"), 17 * 31 + 'a');
  EXPECT_NE(name_hash("Master"), name_hash("master"));
  // Even 64 bytes of 0xff, whose fold would overflow, give a non-negative hash.
  EXPECT_GE(name_hash(std::string(64, '\xff')), 0);
}

// NULL, numeric zero (including -0.0), empty text and empty bytes are false. NaN is true because
// it is not equal to zero. The text "0" is true because for text only emptiness counts.
TEST(ServerExprPure, TruthOfValues) {
  EXPECT_FALSE(value_truth(Value::Null()));
  EXPECT_FALSE(value_truth(Value::Int(0)));
  EXPECT_TRUE(value_truth(Value::Int(-3)));
  EXPECT_FALSE(value_truth(Value::Float(-0.0)));
  EXPECT_TRUE(value_truth(Value::Float(std::nan(""))));
  EXPECT_FALSE(value_truth(Value::Text("")));
  EXPECT_TRUE(value_truth(Value::Text("0")));
  EXPECT_FALSE(value_truth(Value::Bytes({})));
  EXPECT_TRUE(value_truth(Value::Bool(true)));
}

}  // namespace
}  // namespace marlix::server
