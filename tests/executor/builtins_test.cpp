// Built-in functions over evaluated argument values: one table per function
// group, each row a call with its expected value or error.
#include "executor/builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "common/version.h"
#include "executor/text_limit.h"

namespace marlix::executor {
namespace {

using catalog::Value;
using catalog::ValueKind;

// Tests the built-in function table through apply_builtin, builtin_kind and datediff_value, mostly
// as tables of calls. The short constructors I, F, T, N and B build argument and expected values,
// and run_cases sends each row to apply_builtin, then checks either the exact error text or the
// result's kind and value. A failed ASSERT inside run_cases ends the whole test, so later rows of
// that table are not run. NaN results, clock values and DATEDIFF are checked outside the tables:
// they need isnan, a pattern match or a different entry point.
Value I(int64_t v) { return Value::Int(v); }
Value F(double v) { return Value::Float(v); }
Value T(std::string v) { return Value::Text(std::move(v)); }
Value N() { return Value::Null(); }
Value B(bool v) { return Value::Bool(v); }

// The int64 bounds drive slice offsets, repeat counts, exponents and sums to their overflow edges;
// ABS(kMin) fails because kMin has no positive counterpart.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// One call with its expected outcome; name is passed unchanged, and lookup is case-sensitive (see
// KindsAndUnknownNames).
struct Case {
  std::string name;
  std::vector<Value> args;
  Value expected;     // compared structurally (kind and payload)
  std::string error;  // expected error text; empty when a value is expected
};

// The label joins the name with each argument's to_string, separated by ", ", so a failure shows
// the whole call. An error row needs a failed result with exactly that text and ignores expected.
// A value row checks the kind on its own first, so a kind mismatch is reported in a separate
// message before the full comparison.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string label = c.name + "(";
    for (size_t i = 0; i < c.args.size(); ++i) label += (i ? ", " : "") + c.args[i].to_string();
    label += ")";
    auto r = apply_builtin(c.name, c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << label << " gave " << r.value().to_string();
      EXPECT_EQ(r.error(), c.error) << label;
      continue;
    }
    ASSERT_TRUE(r.ok()) << label << ": " << r.error();
    EXPECT_EQ(r.value().kind(), c.expected.kind()) << label << " gave " << r.value().to_string();
    EXPECT_TRUE(r.value() == c.expected)
        << label << " gave " << r.value().to_string() << ", want " << c.expected.to_string();
  }
}

// Rows show IFNULL with three arguments choosing the last when the next-to-last is NULL. NVL or
// NULLIF with too few arguments gives NULL, not an error. NULLIF treats Int 3 and Float 3.0 as
// equal but Int 3 and Text "3" as different.
TEST(Builtins, NullHandlingAndChoice) {
  run_cases({
      {"ISNULL", {N(), I(5)}, I(5), ""},
      {"ISNULL", {I(1), I(5)}, I(1), ""},
      {"IFNULL", {I(1), N(), I(7)}, I(7), ""},  // next-to-last is NULL -> last
      {"NVL", {I(9)}, I(9), ""},
      {"NVL", {}, N(), ""},
      {"NULLIF", {I(3), I(3)}, N(), ""},
      {"NULLIF", {I(3), F(3.0)}, N(), ""},
      {"NULLIF", {I(3), T("3")}, I(3), ""},
      {"NULLIF", {N(), N()}, N(), ""},
      {"NULLIF", {I(3)}, N(), ""},
      {"COALESCE", {N(), N()}, N(), ""},
      {"COALESCE", {N(), T("a"), I(1)}, T("a"), ""},
  });
}

