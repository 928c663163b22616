// The JSON writer's layouts and float text, and the strict reader's grammar.
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "catalog/python_json.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace marlix {

namespace testing = catalog::testing;
namespace {

// A float-free document touching every layout rule: nested and empty
// containers, escapes, raw non-ASCII text, negative integers, literals.
std::string sample_document(JsonLayout layout) {
  // Every begin_ call is closed by its end_ call, and each object value follows a key call; take()
  // then returns the finished text.
  JsonWriter w(layout);
  w.begin_array();
  w.begin_object();
  w.key("name");
  // Raw two-byte UTF-8, quotes, a backslash, a tab, control bytes 0x01 and 0x1f, a slash, DEL, and
  // newline, carriage return, backspace and form feed, so every escape rule and every byte left
  // raw appear once.
  w.string("t\xC3\xA9st \"q\" back\\slash\ttab\x01\x1f/\x7f\n\r\b\f");
  w.key("list");
  w.begin_array();
  // The lowest int64 is spelled as max minus one because the literal 9223372036854775808 does not
  // fit in int64.
  w.int64(-9223372036854775807 - 1);
  w.uint64(4294967295u);
  w.boolean(true);
  w.null();
  w.begin_array();
  w.end_array();
  w.begin_array();
  w.string("x");
  w.end_array();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("nested");
  w.begin_object();
  w.key("Numeric");
  w.begin_object();
  w.key("precision");
  w.int64(10);
  w.key("scale");
  w.int64(2);
  w.end_object();
  w.end_object();
  w.end_object();
  w.begin_array();
  w.null();
  w.string("a > 0");
  w.end_array();
  w.end_array();
  return w.take();
}

TEST(JsonWriter, LayoutsMatchPythonJsonDumps) {
  for (JsonLayout layout : {JsonLayout::kPretty, JsonLayout::kCompact}) {
    std::string doc = sample_document(layout);
    // The bool picks which of the two layouts Python is asked for; an empty result skips the test,
    // so a machine without python3 passes instead of failing.
    auto py = testing::python_relayout(doc, layout == JsonLayout::kPretty);
    if (!py) GTEST_SKIP() << "python3 not available";
    EXPECT_EQ(doc, *py);
  }
}

TEST(JsonWriter, EmptyDocumentAndNoTrailingNewline) {
  for (JsonLayout layout : {JsonLayout::kPretty, JsonLayout::kCompact}) {
    JsonWriter w(layout);
    w.begin_array();
    w.end_array();
    // An empty container is "[]" in both layouts, with no line break between the brackets.
    EXPECT_EQ(w.take(), "[]");
  }
  JsonWriter w(JsonLayout::kPretty);
  w.begin_array();
  w.string("a");
  w.end_array();
  // Pretty layout puts each element on its own line indented by two spaces, and the text ends at
  // the closing bracket with no newline after it.
  EXPECT_EQ(w.take(), "[\n  \"a\"\n]");
}

TEST(JsonWriter, EscapesExactly) {
  JsonWriter w(JsonLayout::kCompact);
  w.string("\"\\\t\x01/\x7f\xC3\xA9");
  EXPECT_EQ(w.take(), "\"\\\"\\\\\\t\\u0001/\x7f\xC3\xA9\"");
}

// What text() writes is at most its bound, and exactly it for UTF-8: a
// writer given the bound as room never grows. Random texts of escapes,
// characters of every length and broken sequences of every kind.
TEST(JsonTextBound, CoversWhatTextWritesExactlyForUtf8) {
  // Escapes, valid sequences of one to four bytes, and broken ones: truncated leads, a lone
  // continuation, an encoded surrogate, a value past U+10FFFF, an overlong form and a 0xFF byte.
  const std::string pieces[] = {
      "a",        "\"",       "\\",          "\n",           "\x01",
      "\x1F",     "\x7F",     "\xC3\xA9",    "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\xC3",     "\xE2\x82", "\x80",        "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xC0\x80", "\xFF",     "\xF0\x9F\x98"};
  // A fixed seed makes every run draw the same 20000 texts, so a failure can be reproduced.
  std::mt19937 rng(77);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    // From zero to seven pieces, so the empty text is among those checked.
    const int n = static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) s += pieces[rng() % std::size(pieces)];
    JsonWriter w(JsonLayout::kCompact);
    w.text(s);
    const size_t written = w.take().size();
    const size_t bound = json_text_bound(s);
    // The bound must never fall short; only for valid UTF-8 must it also be exact, since for
    // broken input it may exceed what is written.
    ASSERT_GE(bound, written) << ::testing::PrintToString(s);
    if (is_valid_utf8(s)) {
      ASSERT_EQ(bound, written) << ::testing::PrintToString(s);
    }
  }
}