// Lengths count UTF-8 characters, not bytes, and keep trailing spaces. LEN, UPPER and LOWER reject
// a non-text argument, while TRIM and REVERSE return it unchanged. UPPER of "straße" shows a
// mapping that lengthens the text. The 70000- and 140000-byte rows show the whole input is mapped,
// not just its start.
TEST(Builtins, TextLengthAndCaseCountCharacters) {
  run_cases({
      {"LEN", {T("h\xC3\xA9llo")}, I(5), ""},  // five characters, six bytes
      {"LEN", {T("ab  ")}, I(4), ""},
      {"LENGTH", {T("")}, I(0), ""},
      {"LEN", {N()}, N(), ""},
      {"LEN", {I(5)}, N(), "LEN requires text argument"},
      {"LEN", {}, N(), "LEN requires text argument"},
      {"UPPER",
       {T("stra\xC3\x9F"
          "e")},
       T("STRASSE"),
       ""},  // full mapping
      {"LOWER", {T("\xC3\x89T\xC3\x89")}, T("\xC3\xA9t\xC3\xA9"), ""},
      {"UPPER", {N()}, N(), ""},
      // Past the slice an ASCII text is mapped in.
      {"UPPER", {T(std::string(70000, 'a') + "b")}, T(std::string(70000, 'A') + "B"), ""},
      {"LOWER", {T("X" + std::string(140000, 'Q'))}, T("x" + std::string(140000, 'q')), ""},
      {"UPPER", {I(1)}, N(), "UPPER requires text argument"},
      {"LOWER", {}, N(), "LOWER requires text argument"},
      {"TRIM", {T("\xE2\x80\x83 a b\t\n")}, T("a b"), ""},  // em space is white space
      {"LTRIM", {T("  a  ")}, T("a  "), ""},
      {"RTRIM", {T("  a  ")}, T("  a"), ""},
      {"TRIM", {I(3)}, I(3), ""},
      {"TRIM", {N()}, N(), ""},
      {"REVERSE",
       {T("a\xC3\xA9z")},
       T("z\xC3\xA9"
         "a"),
       ""},
      {"REVERSE", {I(12)}, I(12), ""},
      {"REVERSE", {T("")}, T(""), ""},
      {"REVERSE", {T("\xF0\x9F\x98\x80x\xC3\xA9")}, T("\xC3\xA9x\xF0\x9F\x98\x80"), ""},
      // A broken sequence is one character, U+FFFD, as when decoding.
      {"REVERSE",
       {T("a\xE2\x82z\xFF")},
       T("\xEF\xBF\xBDz\xEF\xBF\xBD"
         "a"),
       ""},
  });
}

// Positions are 1-based characters; start 0 behaves like 1 here, and kMin/kMax arguments are
// clamped rather than overflowing. A negative length gives "", a missing one NULL. STUFF("abcdef",
// 2, 3, "XY") keeps "a", drops "bcd", inserts "XY" and keeps "ef", giving "aXYef". A start past
// the end appends.
TEST(Builtins, SlicingByCharacters) {
  run_cases({
      {"SUBSTRING", {T("abcdef"), I(0), I(2)}, T("ab"), ""},
      {"SUBSTRING", {T("abc"), I(2), I(100)}, T("bc"), ""},
      {"SUBSTR", {T("\xC3\xA9\xC3\xA9x"), I(2), I(1)}, T("\xC3\xA9"), ""},
      {"SUBSTRING", {T("abc"), I(kMin), I(kMax)}, T("abc"), ""},
      {"SUBSTRING", {T("abc"), I(kMax), I(1)}, T(""), ""},
      {"SUBSTRING", {T("abc"), I(2), I(-1)}, T(""), ""},
      {"SUBSTRING", {T("abc"), I(2)}, N(), ""},
      {"LEFT", {T("abc"), I(-1)}, T(""), ""},
      {"LEFT",
       {T("\xC3\xA9"
          "bc"),
        I(1)},
       T("\xC3\xA9"),
       ""},
      {"LEFT", {T("abc"), I(kMax)}, T("abc"), ""},
      {"RIGHT", {T("abc"), I(5)}, T("abc"), ""},
      {"RIGHT", {T("ab\xC3\xA9"), I(1)}, T("\xC3\xA9"), ""},
      {"RIGHT", {T("abc"), I(kMin)}, T(""), ""},
      {"LEFT", {I(1), I(1)}, N(), ""},
      {"STUFF", {T("abcdef"), I(2), I(3), T("XY")}, T("aXYef"), ""},
      {"STUFF", {T("abc"), I(0), I(1), T("X")}, T("Xbc"), ""},
      {"STUFF", {T("abc"), I(10), I(1), T("X")}, T("abcX"), ""},
      {"STUFF", {T("abc"), I(2), I(kMax), T("")}, T("a"), ""},
      {"STUFF", {T("\xC3\xA9\xC3\xA9\xC3\xA9"), I(2), I(1), T("-")}, T("\xC3\xA9-\xC3\xA9"), ""},
      {"STUFF", {T("abc"), I(1), I(1)}, N(), ""},
  });
}

// Results are character positions: "x" in "a", é, "x" is 3 although it sits at byte offset 3
// (0-based). An empty needle gives 1; no match gives 0. In the long row, 5000 a's then b can only
// match at the end of 6000 a's then b, so it starts at character 6001 − 5000 = 1001.
TEST(Builtins, SearchingGivesCharacterPositions) {
  run_cases({
      {"CHARINDEX", {T("c"), T("abc")}, I(3), ""},
      {"CHARINDEX", {T("\xC3\xA9"), T("a\xC3\xA9\xC3\xA9")}, I(2), ""},
      {"CHARINDEX", {T("x"), T("a\xC3\xA9x")}, I(3), ""},
      {"INSTR", {T("z"), T("abc")}, I(0), ""},
      {"CHARINDEX", {T(""), T("abc")}, I(1), ""},
      {"CHARINDEX", {I(1), T("1")}, N(), ""},
      {"PATINDEX", {T("%b%"), T("abc")}, I(2), ""},
      {"PATINDEX", {T("%b_%"), T("abc")}, I(0), ""},
      {"PATINDEX", {T("%%\xC3\xA9%"), T("a\xC3\xA9")}, I(2), ""},
      // Needles longer than the text, at its very end, and equal for more
      // than one compared slice before they differ.
      {"CHARINDEX", {T("abc"), T("ab")}, I(0), ""},
      {"CHARINDEX", {T("bc"), T("abc")}, I(2), ""},
      {"CHARINDEX",
       {T(std::string(5000, 'a') + "b"), T(std::string(6000, 'a') + "b")},
       I(1001),
       ""},
      {"CHARINDEX", {T(std::string(5000, 'a') + "c"), T(std::string(6000, 'a') + "b")}, I(0), ""},
  });
}

// REPLACE with an empty pattern puts the replacement before every character and at the end.
// Matches are taken left to right without overlap, so "aaa" with "aa" gives "ba". With three
// arguments REPLICATE uses the last two. CHAR keeps the low 32 bits: 0x100000041 becomes 0x41,
// "A". A surrogate or a negative code gives a single NUL byte. ASCII returns the first code point
// (0xE9 for é), not the first byte.
TEST(Builtins, BuildingText) {
  run_cases({
      {"REPLACE", {T("abc"), T(""), T("x")}, T("xaxbxcx"), ""},
      {"REPLACE", {T("aaa"), T("aa"), T("b")}, T("ba"), ""},
      {"REPLACE", {T("xabab"), T("ab"), T("-")}, T("x--"), ""},
      {"REPLACE", {T(std::string(9000, 'a')), T(std::string(4500, 'a')), T("b")}, T("bb"), ""},
      {"REPLACE", {T("\xC3\xA9\xC3\xA9"), T(""), T("-")}, T("-\xC3\xA9-\xC3\xA9-"), ""},
      {"REPLACE", {T("abc"), T("b"), N()}, N(), ""},
      {"REPLICATE", {T("ab"), I(3)}, T("ababab"), ""},
      {"REPEAT", {T("ab"), I(0)}, T(""), ""},
      {"REPLICATE", {T("ab"), I(-1)}, N(), ""},
      {"REPLICATE", {T(""), I(kMax)}, T(""), ""},
      {"REPLICATE", {I(7), T("x"), I(2)}, T("xx"), ""},  // next-to-last and last
      {"REPLICATE", {T("x")}, N(), ""},
      {"SPACE", {I(3)}, T("   "), ""},
      {"SPACE", {I(-3)}, N(), ""},
      {"CHAR", {I(65)}, T("A"), ""},
      {"CHAR", {I(0x1F600)}, T("\xF0\x9F\x98\x80"), ""},
      {"CHAR", {I(0xD800)}, T(std::string(1, '\0')), ""},
      {"CHAR", {I(0x100000041)}, T("A"), ""},  // low 32 bits
      {"CHAR", {I(-1)}, T(std::string(1, '\0')), ""},
      {"ASCII", {T("")}, I(0), ""},
      {"ASCII", {N()}, N(), ""},
      {"ASCII", {T("\xC3\xA9x")}, I(0xE9), ""},
      {"CONCAT", {T("a"), N(), I(1)}, T("a1"), ""},
      {"CONCAT", {}, T(""), ""},
      {"CONCAT", {B(true), F(2.5)}, T("true2.5"), ""},
      {"STR", {N()}, T("NULL"), ""},
      {"FORMAT", {F(3.0), T("N2")}, T("3"), ""},
      {"TO_STRING", {}, N(), ""},
      {"PARSE", {I(4), T("x")}, I(4), ""},
      {"CAST", {I(4), T("x")}, T("x"), ""},
      {"CONVERT", {}, N(), ""},
  });
}