TEST(JsonFloatText, Table) {
  struct Case {
    double v;
    const char* text;
  };
  // The table marks where the layout switches: 1e15 is positional but 1e16 takes an exponent,
  // 0.00001 is positional but 0.000001 is 1e-6; integral values keep ".0", positive exponents
  // carry "+", and 1234567890123456.7 prints as ...8 because that is the nearest double.
  const Case cases[] = {
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1.0, "1.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {12.5, "12.5"},
      {-2.5, "-2.5"},
      {0.5, "0.5"},
      {0.00125, "0.00125"},
      {1.2345e20, "1.2345e+20"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345.6, "123456789012345.6"},
      {1234567890123456.7, "1234567890123456.8"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {0.30000000000000004, "0.30000000000000004"},
      {-1e-7, "-1e-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_float_text(c.v), c.text);
    JsonReader r(c.text);
    ASSERT_TRUE(r.begin_document().ok());
    auto back = r.read_f64();
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error();
    // Comparing bit patterns rather than values tells -0.0 from 0.0, which compare equal as
    // doubles.
    EXPECT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(c.v)) << c.text;
  }
  // No JSON number for non-finite values.
  JsonWriter w(JsonLayout::kCompact);
  // Infinity has no JSON number, so the writer emits null in its place.
  w.float64(std::numeric_limits<double>::infinity());
  EXPECT_EQ(w.take(), "null");
}

// Reads a whole document with skip_value: the generic well-formedness check.
Status skim(std::string_view doc) {
  // Each step's failure ends the check, and end_document is what rejects content after the value,
  // as in "[] x".
  JsonReader r(doc);
  MARLIX_TRY(r.begin_document());
  MARLIX_TRY(r.skip_value());
  return r.end_document();
}

TEST(JsonReader, GrammarAcceptsAndRejects) {
  struct Case {
    std::string doc;
    bool ok;
  };
  // Skipping accepts an escaped unpaired surrogate, yet raw bytes inside a string must be valid
  // UTF-8: a raw 0xFF or an encoded surrogate is refused, as is a raw control byte.
  const Case cases[] = {
      {"[]", true},
      {" \t\r\n[ ]\n", true},
      {"[1,-0,0.5e+3,1E-2,\"\\u00e9\\/\"]", true},
      {"{\"a\":{\"b\":[null,true,false]}}", true},
      {"\"\\ud83d\\ude00\"", true},
      {"\"\\ud800\"", true},  // skipped strings may hold unpaired surrogates
      {"", false},
      {"   ", false},
      {"[] x", false},
      {"[]]", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"[01]", false},
      {"[+1]", false},
      {"[.5]", false},
      {"[1.]", false},
      {"[1e]", false},
      {"[-]", false},
      {"[\"a\x01\"]", false},
      {"[\"\\x\"]", false},
      {"[\"\\u12\"]", false},
      {"[\"abc]", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"[nul]", false},
      {"[True]", false},
      {"[1 2]", false},
      {"{\"a\":1 \"b\":2}", false},
      {"[\"\xff\"]", false},
      {"[\"\xed\xa0\x80\"]", false},
      {"[", false},
      {"{\"a\":", false},
      {"[,1]", false},
      {"{,}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(skim(c.doc).ok(), c.ok) << c.doc;
}

TEST(JsonReader, StringsUnescapeAndRejectUnpairedSurrogates) {
  struct Case {
    std::string doc;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "a\"b\\c/d\b\f\n\r\t"},
      {"\"\\u0001\\u00E9\"", "\x01\xC3\xA9"},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\ud83d\"", std::nullopt},
      {"\"\\ude00\"", std::nullopt},
      {"\"\\ud83dx\"", std::nullopt},
      {"null", std::nullopt},
  };
  // read_string fails on "null" as well: it is not a string, and no default is given.
  for (const auto& c : cases) {
    JsonReader r(c.doc);
    ASSERT_TRUE(r.begin_document().ok());
    auto s = r.read_string();
    ASSERT_EQ(s.ok(), c.want.has_value()) << c.doc;
    if (c.want) {
      EXPECT_EQ(*s, *c.want);
    }
  }
}

TEST(JsonReader, IntegerRanges) {
  struct Case {
    std::string doc;
    int bits;
    bool ok;
  };  // bits: 8, 32 or 64 (signed)
  const Case cases[] = {
      {"255", 8, true},
      {"256", 8, false},
      {"-1", 8, false},
      {"4294967295", 32, true},
      {"4294967296", 32, false},
      {"9223372036854775807", 64, true},
      {"-9223372036854775808", 64, true},
      {"9223372036854775808", 64, false},
      {"1.0", 64, false},
      {"1e3", 64, false},
      {"null", 64, false},
      {"\"1\"", 64, false},
  };
  for (const auto& c : cases) {
    JsonReader r(c.doc);
    ASSERT_TRUE(r.begin_document().ok());
    // The width selects the reader: 8 calls read_u8, 32 calls read_u32, anything else read_i64;
    // each refuses fractions, exponent forms, null and quoted digits.
    bool ok = c.bits == 8 ? r.read_u8().ok() : c.bits == 32 ? r.read_u32().ok() : r.read_i64().ok();
    EXPECT_EQ(ok, c.ok) << c.doc << " as " << c.bits;
  }
}

TEST(JsonReader, FloatsAcceptIntegersAndRefuseOverflow) {
  struct Case {
    std::string doc;
    std::optional<double> want;
  };
  // Underflow goes to a zero of the input's sign and 3e-324 rounds to the smallest subnormal
  // 5e-324, while overflow fails: 0.001e310 is 1e307 and is read, but 0.00000000001e320 is 1e309
  // and is refused.
  const Case cases[] = {
      {"1", 1.0},
      {"-0", -0.0},
      {"1e3", 1000.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.0000e-99999999999", 0.0},
      {"3e-324", 5e-324},
      {"1e308", 1e308},
      {"0.00000000001e320", std::nullopt},
      {"0.001e310", 1e307},
      {"100000e400", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e309", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    JsonReader r(c.doc);
    ASSERT_TRUE(r.begin_document().ok());
    auto d = r.read_f64();
    ASSERT_EQ(d.ok(), c.want.has_value()) << c.doc;
    if (c.want) {
      EXPECT_EQ(*d, *c.want);
    }
  }
}

TEST(JsonReader, NestingLimitAppliesToEnteredContainersOnly) {
  // For depth 3 this gives "[[[]]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto enter_all = [](const std::string& doc) -> Status {
    JsonReader r(doc);
    MARLIX_TRY(r.begin_document());
    int depth = 0;
    // Enters arrays while the next character opens one; at the innermost, next_element reports no
    // element and the loop stops.
    while (r.peek() == '[') {
      MARLIX_TRY(r.begin_array());
      ++depth;
      MARLIX_ASSIGN_OR_RETURN(more, r.next_element());
      if (!more) break;
    }
    return {};
  };
  // 127 entered arrays pass and the 128th is refused.
  EXPECT_TRUE(enter_all(nested(127)).ok());
  EXPECT_FALSE(enter_all(nested(128)).ok());
  // Skipping is not held to the limit and does not recurse.
  EXPECT_TRUE(skim(nested(100000)).ok());
}

TEST(JsonReader, ErrorsCarryPosition) {
  // The error is at the closing bracket: a value was due after the comma, and the position counts
  // lines and columns from 1, so two spaces of indent put it at column 3.
  Status s = skim("[\n  1,\n  ]");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "expected a value at line 3 column 3");
}

}  // namespace
}  // namespace marlix