// These calls must fail on the size check. For example, "ab" repeated kMaxTextBytes / 2 + 1 times
// needs kMaxTextBytes + 2 bytes, two over, and REPLICATE(T("ab"), I(kMax)) would need about 2 ×
// kMax bytes.
TEST(Builtins, OversizedTextIsRefusedBeforeAllocation) {
  const std::string limit = std::to_string(kMaxTextBytes);
  run_cases({
      {"REPLICATE",
       {T("ab"), I(kMax)},
       N(),
       "REPLICATE result exceeds the limit of " + limit + " bytes"},
      {"REPLICATE",
       {T("ab"), I(kMaxTextBytes / 2 + 1)},
       N(),
       "REPLICATE result exceeds the limit of " + limit + " bytes"},
      {"SPACE", {I(kMax)}, N(), "SPACE result exceeds the limit of " + limit + " bytes"},
  });
  // REPLACE multiplies: a 4 KiB text with every character replaced by 8 KiB.
  const std::string big(4096, 'a'), wide(8192, 'b');
  // Each of the 4096 "a" characters becomes 8192 bytes, so the result would be 4096 × 8192 =
  // 33,554,432 bytes.
  auto r = apply_builtin("REPLACE", {T(big), T("a"), T(wide)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "REPLACE result exceeds the limit of " + limit + " bytes");
}

// CEILING and FLOOR return Int, saturating at kMax or kMin for ±1e300, and give 0 for NaN. ROUND
// rounds halves away from zero. POWER on Ints is exact: 2^62 fits, 2^63 overflows, but (−2)^63 is
// exactly kMin. Bases 1 and −1 with exponent kMax give 1 and −1 without overflowing. A negative
// Int exponent gives NULL, yet a Float base gives 0.5. The exponent 2^32 is not cut to 32 bits,
// where it would be 0 and yield 1.
TEST(Builtins, Numeric) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  run_cases({
      {"ABS", {I(-3)}, I(3), ""},
      {"ABS", {F(-2.5)}, F(2.5), ""},
      {"ABS", {N()}, N(), ""},
      {"ABS", {I(kMin)}, N(), "integer overflow"},
      {"ABS", {T("1")}, N(), "ABS requires numeric argument"},
      {"ABS", {}, N(), "ABS requires numeric argument"},
      {"CEILING", {F(1.2)}, I(2), ""},
      {"FLOOR", {F(-1.5)}, I(-2), ""},
      {"CEIL", {I(7)}, I(7), ""},
      {"FLOOR", {F(1e300)}, I(kMax), ""},
      {"CEILING", {F(-1e300)}, I(kMin), ""},
      {"FLOOR", {F(nan)}, I(0), ""},
      {"FLOOR", {T("1.5")}, N(), ""},
      {"ROUND", {F(2.5)}, F(3.0), ""},
      {"ROUND", {F(-2.5)}, F(-3.0), ""},
      {"ROUND", {F(1234.5678), I(-2)}, F(1200.0), ""},
      {"ROUND", {F(1.005), F(2.0)}, F(1.0), ""},  // a non-Int digits argument counts as 0
      {"ROUND", {I(7)}, I(7), ""},
      {"POWER", {I(2), I(62)}, I(4611686018427387904), ""},
      {"POWER", {I(2), I(63)}, N(), "integer overflow"},
      {"POWER", {I(2), I(64)}, N(), "integer overflow"},
      {"POWER", {I(-2), I(63)}, I(kMin), ""},
      {"POWER", {I(3), I(kMax)}, N(), "integer overflow"},
      {"POWER", {I(1), I(kMax)}, I(1), ""},
      {"POWER", {I(-1), I(kMax)}, I(-1), ""},
      {"POWER", {I(0), I(0)}, I(1), ""},
      {"POWER", {I(2), I(4294967296)}, N(), "integer overflow"},  // no 32-bit reduction
      {"POWER", {I(2), I(-1)}, N(), ""},
      {"POW", {F(2.0), I(-1)}, F(0.5), ""},
      {"POWER", {I(4), F(0.5)}, F(2.0), ""},
      {"POWER", {I(2)}, N(), ""},
      {"POWER", {T("2"), I(2)}, N(), ""},
      {"SQRT", {I(16)}, F(4.0), ""},
      {"EXP", {I(0)}, F(1.0), ""},
      {"LN", {I(0)}, F(-std::numeric_limits<double>::infinity()), ""},
      {"LOG", {F(1.0), I(10)}, F(0.0), ""},  // base argument ignored
      {"LOG10", {I(1000)}, F(3.0), ""},
      {"SQRT", {N()}, N(), ""},
      {"SIGN", {I(-9)}, I(-1), ""},
      {"SIGN", {I(0)}, I(0), ""},
      {"SIGN", {F(0.0)}, F(0.0), ""},
      {"SIGN", {F(-0.0)}, F(-0.0), ""},
      {"SIGN", {F(-3.5)}, F(-1.0), ""},
      {"SIGN", {F(2e-300)}, F(1.0), ""},
  });
  // NaN results are checked with isnan instead of a table row, so the test does not rely on how
  // Value equality treats NaN.
  auto r = apply_builtin("SQRT", {I(-1)});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isnan(r.value().as_float()));
  r = apply_builtin("SIGN", {F(nan)});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isnan(r.value().as_float()));
}

// The rows pin down how mixed arguments are treated. SUM of Int 1 and Float 2.5 gives Int 1, so
// the float is not added. AVG of 1 and "x" gives 0.5, so the text counts in the divisor, while
// NULLs are skipped. kMax − 1 + 1 never overflows when added in order. On ties, MAX keeps the
// later value and MIN the earlier.
TEST(Builtins, ScalarAggregatesOverArguments) {
  run_cases({
      {"SUM", {I(1), F(2.5)}, I(1), ""},
      {"SUM", {}, I(0), ""},
      {"SUM", {I(kMax), I(1)}, N(), "integer overflow"},
      {"SUM", {I(kMax), I(-1), I(1)}, I(kMax), ""},
      {"AVG", {I(1), T("x")}, F(0.5), ""},
      {"AVG", {N(), N()}, N(), ""},
      {"AVG", {I(1), F(2.0), N()}, F(1.5), ""},
      {"COUNT", {I(1), N(), T("a")}, I(2), ""},
      {"MAX", {I(1), T("a")}, T("a"), ""},
      {"MIN", {I(1), T("a")}, I(1), ""},
      {"MIN", {N(), I(3), F(2.5), I(3)}, F(2.5), ""},
      {"MAX", {I(2), F(2.0)}, F(2.0), ""},  // equal: the later one
      {"MIN", {I(2), F(2.0)}, I(2), ""},    // equal: the earlier one
      {"MAX", {N()}, N(), ""},
  });
}

// Parts are read only from "YYYY-MM-DD[ hh:mm:ss]" with a space separator; a "T" separator, a
// short date or a non-text argument gives NULL. "2024-+5-01" yields month 5, so a signed field is
// accepted. DATEPART unit names match regardless of case, and an unknown unit gives NULL.
TEST(Builtins, DateParts) {
  run_cases({
      {"YEAR", {T("2024-05-07 10:00:00")}, I(2024), ""},
      {"MONTH", {T("2024-05-07 10:00:00")}, I(5), ""},
      {"DAY", {T("2024-05-07 10:00:00")}, I(7), ""},
      {"DAY", {T("2024-05-07T10:00:00")}, N(), ""},
      {"DAY", {T("2024-05")}, N(), ""},
      {"YEAR", {T("abc")}, N(), ""},
      {"YEAR", {I(2024)}, N(), ""},
      {"MONTH", {T("2024-+5-01")}, I(5), ""},
      {"DATEPART", {T("mm"), T("2024-05-07")}, I(5), ""},
      {"DATEPART", {T("YYYY"), T("2024-05-07")}, I(2024), ""},
      {"DATEPART", {T("dd"), T("2024-05-07")}, I(7), ""},
      {"DATEPART", {T("week"), T("2024-05-07")}, N(), ""},
  });
}

// DATEDIFF counts whole units from start to end, cutting toward zero. 2.5 days gives 2; 59 minutes
// 59 seconds backwards gives 0 hours. From 2024-03-01 back to 2024-02-28 is −2 because 2024 has 29
// February. An unknown unit gives NULL, while a malformed date, 24:00:00 or a trailing space is an
// error naming the text.
TEST(Builtins, DateDiff) {
  struct D {
    const char* unit;
    const char* start;
    const char* end;
    Value expected;
    const char* error;
  };
  const D cases[] = {
      {"day", "2024-01-01", "2024-01-03 12:00:00", I(2), nullptr},
      {"HOUR", "2024-01-01 10:00:00", "2024-01-01 09:00:01", I(0), nullptr},
      {"ms", "2024-01-01", "2024-01-01 00:00:02", I(2000), nullptr},
      {"dd", "2024-03-01", "2024-02-28", I(-2), nullptr},  // leap year
      {"ss", "1969-12-31 23:59:59", "1970-01-01", I(1), nullptr},
      {"week", "2024-01-01", "2024-02-01", N(), nullptr},
      {"day", "2024-01-01T00:00:00", "2024-01-02", N(), "invalid date/time '2024-01-01T00:00:00'"},
      {"day", "2024-01-01", "2023-02-29", N(), "invalid date/time '2023-02-29'"},
      {"day", "2024-01-01", "2024-01-01 24:00:00", N(), "invalid date/time '2024-01-01 24:00:00'"},
      {"day", "2024-01-01 ", "2024-01-02", N(), "invalid date/time '2024-01-01 '"},
  };
  for (const D& d : cases) {
    auto r = datediff_value(d.unit, d.start, d.end);
    if (d.error) {
      ASSERT_FALSE(r.ok()) << d.start;
      EXPECT_EQ(r.error(), d.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(r.value() == d.expected)
          << d.unit << " " << d.start << " -> " << r.value().to_string();
    }
  }
}

// RAND and NEWID return fixed values here, so their rows can compare exactly. The clock functions
// below are checked only for their text layout, since their value changes from run to run.
TEST(Builtins, FixedValuesAndClock) {
  run_cases({
      {"PI", {}, F(3.141592653589793), ""},
      {"RAND", {I(5)}, F(0.0), ""},
      {"NEWID", {}, T("00000000-0000-0000-0000-000000000000"), ""},
      {"@@VERSION", {}, T(program_version_text()), ""},
      {"DB_NAME", {}, T("MarlixSQL"), ""},
      {"@@SERVICENAME", {}, T("MarlixSQL"), ""},
      {"SCHEMA_NAME", {}, T("dbo"), ""},
      {"@@ROWCOUNT", {}, I(0), ""},
      {"@@TRANCOUNT", {}, I(1), ""},
      {"OBJECT_ID", {T("t")}, N(), ""},
      {"DATEADD", {}, N(), ""},
  });
  const std::regex layout(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  for (const char* name : {"GETDATE", "NOW", "GETUTCDATE", "SYSDATETIME", "CURRENT_TIMESTAMP",
                           "GETUTCDATETIME", "SYSUTCDATETIME"}) {
    auto r = apply_builtin(name, {});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().kind(), ValueKind::Text) << name;
    EXPECT_TRUE(std::regex_match(r.value().as_text(), layout))
        << name << ": " << r.value().as_text();
  }
}

// builtin_kind separates the call forms; lower-case names and names outside the table are Unknown,
// and applying one gives an error that quotes the name.
TEST(Builtins, KindsAndUnknownNames) {
  EXPECT_EQ(builtin_kind("GETDATE"), BuiltinKind::Fixed);
  EXPECT_EQ(builtin_kind("@@ERROR"), BuiltinKind::Fixed);
  EXPECT_EQ(builtin_kind("IIF"), BuiltinKind::Iif);
  EXPECT_EQ(builtin_kind("DATEDIFF"), BuiltinKind::DateDiff);
  EXPECT_EQ(builtin_kind("UPPER"), BuiltinKind::Plain);
  EXPECT_EQ(builtin_kind("upper"), BuiltinKind::Unknown);  // callers upper-case first
  EXPECT_EQ(builtin_kind("STRING_AGG"), BuiltinKind::Unknown);
  auto r = apply_builtin("FROBNICATE", {I(1)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unknown function 'FROBNICATE'");
}

}  // namespace
}  // namespace marlix::executor
